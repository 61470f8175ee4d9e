// Which bit depths each writer takes: the layouts its format can store faithfully.
#include "Writers.h"

namespace zkr::imagefile {

bool BmpTakesBits(int32_t bits) { return bits == 8 || bits == 24 || bits == 32; }
bool JpegTakesBits(int32_t bits) { return bits == 8 || bits == 24; }
bool TiffTakesBits(int32_t bits)
{
    // Colour of 16-bit samples: three samples of 9 to 16 bits each.
    return bits == 8 || (bits >= 9 && bits <= 16) || bits == 24 || bits == 32 ||
           (bits >= 27 && bits <= 48 && bits % 3 == 0);
}
bool RawTakesBits(int32_t bits) { return bits >= 8 && bits <= 48; }

} // namespace zkr::imagefile
