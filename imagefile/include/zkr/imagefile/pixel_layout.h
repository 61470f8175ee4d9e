// How many bytes one pixel of a bit depth takes in the image-file writer's input (and in a RAW
// file): one grey byte (8), one 16-bit sample (9 to 16), three bytes (24), four (32), three
// 16-bit samples (27 to 48). Shared with the SDK, which checks frames against it.
#pragma once

#include <cstdint>

namespace zkr::imagefile {

inline constexpr uint32_t InputBytesPerPixel(int32_t bits)
{
    if (bits <= 0)
        return 0;
    // A sample deeper than 8 bits takes two bytes, 9 bits too (a 9-bit camera's samples).
    if (bits >= 9 && bits <= 16)
        return 2;
    // 32 bits are four bytes (colour and alpha); every other depth from 27 to 48 is three samples.
    if (bits >= 27 && bits <= 48 && bits != 32)
        return 6;
    return uint32_t(bits + 6) / 8;
}

} // namespace zkr::imagefile
