// The bilinear Bayer rules for 8-bit samples, sixteen columns per step: the arithmetic in SSE2
// (part of every x86-64 processor), the interleaving into three-byte pixels in SSSE3, which is
// used only when the processor has it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zkr/imagefile/bayer_bilinear_scalar.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace zkr::imagefile {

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

// Columns [x0, x1) (x0 even) of a row straight to three-byte pixels, with no planes in between:
// own colour, green, other colour when ownFirst, else the reverse. Returns the first column it
// did not write (fewer than 16 remain from there).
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

} // namespace zkr::imagefile
#endif
