// The bilinear Bayer interpolation of one row, shared by the image-file writer's demosaic and
// the SDK's frame conversion (each library compiles its own copy). A row is worked into three
// planes (its own non-green colour, green, the other colour) so that the loop has no per-pixel
// branch and vectorises; the caller interleaves the planes into its pixel order.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)
// Sixteen 8-bit columns from x on (SSE2, part of every x86-64 processor), all in bytes: a
// two-sample mean is the rounding byte average; a four-sample mean (a + b + c + d + 2) >> 2 is
// (fab + fcd + 1 + (cab & ccd)) >> 1 with fab = (a + b) >> 1 and cab = (a + b) & 1, again one
// rounding average, which nothing overflows. The lane mask `site` picks each column's rule.
struct Planes16 {
    __m128i own, green, other;
};

// Rounding-up average of a and b, their floor average and the carry (a + b) & 1.
struct Means {
    __m128i up, down, carry;
};

inline Means MeansOf(__m128i a, __m128i b)
{
    const __m128i up = _mm_avg_epu8(a, b);
    const __m128i carry = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1));
    return {up, _mm_sub_epi8(up, carry), carry};
}

inline __m128i MeanOfFour(const Means& p, const Means& q)
{
    return _mm_avg_epu8(p.down, _mm_add_epi8(q.down, _mm_and_si128(p.carry, q.carry)));
}

inline Planes16 BilinearColumns16(const uint8_t* up, const uint8_t* cur, const uint8_t* dn, size_t x, __m128i site)
{
    auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    auto blend = [](__m128i mask, __m128i a, __m128i b) {
        return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
    };
    const __m128i c0 = load(cur + x);
    const Means across = MeansOf(load(cur + x - 1), load(cur + x + 1)); // W, E
    const Means along = MeansOf(load(up + x), load(dn + x));            // N, S
    const Means top = MeansOf(load(up + x - 1), load(up + x + 1));      // NW, NE
    const Means bottom = MeansOf(load(dn + x - 1), load(dn + x + 1));   // SW, SE
    return {blend(site, c0, across.up), blend(site, MeanOfFour(across, along), c0),
            blend(site, MeanOfFour(top, bottom), along.up)};
}

// Lane k stands for column x + k with x even: a colour site when (k & 1) == siteParity.
inline __m128i SiteMask(uint32_t siteParity)
{
    return siteParity ? _mm_set1_epi16(int16_t(0xFF00)) : _mm_set1_epi16(0x00FF);
}

inline void BilinearRowPlanes8(const uint8_t* up, const uint8_t* cur, const uint8_t* dn, uint32_t x0, uint32_t x1,
                               uint32_t siteParity, uint8_t* own, uint8_t* green, uint8_t* other)
{
    const __m128i site = SiteMask(siteParity);
    uint32_t x = x0;
    if ((x & 1) != 0 && x < x1) { // start on an even column so the mask is fixed
        BilinearRowPlanes<uint8_t, uint16_t>(up, cur, dn, x, x + 1, siteParity, own, green, other);
        ++x;
    }
    for (; x + 16 <= x1; x += 16) {
        const Planes16 p = BilinearColumns16(up, cur, dn, x, site);
        const size_t o = x - x0;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(own + o), p.own);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(green + o), p.green);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(other + o), p.other);
    }
    const size_t o = x - x0;
    BilinearRowPlanes<uint8_t, uint16_t>(up, cur, dn, x, x1, siteParity, own + o, green + o, other + o);
}

// Byte masks that spread sixteen pixels of three planes over three 16-byte output vectors:
// kSpread[k][p] places plane p's bytes into output vector k (-1: zero).
alignas(16) inline constexpr int8_t kSpread[3][3][16] = {
    {{0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5},
     {-1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1},
     {-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1}},
    {{-1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, -1},
     {5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10},
     {-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1}},
    {{-1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, -1},
     {-1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1},
     {10, -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15}},
};

__attribute__((target("ssse3"))) inline void Store48(__m128i a, __m128i b, __m128i c, uint8_t* out)
{
    for (int k = 0; k < 3; ++k) {
        const __m128i* m = reinterpret_cast<const __m128i*>(kSpread[k]);
        const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, _mm_load_si128(m)),
                                                    _mm_shuffle_epi8(b, _mm_load_si128(m + 1))),
                                       _mm_shuffle_epi8(c, _mm_load_si128(m + 2)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), v);
    }
}

// out[3i] = a[i], out[3i + 1] = b[i], out[3i + 2] = c[i], sixteen pixels per step.
__attribute__((target("ssse3"))) inline void Interleave3Ssse3(const uint8_t* a, const uint8_t* b, const uint8_t* c,
                                                              size_t n, uint8_t* out)
{
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
        Store48(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i)), out + 3 * i);
    for (; i < n; ++i) {
        out[3 * i] = a[i];
        out[3 * i + 1] = b[i];
        out[3 * i + 2] = c[i];
    }
}

// One row straight to interleaved pixels, columns [x0, x1) (x0 even), with no planes in
// between: `first`, green and `last` are the pixel's bytes 0, 1, 2, where `first` is the own
// colour when ownFirst. Returns the first column it did not write (fewer than 16 remain).
__attribute__((target("ssse3"))) inline uint32_t BilinearRow8Interleaved(const uint8_t* up, const uint8_t* cur,
                                                                          const uint8_t* dn, uint32_t x0, uint32_t x1,
                                                                          uint32_t siteParity, bool ownFirst,
                                                                          uint8_t* out)
{
    const __m128i site = SiteMask(siteParity);
    uint32_t x = x0;
    for (; x + 16 <= x1; x += 16) {
        const Planes16 p = BilinearColumns16(up, cur, dn, x, site);
        if (ownFirst)
            Store48(p.own, p.green, p.other, out + size_t(x) * 3);
        else
            Store48(p.other, p.green, p.own, out + size_t(x) * 3);
    }
    return x;
}

inline bool HasSsse3()
{
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    return ssse3;
}
#endif

// out[3i] = a[i], out[3i + 1] = b[i], out[3i + 2] = c[i].
inline void Interleave3(const uint8_t* a, const uint8_t* b, const uint8_t* c, size_t n, uint8_t* out)
{
#if defined(__x86_64__)
    if (HasSsse3()) {
        Interleave3Ssse3(a, b, c, n, out);
        return;
    }
#endif
    for (size_t i = 0; i < n; ++i) {
        out[3 * i] = a[i];
        out[3 * i + 1] = b[i];
        out[3 * i + 2] = c[i];
    }
}

// Columns a row is worked in at a time, so the three planes stay in the first-level cache.
inline constexpr uint32_t kRowChunk = 1024;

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

// Calls emit(x, end, own, green, other) for each chunk [x, end) of columns [x0, x1) (all inside
// [1, width - 1)), the planes holding that chunk (index 0 for column x).
template <typename T, typename Sum, typename Emit>
inline void ForEachRowChunk(const BayerRows<T>& rows, uint32_t x0, uint32_t x1, Emit&& emit)
{
    T own[kRowChunk], green[kRowChunk], other[kRowChunk];
    for (uint32_t x = x0; x < x1; x += kRowChunk) {
        const uint32_t end = x1 - x > kRowChunk ? x + kRowChunk : x1;
#if defined(__x86_64__)
        if constexpr (sizeof(T) == 1)
            BilinearRowPlanes8(rows.up, rows.cur, rows.dn, x, end, rows.siteParity, own, green, other);
        else
#endif
            BilinearRowPlanes<T, Sum>(rows.up, rows.cur, rows.dn, x, end, rows.siteParity, own, green, other);
        emit(x, end, static_cast<const T*>(own), static_cast<const T*>(green), static_cast<const T*>(other));
    }
}

// Columns [x0, x1) (inside [1, width - 1)) as interleaved 8-bit pixels into `out`, the row's
// first pixel: bytes own colour, green, other colour when ownFirst, else the reverse.
inline void BilinearRow8ToPixels(const BayerRows<uint8_t>& rows, uint32_t x0, uint32_t x1, bool ownFirst, uint8_t* out)
{
    auto scalar = [&](uint32_t a, uint32_t b) {
        ForEachRowChunk<uint8_t, uint16_t>(rows, a, b,
            [&](uint32_t xa, uint32_t xb, const uint8_t* own, const uint8_t* green, const uint8_t* other) {
                Interleave3(ownFirst ? own : other, green, ownFirst ? other : own, xb - xa, out + size_t(xa) * 3);
            });
    };
#if defined(__x86_64__)
    if (HasSsse3()) {
        const uint32_t even = (x0 & 1) != 0 && x0 < x1 ? x0 + 1 : x0;
        scalar(x0, even);
        const uint32_t done =
            BilinearRow8Interleaved(rows.up, rows.cur, rows.dn, even, x1, rows.siteParity, ownFirst, out);
        scalar(done, x1);
        return;
    }
#endif
    scalar(x0, x1);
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
