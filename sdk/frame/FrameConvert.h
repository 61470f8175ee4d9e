// The work behind KX_SingleFrameConvert and KX_SingleFrameSavefile, apart from the handle check:
// frames checked against their format and Size, the conversions, and the pixels prepared per
// file type for the image-file writer.
#pragma once

#include <cstdint>
#include <functional>

#include "ZKR_SDKDef.h"

struct ColourTables {
    const uint8_t* lutR;
    const uint8_t* lutG;
    const uint8_t* lutB;
};

// BAYER_FILTER of a Bayer pixel format; -1 for every other format.
int32_t BayerFilterOfPixType(uint32_t pixType);

// Converts src into dst.Buffer as dst.PixType (BGR8 or RGB16) says; writes pixel data only.
// RESULT_NOT_SUPPORTED for a pair it does not convert, RESULT_INVALID_PARAMETER for a null
// buffer, a frame shorter than its format and size say, a Bayer frame below 3 x 3, a deep mono
// frame whose Bits lie outside 8 to 16, or a destination of fewer than Width x Height x 3 (BGR8)
// or x 6 (RGB16) bytes; RESULT_NO_MEMORY when the working mosaic cannot be had. On any of these
// nothing is written. The destination holds dst.Size bytes, or `capacity` where it is given.
RESULT_CODE ConvertFrame(const FrameInfo& src, const FrameInfo& dst, const ColourTables& tables);
RESULT_CODE ConvertFrame(const FrameInfo& src, const FrameInfo& dst, const ColourTables& tables, uint64_t capacity);

// The image-file writer's save function (ZKR_SaveFile) and the conversion step of a save, which
// converts into a destination of `capacity` bytes (its record's Size cannot say more than 4 GiB).
using SaveFileFunction = int32_t (*)(int32_t index, const void* pData, const char* fileName, int32_t fileType,
                                     int32_t width, int32_t height, int32_t bits, int32_t quality);
using ConvertFunction = std::function<RESULT_CODE(const FrameInfo& src, FrameInfo& dst, uint64_t capacity)>;

// Prepares the frame's pixels for fileType and hands them to `save` with `index`; every buffer
// it takes is freed before it returns. RESULT_SAVE_FAILED when `save` gives 0.
RESULT_CODE SaveFrame(uint32_t index, const FrameInfo& frame, uint32_t fileType, const char* fileName, int32_t quality,
                      const ConvertFunction& convert, SaveFileFunction save);
