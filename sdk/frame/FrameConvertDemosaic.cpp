// The bilinear demosaics of KX_SingleFrameConvert. Inner pixels come from the shared row kernel;
// the 8-bit one maps each colour through its table (skipped when all three tables are the
// identity, which gives the same bytes), then repeats the inner pixels over the border.
#include "frame/FrameConvertDemosaic.h"

#include <cstring>

#include "zkr/imagefile/bayer_bilinear_row.h"

using zkr::imagefile::BayerCell;
using zkr::imagefile::BayerRows;
using zkr::imagefile::CellOfFilter;
using zkr::imagefile::ColourSiteParity;
using zkr::imagefile::RowHoldsRed;

template <typename T>
BayerRows<T> InnerRows(const T* src, uint32_t width, BayerCell cell, uint32_t y)
{
    const T* cur = src + size_t(y) * width;
    return {cur - width, cur, cur + width, ColourSiteParity(cell, y)};
}

namespace {

bool IsIdentity(const uint8_t* lut)
{
    for (int i = 0; i < 256; ++i)
        if (lut[i] != i)
            return false;
    return true;
}

void InteriorBgr8(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, BayerCell cell)
{
    for (uint32_t y = 1; y + 1 < height; ++y)
        zkr::imagefile::BilinearRow8ToPixels(InnerRows(src, width, cell, y), 1, width - 1, !RowHoldsRed(cell, y),
                                             dst + size_t(y) * width * 3);
}

// Each row is demosaiced first and then mapped in place while it is still in the cache: the
// bytes of a pixel go through LutB, LutG and LutR in turn.
void InteriorBgr8Mapped(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, BayerCell cell,
                        const uint8_t* lutR, const uint8_t* lutG, const uint8_t* lutB)
{
    for (uint32_t y = 1; y + 1 < height; ++y) {
        uint8_t* out = dst + size_t(y) * width * 3;
        zkr::imagefile::BilinearRow8ToPixels(InnerRows(src, width, cell, y), 1, width - 1, !RowHoldsRed(cell, y), out);
        uint8_t* p = out + 3;
        for (uint32_t x = 1; x + 1 < width; ++x, p += 3) {
            p[0] = lutB[p[0]];
            p[1] = lutG[p[1]];
            p[2] = lutR[p[2]];
        }
    }
}

} // namespace

void ClearRgbBorder(uint8_t* pBgr, uint32_t width, uint32_t height)
{
    const size_t row = size_t(width) * 3;
    memset(pBgr, 0, row);
    memset(pBgr + row * (height - 1), 0, row);
    for (uint32_t y = 1; y + 1 < height; ++y) {
        uint8_t* p = pBgr + row * y;
        memset(p, 0, 3);
        memset(p + row - 3, 0, 3);
    }
}

int DemosaicBilinear8(const uint8_t* pSrc, uint8_t* pDst, uint32_t width, uint32_t height, uint32_t filter,
                      const uint8_t* pLutR, const uint8_t* pLutG, const uint8_t* pLutB)
{
    const BayerCell cell = CellOfFilter(filter);
    ClearRgbBorder(pDst, width, height);
    if (IsIdentity(pLutR) && IsIdentity(pLutG) && IsIdentity(pLutB))
        InteriorBgr8(pSrc, pDst, width, height, cell);
    else
        InteriorBgr8Mapped(pSrc, pDst, width, height, cell, pLutR, pLutG, pLutB);

    const size_t row = size_t(width) * 3;
    memcpy(pDst + row * (height - 1), pDst + row * (height - 2), row);
    memcpy(pDst, pDst + row, row);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* p = pDst + row * y;
        memcpy(p, p + 3, 3);
        memcpy(p + row - 3, p + row - 6, 3);
    }
    return 0;
}

int DemosaicBilinear16(const uint16_t* pSrc, uint16_t* pDst, uint32_t width, uint32_t height, uint32_t filter)
{
    const BayerCell cell = CellOfFilter(filter);
    const size_t row = size_t(width) * 3;
    memset(pDst, 0, row * sizeof(uint16_t));
    memset(pDst + row * (height - 1), 0, row * sizeof(uint16_t));
    for (uint32_t y = 1; y + 1 < height; ++y) {
        uint16_t* out = pDst + row * y;
        memset(out, 0, 3 * sizeof(uint16_t));
        memset(out + row - 3, 0, 3 * sizeof(uint16_t));
        const bool redRow = RowHoldsRed(cell, y);
        zkr::imagefile::ForEachRowChunk<uint16_t, uint32_t>(InnerRows(pSrc, width, cell, y), 1, width - 1,
            [&](uint32_t xa, uint32_t xb, const uint16_t* own, const uint16_t* green, const uint16_t* other) {
                const uint16_t* red = redRow ? own : other;
                const uint16_t* blue = redRow ? other : own;
                uint16_t* o = out + size_t(xa) * 3;
                for (uint32_t i = 0; i < xb - xa; ++i) {
                    o[3 * i] = blue[i];
                    o[3 * i + 1] = green[i];
                    o[3 * i + 2] = red[i];
                }
            });
    }
    return 0;
}
