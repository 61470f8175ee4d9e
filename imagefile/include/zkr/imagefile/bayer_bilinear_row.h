// The bilinear Bayer interpolation of a row, shared by the image-file writer's demosaic and the
// SDK's frame conversion (each library compiles its own copy): planes per chunk of columns for
// callers that map values, interleaved pixels straight from the row for those that do not.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zkr/imagefile/bayer_bilinear_scalar.h"
#include "zkr/imagefile/bayer_bilinear_simd.h"

namespace zkr::imagefile {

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
        uint32_t done = even;
        if (HasAvx2())
            done = BilinearRow8InterleavedAvx2(rows.up, rows.cur, rows.dn, done, x1, rows.siteParity, ownFirst, out);
        done = BilinearRow8Interleaved(rows.up, rows.cur, rows.dn, done, x1, rows.siteParity, ownFirst, out);
        scalar(done, x1);
        return;
    }
#endif
    scalar(x0, x1);
}

} // namespace zkr::imagefile
