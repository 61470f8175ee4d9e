// The four bilinear Bayer rules in plain C++, for any sample type: a row's columns worked into
// three planes (its own non-green colour, green, the other colour), and the image's first and
// last column, where the column on the other side stands in for the missing one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zkr/imagefile/bayer_cell.h"

namespace zkr::imagefile {

// The three mosaic rows one output row is worked from, and that row's site parity.
template <typename T>
struct BayerRows {
    const T* up;
    const T* cur;
    const T* dn;
    uint32_t siteParity;
};

// Rows around row y of a mosaic of `height` rows (at least 2); outside the image the row on the
// other side stands in, which keeps each colour on its own rows.
template <typename T>
inline BayerRows<T> RowsAround(const T* src, uint32_t width, uint32_t height, BayerCell cell, uint32_t y)
{
    const T* cur = src + size_t(y) * width;
    const T* up = src + size_t(y > 0 ? y - 1 : 1) * width;
    const T* dn = src + size_t(y + 1 < height ? y + 1 : height - 2) * width;
    return {up, cur, dn, ColourSiteParity(cell, y)};
}

// Columns [x0, x1) of the row `cur` (with rows `up` and `dn` around it; 1 <= x0, x1 <= width - 1):
// own colour into `own`, green into `green`, the other colour into `other` (index 0 for column
// x0), by the four bilinear rules (neighbour sums rounded half up).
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
        own[x - x0] = T(site ? c : Sum(h + 1) >> 1);
        green[x - x0] = T(site ? Sum(h + v + 2) >> 2 : c);
        other[x - x0] = T(site ? Sum(d + 2) >> 2 : Sum(v + 1) >> 1);
    }
}

// Column x of a row with the column on the other side standing in outside the image (for the
// first and last column): own colour, green, other colour.
template <typename T, typename Sum>
inline void BilinearEdgeColumn(const BayerRows<T>& rows, uint32_t width, uint32_t x, T out[3])
{
    const uint32_t l = x > 0 ? x - 1 : 1;
    const uint32_t r = x + 1 < width ? x + 1 : width - 2;
    const Sum c = rows.cur[x];
    const Sum h = Sum(rows.cur[l] + rows.cur[r]);
    const Sum v = Sum(rows.up[x] + rows.dn[x]);
    const Sum d = Sum(Sum(rows.up[l] + rows.up[r]) + Sum(rows.dn[l] + rows.dn[r]));
    const bool site = (x & 1) == rows.siteParity;
    out[0] = T(site ? c : Sum(h + 1) >> 1);
    out[1] = T(site ? Sum(h + v + 2) >> 2 : c);
    out[2] = T(site ? Sum(d + 2) >> 2 : Sum(v + 1) >> 1);
}

} // namespace zkr::imagefile
