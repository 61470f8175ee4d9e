// Frames the recorder tests hand to recordings, made the same way by the test programs and by the
// child programs they start, so a file a child wrote can be checked frame by frame.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testframes {

// A frame that moves by two pixels per frame, smooth enough to code well: a frame out of place
// or another frame's content shows as a collapse of the PSNR.
inline std::vector<uint8_t> MovingFrame(uint32_t bpp, uint32_t w, uint32_t h, uint32_t k)
{
    std::vector<uint8_t> frame(size_t(bpp) * w * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const double u = (double(x) + 2.0 * k) / 11.0, v = (double(y) - k) / 9.0;
            const double value[3] = {128 + 100 * std::sin(u) * std::cos(v), 128 + 90 * std::cos(u + v),
                                     128 + 80 * std::sin(v - 0.5 * u)};
            uint8_t* p = &frame[(size_t(y) * w + x) * bpp];
            if (bpp == 2) {
                const uint16_t s = uint16_t(value[0] * 256);
                p[0] = uint8_t(s);
                p[1] = uint8_t(s >> 8);
            } else {
                for (uint32_t c = 0; c < std::min(bpp, 3u); ++c)
                    p[c] = uint8_t(value[c]);
                if (bpp == 4)
                    p[3] = uint8_t(k);
            }
        }
    return frame;
}

// Bytes that do not compress: frames of them make files grow fast.
inline std::vector<uint8_t> Noise(size_t bytes, uint32_t seed = 1)
{
    std::vector<uint8_t> noise(bytes);
    for (uint8_t& b : noise)
        b = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    return noise;
}

} // namespace testframes
