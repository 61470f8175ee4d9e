// The image pattern of the emulated cameras and its check.
#include <algorithm>

#include "zkr/emu/usb_camera.h"

namespace zkr::emu {
namespace {

// Tries every candidate in turn, so the cost grows with the modulus. For 13 and 256 it finds 197,
// since 13 * 197 = 2561 = 10 * 256 + 1. Falls back to 1 when no candidate fits, as with modulus 1.
uint32_t ModularInverse(uint32_t a, uint32_t modulus)
{
    for (uint32_t i = 1; i < modulus; ++i)
        if ((uint64_t(a) * i) % modulus == 1)
            return i;
    return 1;
}

} // namespace

uint32_t PatternValue(uint32_t x, uint32_t y, uint64_t frame, uint32_t mask)
{
    const uint64_t period = uint64_t(mask) + 1;
    return uint32_t((x + 7ull * y + 13ull * (frame % period)) % period);
}

int64_t CheckPattern(const uint8_t* image, uint32_t width, uint32_t height, uint32_t bytesPerPixel,
                     uint32_t mask, uint32_t skipTail)
{
    if (!image || width == 0 || height == 0 || (bytesPerPixel != 1 && bytesPerPixel != 2))
        return -1;
    const uint32_t period = mask + 1;
    const auto pixel = [&](uint64_t i) -> uint32_t {
        return bytesPerPixel == 1 ? image[i] : uint32_t(image[2 * i]) | uint32_t(image[2 * i + 1]) << 8;
    };
    const uint32_t first = pixel(0);
    // Pixel (0, 0) holds 13n modulo the period, so multiplying by the inverse of 13 gives n back.
    // With mask 255, frame 5 stores 65, and 65 * 197 = 12805 leaves 5.
    const uint64_t frame = (uint64_t(first) * ModularInverse(13 % period, period)) % period;
    // Clamped so that a skipTail beyond the image size gives 0 instead of wrapping around.
    const uint64_t checked = uint64_t(width) * height * bytesPerPixel - std::min<uint64_t>(skipTail, uint64_t(width) * height * bytesPerPixel);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint64_t i = uint64_t(y) * width + x;
            if ((i + 1) * bytesPerPixel > checked)
                return int64_t(frame);
            if (pixel(i) != PatternValue(x, y, frame, mask))
                return -1;
        }
    }
    return int64_t(frame);
}

} // namespace zkr::emu
