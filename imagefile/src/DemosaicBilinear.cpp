// Bilinear demosaic of the image-file writer: the interior row by row through the shared row
// kernel, the one-pixel frame from the same-colour samples of each pixel's 3 x 3 neighbourhood
// that lie inside the image (which is what the four bilinear rules average in the interior).
#include <vector>

#include "Demosaic.h"
#include "zkr/imagefile/bayer_bilinear_row.h"

namespace zkr::imagefile {
namespace {

void EdgePixel(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, BayerCell cell, uint32_t x,
               uint32_t y)
{
    uint32_t sum[3] = {0, 0, 0};
    uint32_t count[3] = {0, 0, 0};
    const uint32_t yLo = y ? y - 1 : 0, yHi = y + 1 < height ? y + 1 : y;
    const uint32_t xLo = x ? x - 1 : 0, xHi = x + 1 < width ? x + 1 : x;
    const int own = ColourAt(cell, y, x);
    for (uint32_t j = yLo; j <= yHi; ++j)
        for (uint32_t i = xLo; i <= xHi; ++i) {
            const int colour = ColourAt(cell, j, i);
            if (colour == own && (i != x || j != y))
                continue;
            sum[colour] += src[size_t(j) * width + i];
            ++count[colour];
        }
    uint8_t* out = dst + (size_t(y) * width + x) * 3;
    for (int k = 0; k < 3; ++k)
        out[k] = uint8_t((sum[k] + count[k] / 2) / count[k]);
}

// Interior rows [y0, y1) and columns [x0, x1), all inside [1, size - 1).
// `planes` holds 3 x width bytes.
void Interior(const uint8_t* src, uint8_t* dst, uint32_t width, BayerCell cell, uint32_t x0, uint32_t x1,
              uint32_t y0, uint32_t y1, uint8_t* planes)
{
    if (x0 >= x1)
        return;
    uint8_t* own = planes;
    uint8_t* green = own + width;
    uint8_t* other = green + width;
    for (uint32_t y = y0; y < y1; ++y) {
        const uint8_t* cur = src + size_t(y) * width;
        BilinearRowPlanes<uint8_t, uint16_t>(cur - width, cur, cur + width, x0, x1, ColourSiteParity(cell, y), own,
                                             green, other);
        const uint8_t* red = RowHoldsRed(cell, y) ? own : other;
        const uint8_t* blue = RowHoldsRed(cell, y) ? other : own;
        uint8_t* out = dst + size_t(y) * width * 3;
        for (uint32_t x = x0; x < x1; ++x) {
            out[3 * x] = red[x];
            out[3 * x + 1] = green[x];
            out[3 * x + 2] = blue[x];
        }
    }
}

} // namespace

void DemosaicBilinearFrame(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, uint32_t filter,
                           uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1)
{
    const BayerCell cell = CellOfFilter(filter);
    if (x0 >= x1 || y0 >= y1)
        x0 = x1 = y0 = y1 = 0;
    // Fast kernel wherever the full neighbourhood exists, the edge rule on the outermost frame.
    const uint32_t ix1 = width - 1, iy1 = height - 1;
    auto clampIn = [](uint32_t v, uint32_t hi) { return v < 1 ? 1 : (v > hi ? hi : v); };
    const uint32_t cx0 = clampIn(x0, ix1), cx1 = clampIn(x1, ix1);
    const uint32_t cy0 = clampIn(y0, iy1), cy1 = clampIn(y1, iy1);
    std::vector<uint8_t> planes(size_t(width) * 3);
    Interior(src, dst, width, cell, 1, ix1, 1, cy0, planes.data());
    Interior(src, dst, width, cell, 1, ix1, cy1, iy1, planes.data());
    Interior(src, dst, width, cell, 1, cx0, cy0, cy1, planes.data());
    Interior(src, dst, width, cell, cx1, ix1, cy0, cy1, planes.data());
    for (uint32_t x = 0; x < width; ++x) {
        EdgePixel(src, dst, width, height, cell, x, 0);
        EdgePixel(src, dst, width, height, cell, x, height - 1);
    }
    for (uint32_t y = 1; y + 1 < height; ++y) {
        EdgePixel(src, dst, width, height, cell, 0, y);
        EdgePixel(src, dst, width, height, cell, width - 1, y);
    }
}

void DemosaicBilinearRgb(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, uint32_t filter)
{
    const BayerCell cell = CellOfFilter(filter);
    std::vector<uint8_t> planes(size_t(width) * 3);
    Interior(src, dst, width, cell, 1, width - 1, 1, height - 1, planes.data());
    DemosaicBilinearFrame(src, dst, width, height, filter, 1, width - 1, 1, height - 1);
}

} // namespace zkr::imagefile
