// The bilinear demosaics of KX_SingleFrameConvert. Inner pixels come from the shared row kernel;
// the 8-bit one maps each colour through its table (skipped when all three tables are the
// identity, which gives the same bytes), then repeats the inner pixels over the border. Every
// output row is worked from its own three mosaic rows (the first and last row from the inner row
// next to them), so any band of rows comes out the same as in a whole image.
#include "frame/FrameConvertDemosaic.h"

#include <cstring>

#include "zkr/imagefile/bayer_bilinear_row.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

void MapScalar(const uint8_t* table, const uint8_t* in, uint8_t* out, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        out[i] = table[in[i]];
}

#if defined(__x86_64__)
// Sixteen 16-entry shuffles: at step k, u = v - 16k is below 16 exactly in the lanes whose value
// lies in the k-th sixteenth of the table; adding 0x70 with saturation keeps those lanes' low
// four bits and sets the top bit of every other lane, which the shuffle turns into 0.
__attribute__((target("avx2"))) void MapAvx2(const uint8_t* table, const uint8_t* in, uint8_t* out, size_t n)
{
    __m256i part[16];
    for (int k = 0; k < 16; ++k)
        part[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * k)));
    const __m256i bias = _mm256_set1_epi8(0x70), sixteen = _mm256_set1_epi8(16);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        __m256i r = _mm256_setzero_si256();
        for (int k = 0; k < 16; ++k) {
            r = _mm256_or_si256(r, _mm256_shuffle_epi8(part[k], _mm256_adds_epu8(u, bias)));
            u = _mm256_sub_epi8(u, sixteen);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), r);
    }
    MapScalar(table, in + i, out + i, n - i);
}

// Two 128-entry permutes (the low seven bits pick the entry), the top bit picks between them.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void MapAvx512Vbmi(const uint8_t* table, const uint8_t* in,
                                                                          uint8_t* out, size_t n)
{
    const __m512i t0 = _mm512_loadu_si512(table), t1 = _mm512_loadu_si512(table + 64);
    const __m512i t2 = _mm512_loadu_si512(table + 128), t3 = _mm512_loadu_si512(table + 192);
    for (size_t i = 0; i < n; i += 64) {
        const size_t left = n - i;
        const __mmask64 lanes = left >= 64 ? ~__mmask64(0) : (__mmask64(1) << left) - 1;
        const __m512i v = _mm512_maskz_loadu_epi8(lanes, in + i);
        const __m512i low = _mm512_permutex2var_epi8(t0, v, t1), high = _mm512_permutex2var_epi8(t2, v, t3);
        _mm512_mask_storeu_epi8(out + i, lanes, _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high));
    }
}
#endif

TableKernel FastestTableKernel()
{
    static const TableKernel fastest = TableKernelRuns(TableKernel::kAvx512Vbmi) ? TableKernel::kAvx512Vbmi
                                       : TableKernelRuns(TableKernel::kAvx2)     ? TableKernel::kAvx2
                                                                                 : TableKernel::kScalar;
    return fastest;
}

// Columns [x0, x1) (inside [1, width - 1)) of one row into `out` (the row's first pixel): the
// three planes of each chunk go through their tables and are then interleaved blue, green, red.
void MappedColumns(const BayerRows<uint8_t>& rows, uint32_t x0, uint32_t x1, bool redRow, const uint8_t* lutR,
                   const uint8_t* lutG, const uint8_t* lutB, uint8_t* out)
{
    const TableKernel kernel = FastestTableKernel();
    const uint8_t* ownTable = redRow ? lutR : lutB;
    const uint8_t* otherTable = redRow ? lutB : lutR;
    zkr::imagefile::ForEachRowChunk<uint8_t, uint16_t>(rows, x0, x1,
        [&](uint32_t xa, uint32_t xb, const uint8_t* own, const uint8_t* green, const uint8_t* other) {
            uint8_t mappedOwn[zkr::imagefile::kRowChunk], mappedGreen[zkr::imagefile::kRowChunk],
                mappedOther[zkr::imagefile::kRowChunk];
            const size_t n = xb - xa;
            MapThroughTable(kernel, ownTable, own, mappedOwn, n);
            MapThroughTable(kernel, lutG, green, mappedGreen, n);
            MapThroughTable(kernel, otherTable, other, mappedOther, n);
            // Blue first: the other colour in a red row, the row's own colour in a blue row.
            zkr::imagefile::Interleave3(redRow ? mappedOther : mappedOwn, mappedGreen,
                                        redRow ? mappedOwn : mappedOther, n, out + size_t(xa) * 3);
        });
}

#if defined(__x86_64__)
#define ZKR_VBMI __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi")))

// A 256-entry table in eight 32-byte registers.
struct Table32 {
    __m256i part[8];
};

ZKR_VBMI inline Table32 LoadTable32(const uint8_t* table)
{
    Table32 t;
    for (int k = 0; k < 8; ++k)
        t.part[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + 32 * k));
    return t;
}

// Each permute covers 64 entries (the low six bits); bits 6 and 7 pick among the four.
ZKR_VBMI inline __m256i Look32(const Table32& t, __m256i v)
{
    const __mmask32 bit6 = _mm256_test_epi8_mask(v, _mm256_set1_epi8(0x40));
    const __m256i low = _mm256_mask_blend_epi8(bit6, _mm256_permutex2var_epi8(t.part[0], v, t.part[1]),
                                               _mm256_permutex2var_epi8(t.part[2], v, t.part[3]));
    const __m256i high = _mm256_mask_blend_epi8(bit6, _mm256_permutex2var_epi8(t.part[4], v, t.part[5]),
                                                _mm256_permutex2var_epi8(t.part[6], v, t.part[7]));
    return _mm256_mask_blend_epi8(_mm256_movepi8_mask(v), low, high);
}

// Columns [x0, x1) (x0 even) straight to mapped three-byte pixels, 32 columns per step: the
// planes go through their tables in registers on their way to the output. Returns the first
// column it did not write (fewer than 32 remain from there).
ZKR_VBMI uint32_t MappedColumnsVbmi(const BayerRows<uint8_t>& rows, uint32_t x0, uint32_t x1, bool redRow,
                                    const uint8_t* lutR, const uint8_t* lutG, const uint8_t* lutB, uint8_t* out)
{
    const Table32 blueTable = LoadTable32(lutB), greenTable = LoadTable32(lutG), redTable = LoadTable32(lutR);
    const __m256i site = rows.siteParity ? _mm256_set1_epi16(int16_t(0xFF00)) : _mm256_set1_epi16(0x00FF);
    const zkr::imagefile::Spread32 spread = zkr::imagefile::LoadSpread32();
    uint32_t x = x0;
    for (; x + 32 <= x1; x += 32) {
        const zkr::imagefile::Planes32 p = zkr::imagefile::BilinearColumns32(rows.up, rows.cur, rows.dn, x, site);
        const __m256i blue = Look32(blueTable, redRow ? p.other : p.own);
        const __m256i green = Look32(greenTable, p.green);
        const __m256i red = Look32(redTable, redRow ? p.own : p.other);
        zkr::imagefile::StoreInterleaved32(spread, blue, green, red, out + size_t(x) * 3);
    }
    return x;
}

#undef ZKR_VBMI
#endif

// Columns [1, width - 1) of one row, mapped, into `out` (the row's first pixel).
void MappedInnerRow(const BayerRows<uint8_t>& rows, uint32_t width, bool redRow, const uint8_t* lutR,
                    const uint8_t* lutG, const uint8_t* lutB, uint8_t* out)
{
#if defined(__x86_64__)
    if (FastestTableKernel() == TableKernel::kAvx512Vbmi && width >= 3 + 32) {
        MappedColumns(rows, 1, 2, redRow, lutR, lutG, lutB, out); // from column 2 on the site mask is fixed
        const uint32_t done = MappedColumnsVbmi(rows, 2, width - 1, redRow, lutR, lutG, lutB, out);
        if (done < width - 1)
            MappedColumns(rows, done, width - 1, redRow, lutR, lutG, lutB, out);
        return;
    }
#endif
    MappedColumns(rows, 1, width - 1, redRow, lutR, lutG, lutB, out);
}

} // namespace

bool TableKernelRuns(TableKernel kernel)
{
    switch (kernel) {
    case TableKernel::kScalar: return true;
#if defined(__x86_64__)
    case TableKernel::kAvx2: return __builtin_cpu_supports("avx2");
    case TableKernel::kAvx512Vbmi:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vbmi");
#endif
    default: return false;
    }
}

void MapThroughTable(TableKernel kernel, const uint8_t* table, const uint8_t* in, uint8_t* out, size_t n)
{
    switch (kernel) {
#if defined(__x86_64__)
    case TableKernel::kAvx2: MapAvx2(table, in, out, n); return;
    case TableKernel::kAvx512Vbmi: MapAvx512Vbmi(table, in, out, n); return;
#endif
    default: MapScalar(table, in, out, n); return;
    }
}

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

void DemosaicBilinear8Rows(const uint8_t* pSrc, uint8_t* pDst, uint32_t width, uint32_t height, uint32_t filter,
                           const uint8_t* pLutR, const uint8_t* pLutG, const uint8_t* pLutB, uint32_t y0,
                           uint32_t y1)
{
    const BayerCell cell = CellOfFilter(filter);
    const bool identity = IsIdentity(pLutR) && IsIdentity(pLutG) && IsIdentity(pLutB);
    const size_t row = size_t(width) * 3;
    for (uint32_t y = y0; y < y1; ++y) {
        // The first and last row repeat the inner row next to them.
        const uint32_t inner = y == 0 ? 1 : (y + 1 == height ? height - 2 : y);
        const BayerRows<uint8_t> rows = InnerRows(pSrc, width, cell, inner);
        const bool redRow = RowHoldsRed(cell, inner);
        uint8_t* out = pDst + row * y;
        if (identity)
            zkr::imagefile::BilinearRow8ToPixels(rows, 1, width - 1, !redRow, out);
        else
            MappedInnerRow(rows, width, redRow, pLutR, pLutG, pLutB, out);
        memcpy(out, out + 3, 3);
        memcpy(out + row - 3, out + row - 6, 3);
    }
}

int DemosaicBilinear8(const uint8_t* pSrc, uint8_t* pDst, uint32_t width, uint32_t height, uint32_t filter,
                      const uint8_t* pLutR, const uint8_t* pLutG, const uint8_t* pLutB)
{
    DemosaicBilinear8Rows(pSrc, pDst, width, height, filter, pLutR, pLutG, pLutB, 0, height);
    return 0;
}

void DemosaicBilinear16Rows(const uint16_t* pSrc, uint16_t* pDst, uint32_t width, uint32_t height, uint32_t filter,
                            uint32_t y0, uint32_t y1)
{
    const BayerCell cell = CellOfFilter(filter);
    const size_t row = size_t(width) * 3;
    for (uint32_t y = y0; y < y1; ++y) {
        uint16_t* out = pDst + row * y;
        if (y == 0 || y + 1 == height) {
            memset(out, 0, row * sizeof(uint16_t));
            continue;
        }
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
}

int DemosaicBilinear16(const uint16_t* pSrc, uint16_t* pDst, uint32_t width, uint32_t height, uint32_t filter)
{
    DemosaicBilinear16Rows(pSrc, pDst, width, height, filter, 0, height);
    return 0;
}
