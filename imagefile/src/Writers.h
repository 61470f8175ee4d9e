// The four writers behind ZKR_SaveFile, the bit depths each one can hold, and the library's
// debugger-output helper.
#pragma once

#include "zkr/os/debug_sink.h"

#include <cstddef>
#include <cstdint>

#include "zkr/imagefile/pixel_layout.h"

namespace zkr::imagefile {

struct JpegEncoderRecord;

// Bit depths whose pixels each format can store faithfully (input layout of the writer).
bool BmpTakesBits(int32_t bits);  // 8 (grey ramp), 24, 32
bool JpegTakesBits(int32_t bits); // 8 (grey), 24 (blue, green, red)
bool TiffTakesBits(int32_t bits); // 8, 9 to 16, 24, 32, three times 9 to 16
bool RawTakesBits(int32_t bits);  // 8 to 48


// 1 written, 0 not written (nothing left behind).
int SaveImgBMP(uint32_t width, uint32_t height, const char* fileName, const uint8_t* pixels, int32_t bits);
int SaveImgRAW(const char* fileName, const uint8_t* pixels, uint32_t width, uint32_t height, int32_t bits);
int SaveImgTIF(const char* fileName, const uint8_t* pixels, uint32_t width, uint32_t height, int32_t bits);

// New encoder record set up for quality and size, or null.
JpegEncoderRecord* JPEGCreate(int32_t quality, uint32_t width, uint32_t height);
void JPEGRelease(JpegEncoderRecord* record);
void JPEGSetSize(JpegEncoderRecord* record, uint32_t width, uint32_t height);
// 0 written, 1 failed (nothing left behind).
int SaveImgJPG(JpegEncoderRecord* record, int32_t quality, const uint8_t* pixels, const char* fileName, int32_t bits);

using zkr::os::DebugPrintf; // the writer's diagnostics go to the debug sink, never to a log file

} // namespace zkr::imagefile
