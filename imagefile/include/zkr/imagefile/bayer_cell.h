// The Bayer cell of each phase code: which colour sits at which position of a mosaic.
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

} // namespace zkr::imagefile
