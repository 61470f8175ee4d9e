// Test pictures for the benchmarks: a synthetic full-colour scene with smooth areas and sharp
// edges, its Bayer mosaic, and the PSNR of a demosaiced result against the scene.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace bench {

// Red-green-blue, packed rows.
inline std::vector<uint8_t> MakeScene(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    struct Disc { float x, y, r; uint8_t c[3]; };
    std::vector<Disc> discs(60);
    for (Disc& d : discs) {
        d.x = float(next() % width);
        d.y = float(next() % height);
        d.r = float(10 + next() % (width / 8 + 1));
        for (uint8_t& c : d.c)
            c = uint8_t(next() % 256);
    }
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            p[0] = uint8_t(40 + 150 * x / width);
            p[1] = uint8_t(60 + 120 * y / height);
            p[2] = uint8_t(180 - 120 * (x + y) / (width + height));
            for (const Disc& d : discs) {
                const float dx = float(x) - d.x, dy = float(y) - d.y;
                if (dx * dx + dy * dy < d.r * d.r) {
                    p[0] = d.c[0];
                    p[1] = d.c[1];
                    p[2] = d.c[2];
                }
            }
            // Stripes of a period of 9 pixels in one band, so edges run in every direction.
            if (y > height / 3 && y < height / 2 && ((x + y) / 9) % 2 == 0) {
                p[0] = uint8_t(p[0] / 3);
                p[1] = uint8_t(p[1] / 3);
                p[2] = uint8_t(p[2] / 3);
            }
        }
    return rgb;
}

// Mosaic of phase RGGB: red at (even, even), blue at (odd, odd).
inline std::vector<uint8_t> MosaicRggb(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> raw(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const int colour = (y & 1) == 0 ? ((x & 1) == 0 ? 0 : 1) : ((x & 1) == 0 ? 1 : 2);
            raw[size_t(y) * width + x] = rgb[(size_t(y) * width + x) * 3 + colour];
        }
    return raw;
}

// PSNR in dB over the pixels at least `margin` from the edge; `bgr` swaps the result's order.
inline double Psnr(const std::vector<uint8_t>& truthRgb, const uint8_t* result, uint32_t width, uint32_t height,
                   uint32_t margin, bool bgr)
{
    double sum = 0;
    size_t n = 0;
    for (uint32_t y = margin; y < height - margin; ++y)
        for (uint32_t x = margin; x < width - margin; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = (size_t(y) * width + x) * 3;
                const double d = double(truthRgb[i + c]) - double(result[i + (bgr ? 2 - c : c)]);
                sum += d * d;
                ++n;
            }
    const double mse = sum / double(n);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace bench
