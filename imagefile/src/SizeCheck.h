// Image sizes in 64 bits: the byte count of width x height pixels, or nothing when it does not
// fit the address space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace zkr::imagefile {

inline std::optional<size_t> ImageBytes(uint64_t width, uint64_t height, uint64_t bytesPerPixel)
{
    uint64_t pixels = 0, bytes = 0;
    if (__builtin_mul_overflow(width, height, &pixels) || __builtin_mul_overflow(pixels, bytesPerPixel, &bytes))
        return std::nullopt;
    if (bytes > uint64_t(std::numeric_limits<ptrdiff_t>::max()))
        return std::nullopt;
    return size_t(bytes);
}

} // namespace zkr::imagefile
