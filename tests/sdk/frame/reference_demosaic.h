// The bilinear demosaic written out pixel by pixel from its rules, as the reference the SDK's
// demosaics are compared with.
#pragma once

#include <cstdint>
#include <vector>

namespace reference {

// 0 red, 1 green, 2 blue at (x, y) of each phase code.
inline int ColourAt(int filter, uint32_t x, uint32_t y)
{
    static const int cells[4][2][2] = {{{0, 1}, {1, 2}}, {{1, 2}, {0, 1}}, {{1, 0}, {2, 1}}, {{2, 1}, {1, 0}}};
    return cells[filter][y & 1][x & 1];
}

// Red, green, blue of inner pixel (x, y).
template <typename T>
void InnerPixel(const T* m, uint32_t w, int filter, uint32_t x, uint32_t y, uint32_t rgb[3])
{
    auto at = [&](uint32_t i, uint32_t j) { return uint32_t(m[size_t(j) * w + i]); };
    const uint32_t c = at(x, y);
    const uint32_t cross = (at(x, y - 1) + at(x, y + 1) + at(x - 1, y) + at(x + 1, y) + 2) >> 2;
    const uint32_t diag = (at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) + at(x + 1, y + 1) + 2) >> 2;
    const uint32_t across = (at(x - 1, y) + at(x + 1, y) + 1) >> 1;
    const uint32_t along = (at(x, y - 1) + at(x, y + 1) + 1) >> 1;
    const int own = ColourAt(filter, x, y);
    if (own == 0) {
        rgb[0] = c, rgb[1] = cross, rgb[2] = diag;
    } else if (own == 2) {
        rgb[2] = c, rgb[1] = cross, rgb[0] = diag;
    } else if (ColourAt(filter, x + 1, y) == 0) { // green in a row that holds red
        rgb[1] = c, rgb[0] = across, rgb[2] = along;
    } else {
        rgb[1] = c, rgb[2] = across, rgb[0] = along;
    }
}

// BGR8 through the tables; border pixels repeat the nearest inner pixel.
inline std::vector<uint8_t> Bgr8(const std::vector<uint8_t>& m, uint32_t w, uint32_t h, int filter,
                                 const uint8_t* lutR, const uint8_t* lutG, const uint8_t* lutB)
{
    std::vector<uint8_t> out(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t ix = x < 1 ? 1 : (x > w - 2 ? w - 2 : x);
            const uint32_t iy = y < 1 ? 1 : (y > h - 2 ? h - 2 : y);
            uint32_t rgb[3];
            InnerPixel(m.data(), w, filter, ix, iy, rgb);
            uint8_t* p = &out[(size_t(y) * w + x) * 3];
            p[0] = lutB[rgb[2]];
            p[1] = lutG[rgb[1]];
            p[2] = lutR[rgb[0]];
        }
    return out;
}

// Three 16-bit samples blue, green, red; the one-pixel border 0.
inline std::vector<uint16_t> Bgr16(const std::vector<uint16_t>& m, uint32_t w, uint32_t h, int filter)
{
    std::vector<uint16_t> out(size_t(w) * h * 3, 0);
    for (uint32_t y = 1; y + 1 < h; ++y)
        for (uint32_t x = 1; x + 1 < w; ++x) {
            uint32_t rgb[3];
            InnerPixel(m.data(), w, filter, x, y, rgb);
            uint16_t* p = &out[(size_t(y) * w + x) * 3];
            p[0] = uint16_t(rgb[2]);
            p[1] = uint16_t(rgb[1]);
            p[2] = uint16_t(rgb[0]);
        }
    return out;
}

} // namespace reference
