// Which bit depths each writer takes, and how many bytes an input pixel of a bit depth holds:
// one grey byte (8), one 16-bit sample (10 to 16), three bytes (24), four (32), three 16-bit
// samples (30 to 48).
#include "Writers.h"

namespace zkr::imagefile {

bool BmpTakesBits(int32_t bits) { return bits == 8 || bits == 24 || bits == 32; }
bool JpegTakesBits(int32_t bits) { return bits == 8 || bits == 24; }
bool TiffTakesBits(int32_t bits)
{
    return bits == 8 || (bits >= 10 && bits <= 16) || bits == 24 || bits == 32 || bits == 30 || bits == 36 ||
           bits == 42 || bits == 48;
}
bool RawTakesBits(int32_t bits) { return bits >= 8 && bits <= 48; }

uint32_t InputBytesPerPixel(int32_t bits)
{
    // 32 bits are four bytes (colour and alpha); every other depth from 30 to 48 is three samples.
    if (bits >= 30 && bits <= 48 && bits != 32)
        return 6;
    return uint32_t(bits + 6) / 8;
}

} // namespace zkr::imagefile
