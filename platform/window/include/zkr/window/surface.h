// An in-memory picture of 32-bit pixels (bytes blue, green, red, unused; as a uint32_t
// 0x00RRGGBB) and what is drawn into it: nearest-neighbour stretches, one-pixel solid and dashed
// lines, and text. Window contents, memory bitmaps and menus are all such surfaces.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ZKR_Export.h"

namespace zkr::window {

struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    // Taken in 64 bits, so no pair of coordinates overflows; an extent beyond 32 bits saturates.
    int32_t Width() const { return Saturated(int64_t(right) - left); }
    int32_t Height() const { return Saturated(int64_t(bottom) - top); }
    // Whether both extents fit 32 bits (a window can take only such a rectangle).
    bool Representable() const
    {
        return Fits(int64_t(right) - left) && Fits(int64_t(bottom) - top);
    }
    bool operator==(const Rect&) const = default;

private:
    static bool Fits(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }
    static int32_t Saturated(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
};

struct Point {
    int32_t x = 0;
    int32_t y = 0;
};

// A colour given as 0x00BBGGRR (red in the low byte) as a surface pixel.
constexpr uint32_t PixelFromColorref(uint32_t colorref)
{
    return ((colorref & 0xFFu) << 16) | (colorref & 0xFF00u) | ((colorref >> 16) & 0xFFu);
}

// A text face: pixel height, average character width (0: the face's own) and weight.
struct Font {
    std::string family = "DejaVu Sans";
    int32_t height = 13;
    int32_t width = 0;
    bool bold = false;
};

enum class LineStyle { kSolid, kDashed };

class ZKR_API Surface {
public:
    Surface() = default;
    Surface(int32_t width, int32_t height, uint32_t fill = 0) { Resize(width, height, fill); }

    // Sizes below 0 count as 0. Contents are lost.
    void Resize(int32_t width, int32_t height, uint32_t fill = 0);
    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    // Bytes from one row to the next.
    int32_t Stride() const { return m_width * 4; }
    uint32_t* Row(int32_t y) { return m_pixels.data() + size_t(y) * size_t(m_width); }
    const uint32_t* Row(int32_t y) const { return m_pixels.data() + size_t(y) * size_t(m_width); }
    uint32_t* Data() { return m_pixels.data(); }
    const uint32_t* Data() const { return m_pixels.data(); }
    // Outside the surface: 0.
    uint32_t Pixel(int32_t x, int32_t y) const;

    void Fill(uint32_t pixel);
    void FillRect(Rect rect, uint32_t pixel);
    // Copies `source` with its top-left corner at (x, y), clipped to both surfaces.
    void CopyFrom(const Surface& source, int32_t x, int32_t y);

    // A one-pixel line from (x0, y0) to (x1, y1), both ends drawn, clipped to the surface (so far
    // away end points cost no more than the visible part).
    void DrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t pixel, LineStyle style = LineStyle::kSolid);
    void DrawPolyline(const std::vector<Point>& points, uint32_t pixel, LineStyle style = LineStyle::kSolid);
    // Text with its top-left corner at (x, y), drawn without a background and without
    // smoothing (every drawn pixel has exactly `pixel`). Returns the width in pixels.
    int32_t DrawText(int32_t x, int32_t y, const std::string& text, uint32_t pixel, const Font& font);

private:
    int32_t m_width = 0;
    int32_t m_height = 0;
    std::vector<uint32_t> m_pixels;
};

// Fills one destination row: out[i] is the source pixel at column columns[i] of source row
// `row` (rows and columns count from the top-left of the source).
using RowSampler = std::function<void(uint32_t row, const uint32_t* columns, uint32_t count, uint32_t* out)>;

// Nearest-neighbour stretch of the source rectangle onto the destination rectangle of `target`:
// destination pixel (X, Y) shows source (src.left + X*srcW/dstW, src.top + Y*srcH/dstH). Only
// the destination pixels are computed, so the cost follows the destination size, whatever the
// source size. Parts of the destination outside `target` are skipped.
ZKR_API void StretchRows(Surface& target, Rect destination, Rect source, const RowSampler& sampler);

} // namespace zkr::window
