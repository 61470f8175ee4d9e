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

// The same arithmetic on 32 columns in AVX2.
struct Planes32 {
    __m256i own, green, other;
};

struct Means32 {
    __m256i up, down, carry;
};

#define ZKR_AVX2 __attribute__((target("avx2")))

ZKR_AVX2 inline __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

ZKR_AVX2 inline Means32 MeansOf32(__m256i a, __m256i b)
{
    const __m256i up = _mm256_avg_epu8(a, b);
    const __m256i carry = _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1));
    return {up, _mm256_sub_epi8(up, carry), carry};
}

ZKR_AVX2 inline __m256i MeanOfFour32(const Means32& p, const Means32& q)
{
    return _mm256_avg_epu8(p.down, _mm256_add_epi8(q.down, _mm256_and_si256(p.carry, q.carry)));
}

ZKR_AVX2 inline Planes32 BilinearColumns32(const uint8_t* up, const uint8_t* cur, const uint8_t* dn, size_t x,
                                           __m256i site)
{
    const __m256i c0 = Load32(cur + x);
    const Means32 across = MeansOf32(Load32(cur + x - 1), Load32(cur + x + 1));
    const Means32 along = MeansOf32(Load32(up + x), Load32(dn + x));
    const Means32 top = MeansOf32(Load32(up + x - 1), Load32(up + x + 1));
    const Means32 bottom = MeansOf32(Load32(dn + x - 1), Load32(dn + x + 1));
    return {_mm256_blendv_epi8(across.up, c0, site), _mm256_blendv_epi8(c0, MeanOfFour32(across, along), site),
            _mm256_blendv_epi8(along.up, MeanOfFour32(top, bottom), site)};
}

// kSpread for both 128-bit lanes: each lane spreads its own sixteen pixels, lane 0 giving bytes
// 0 to 47 of the output, lane 1 bytes 48 to 95.
struct Spread32 {
    __m256i v[3][3];
};

ZKR_AVX2 inline Spread32 LoadSpread32()
{
    Spread32 s;
    for (int k = 0; k < 3; ++k)
        for (int p = 0; p < 3; ++p)
            s.v[k][p] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kSpread[k][p])));
    return s;
}

// Thirty-two pixels of three planes (first, middle, last byte of each pixel) stored as 96 bytes.
ZKR_AVX2 inline void StoreInterleaved32(const Spread32& spread, __m256i first, __m256i middle, __m256i last,
                                        uint8_t* out)
{
    __m256i v[3];
    for (int k = 0; k < 3; ++k)
        v[k] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(first, spread.v[k][0]),
                                               _mm256_shuffle_epi8(middle, spread.v[k][1])),
                               _mm256_shuffle_epi8(last, spread.v[k][2]));
    // v[k] holds output vector k of the first sixteen pixels (low lane) and of the next sixteen.
    __m256i* o = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(o, _mm256_permute2x128_si256(v[0], v[1], 0x20));
    _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(v[2], v[0], 0x30));
    _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(v[1], v[2], 0x31));
}

// Columns [x0, x1) (x0 even) as three-byte pixels, 32 columns per step; as
// BilinearRow8Interleaved otherwise.
ZKR_AVX2 inline uint32_t BilinearRow8InterleavedAvx2(const uint8_t* up, const uint8_t* cur,
                                                                             const uint8_t* dn, uint32_t x0,
                                                                             uint32_t x1, uint32_t siteParity,
                                                                             bool ownFirst, uint8_t* out)
{
    const __m256i site = siteParity ? _mm256_set1_epi16(int16_t(0xFF00)) : _mm256_set1_epi16(0x00FF);
    const Spread32 spread = LoadSpread32();
    uint32_t x = x0;
    for (; x + 32 <= x1; x += 32) {
        const Planes32 p = BilinearColumns32(up, cur, dn, x, site);
        const __m256i a = ownFirst ? p.own : p.other;
        const __m256i c = ownFirst ? p.other : p.own;
        StoreInterleaved32(spread, a, p.green, c, out + size_t(x) * 3);
    }
    return x;
}

#undef ZKR_AVX2

inline bool HasAvx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

inline bool HasSsse3()
{
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    return ssse3;
}

} // namespace zkr::imagefile
#endif
