// Exports of the SDK library: single-frame save and convert.
#pragma once

#include "ZKR_Export.h"
#include "ZKR_SDKDef.h"
#include "ZKR_Share.h"

// Writes one frame to an image file of fileType (SAVE_FILE_TYPE) through the image-file writer.
ZKR_EXPORT RESULT_CODE KX_SingleFrameSavefile(DEVICE_HANDLE hDevice, const FrameInfo* pFrame, uint32_t fileType,
                                              const char* pFileName, int32_t quality);
// Converts a Bayer or deep mono frame into the BGR8 or RGB16 image that dst->PixType names.
ZKR_EXPORT RESULT_CODE KX_SingleFrameConvert(DEVICE_HANDLE hDevice, const FrameInfo* pSrc, FrameInfo* pDst,
                                             uint32_t reserved);
