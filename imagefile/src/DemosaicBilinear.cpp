// Bilinear demosaic of the image-file writer. Every row goes through the shared row kernel; at
// the image's edges the row or column on the other side stands in for the missing one, which
// keeps each colour on its own rows and columns and reduces to the same four rules. A whole image
// is worked in bands of rows that the process's row pool may share out (the rows are independent).
#include <algorithm>
#include <initializer_list>

#include "Demosaic.h"
#include "zkr/imagefile/bayer_bilinear_row.h"
#include "zkr/os/row_pool.h"

namespace zkr::imagefile {
namespace {

// Row y, columns [x0, x1), into the red-green-blue destination.
void BilinearRow(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, BayerCell cell, uint32_t y,
                 uint32_t x0, uint32_t x1)
{
    const BayerRows<uint8_t> rows = RowsAround(src, width, height, cell, y);
    const bool redRow = RowHoldsRed(cell, y);
    uint8_t* out = dst + size_t(y) * width * 3;
    const uint32_t inner0 = x0 > 1 ? x0 : 1;
    const uint32_t inner1 = x1 < width - 1 ? x1 : width - 1;
    if (inner0 < inner1)
        BilinearRow8ToPixels(rows, inner0, inner1, redRow, out);
    for (const uint32_t x : {0u, width - 1}) {
        if (x < x0 || x >= x1)
            continue;
        uint8_t p[3];
        BilinearEdgeColumn<uint8_t, uint16_t>(rows, width, x, p);
        uint8_t* o = out + size_t(x) * 3;
        o[0] = redRow ? p[0] : p[2];
        o[1] = p[1];
        o[2] = redRow ? p[2] : p[0];
    }
}

} // namespace

void DemosaicBilinearFrame(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, uint32_t filter,
                           uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1)
{
    const BayerCell cell = CellOfFilter(filter);
    for (uint32_t y = 0; y < height; ++y) {
        if (y < y0 || y >= y1 || x0 >= x1) {
            BilinearRow(src, dst, width, height, cell, y, 0, width);
        } else {
            BilinearRow(src, dst, width, height, cell, y, 0, x0);
            BilinearRow(src, dst, width, height, cell, y, x1, width);
        }
    }
}

void DemosaicBilinearRgb(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, uint32_t filter)
{
    // Bands of at least this many pixels; smaller images stay on the calling thread.
    constexpr uint32_t kBandPixels = 128 * 1024;
    const BayerCell cell = CellOfFilter(filter);
    zkr::os::ShareRows(height, std::max(1u, kBandPixels / width), 1, [&](uint32_t y0, uint32_t y1) {
        for (uint32_t y = y0; y < y1; ++y)
            BilinearRow(src, dst, width, height, cell, y, 0, width);
    });
}

} // namespace zkr::imagefile
