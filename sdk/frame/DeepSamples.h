// How the two-byte samples of a deep mono or Bayer frame come down to 8 bits, for every part of
// the SDK that shows or measures them at 8 bits (conversion, display, white balance).
#pragma once

#include <cstdint>

// The right shift that takes a sample of a deep format to its 8 bits. `formatShift` is the
// format's own (its depth less 8: 2 for the 10-bit formats, 4 for 12, 6 for 14, 8 for 16). A
// frame whose Bits lie from 9 up to the format's depth holds samples of that many bits in the
// format (a 9-bit camera's frame in a 10-bit format) and is shifted by Bits - 8; any other Bits
// say no more than the format does.
constexpr uint32_t DeepSampleShift(uint32_t formatShift, uint32_t bits)
{
    return bits > 8 && bits - 8 < formatShift ? bits - 8 : formatShift;
}
