// Exports of the SDK library: single-frame save and convert.
#pragma once

#include "ZKR_Export.h"
#include "ZKR_SDKDef.h"
#include "ZKR_Share.h"

// Writes one frame to an image file of fileType (SAVE_FILE_TYPE) through the image-file writer.
// The frame is read during the call only: its Buffer must hold Size bytes, at least Width x
// Height x the bytes of one pixel (a shorter frame is refused); conversions work on copies of
// the SDK's own, so the caller's pixels are never changed.
ZKR_EXPORT RESULT_CODE KX_SingleFrameSavefile(DEVICE_HANDLE hDevice, const FrameInfo* pFrame, uint32_t fileType,
                                              const char* pFileName, int32_t quality);
// Converts a Bayer or deep mono frame into the BGR8 or RGB16 image that dst->PixType names. The
// source is read during the call only (Buffer holding at least what its Size, Width, Height and
// format say); the image is written into pDst->Buffer, which must have room for pSrc->Width x
// pSrc->Height x 3 bytes (BGR8) or x 6 bytes (RGB16): pDst->Size is not read, and no other field
// of *pDst is written.
ZKR_EXPORT RESULT_CODE KX_SingleFrameConvert(DEVICE_HANDLE hDevice, const FrameInfo* pSrc, FrameInfo* pDst,
                                             uint32_t reserved);
