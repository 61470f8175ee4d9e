// Which bit depths each writer takes: the layouts its format can store faithfully.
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

} // namespace zkr::imagefile
