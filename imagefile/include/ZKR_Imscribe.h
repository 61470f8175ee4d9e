// The image-file writer's two exports: one image from memory to a BMP, RAW, JPEG or TIFF file,
// and an 8-bit Bayer mosaic to a red-green-blue image.
#pragma once

#include <stdint.h>

#include "ZKR_Export.h"
#include "ZKR_SDKDef.h"

// Writes width x height pixels of `bits` bits (packed rows, top row first; colour pixels in blue,
// green, red order) to fileName as fileType. The file is written whole or not at all: 1 when it
// was written, 0 when the request was refused or the file could not be written (nothing left
// behind, an existing file of that name unchanged). A symbolic link is followed to the file it
// names, which keeps its permissions; a device or FIFO is written in place (a TIFF refuses
// them, as it must go back into the file). pData is read during the call only, never changed.
ZKR_EXPORT int32_t ZKR_SaveFile(int32_t index, const void* pData, const char* fileName, int32_t fileType,
                                int32_t width, int32_t height, int32_t bits, int32_t quality);

#ifdef __cplusplus
// Demosaics width x height 8-bit samples (phase `filter`) into width x height x 3 bytes of red,
// green, blue. 1 when the destination was written, 0 when nothing was written (refused request).
// pDst must have room for width x height x 3 bytes; pSrc is only read.
// Exported under its C++ name, so C programs do not see it.
ZKR_API uint32_t ZKR_DemosaicConvert(int32_t index, const uint8_t* pSrc, uint8_t* pDst, int32_t width,
                                     int32_t height, BAYER_FILTER filter, BAYER_METHOD method, int32_t reserved);
#endif
