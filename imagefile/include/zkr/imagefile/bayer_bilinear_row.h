// The bilinear Bayer interpolation of one row, shared by the image-file writer's demosaic and
// the SDK's frame conversion (each library compiles its own copy). A row is worked into three
// planes (its own non-green colour, green, the other colour) so that the loop has no per-pixel
// branch and vectorises; the caller interleaves the planes into its pixel order.
#pragma once

#include <cstdint>

namespace zkr::imagefile {

// Where red sits in the 2 x 2 cell of each phase code (BAYER_RG, BAYER_GB, BAYER_GR, BAYER_BG);
// blue sits diagonally opposite.
struct BayerCell {
    uint32_t redX;
    uint32_t redY;
};

inline constexpr BayerCell CellOfFilter(uint32_t filter)
{
    switch (filter) {
    case 0: return {0, 0};
    case 1: return {0, 1};
    case 2: return {1, 0};
    default: return {1, 1};
    }
}

enum : int { kRed = 0, kGreen = 1, kBlue = 2 };

inline constexpr int ColourAt(BayerCell cell, uint32_t y, uint32_t x)
{
    const bool redRow = (y & 1) == cell.redY;
    const bool redCol = (x & 1) == cell.redX;
    if (redRow && redCol)
        return kRed;
    if (!redRow && !redCol)
        return kBlue;
    return kGreen;
}

// Row y holds red (else blue) samples besides green.
inline constexpr bool RowHoldsRed(BayerCell cell, uint32_t y) { return (y & 1) == cell.redY; }

// Parity of the columns of row y that carry the row's own (non-green) colour.
inline constexpr uint32_t ColourSiteParity(BayerCell cell, uint32_t y)
{
    return RowHoldsRed(cell, y) ? cell.redX : 1 - cell.redX;
}

// Columns [x0, x1) of the row `cur` (with rows `up` and `dn` around it; 1 <= x0, x1 <= width - 1):
// own colour into `own`, green into `green`, the other colour into `other`, by the four
// bilinear rules (neighbour sums rounded half up).
template <typename T, typename Sum>
inline void BilinearRowPlanes(const T* __restrict up, const T* __restrict cur, const T* __restrict dn,
                              uint32_t x0, uint32_t x1, uint32_t siteParity, T* __restrict own,
                              T* __restrict green, T* __restrict other)
{
    for (uint32_t x = x0; x < x1; ++x) {
        const Sum c = cur[x];
        const Sum h = Sum(cur[x - 1] + cur[x + 1]);
        const Sum v = Sum(up[x] + dn[x]);
        const Sum d = Sum(Sum(up[x - 1] + up[x + 1]) + Sum(dn[x - 1] + dn[x + 1]));
        const bool site = (x & 1) == siteParity;
        own[x] = T(site ? c : Sum(h + 1) >> 1);
        green[x] = T(site ? Sum(h + v + 2) >> 2 : c);
        other[x] = T(site ? Sum(d + 2) >> 2 : Sum(v + 1) >> 1);
    }
}

} // namespace zkr::imagefile
