// Drawing into surfaces: fills, copies, clipped lines, cairo text and the row-wise stretch.
#include "zkr/window/surface.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstring>

namespace zkr::window {

// Draws into one row-major array of 32-bit 0x00RRGGBB pixels held by the surface. The drawing
// calls clip to the surface before they write, so callers may pass coordinates outside it. Text is
// painted by cairo straight into the same array, and StretchRows only works out which source
// pixels are wanted, leaving their colours to the sampler. Nothing here locks: whoever shares a
// surface between threads has to serialise its use.
void Surface::Resize(int32_t width, int32_t height, uint32_t fill)
{
    // The new pixels are made before anything changes, so a size that cannot be had (out of
    // memory) leaves the surface as it was.
    width = std::max(width, 0);
    height = std::max(height, 0);
    std::vector<uint32_t> pixels(size_t(width) * size_t(height), fill);
    m_pixels.swap(pixels);
    m_width = width;
    m_height = height;
}

uint32_t Surface::Pixel(int32_t x, int32_t y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    return Row(y)[x] & 0x00FFFFFFu;
}

void Surface::Fill(uint32_t pixel) { std::fill(m_pixels.begin(), m_pixels.end(), pixel); }

void Surface::FillRect(Rect rect, uint32_t pixel)
{
    rect.left = std::max(rect.left, 0);
    rect.top = std::max(rect.top, 0);
    rect.right = std::min(rect.right, m_width);
    rect.bottom = std::min(rect.bottom, m_height);
    // A rectangle wholly to the right keeps left above right: left 50 on a surface 40 wide ends
    // with right 40. Raising the end to left makes that an empty fill instead of a backward range.
    for (int32_t y = rect.top; y < rect.bottom; ++y)
        std::fill(Row(y) + rect.left, Row(y) + std::max(rect.left, rect.right), pixel);
}

void Surface::CopyFrom(const Surface& source, int32_t x, int32_t y)
{
    const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    // The sums are 64-bit so that a large offset cannot overflow before clipping. With x = -3 and
    // a source 10 wide, x0 is 0 and x1 is 7, and copying starts at source column 3. As memcpy is
    // used, the source must be another surface.
    const int32_t x1 = std::min<int64_t>(int64_t(x) + source.Width(), m_width);
    const int32_t y1 = std::min<int64_t>(int64_t(y) + source.Height(), m_height);
    if (x1 <= x0)
        return;
    for (int32_t row = y0; row < y1; ++row)
        std::memcpy(Row(row) + x0, source.Row(row - y) + (x0 - x), size_t(x1 - x0) * 4);
}

namespace {

// Liang-Barsky: cuts the segment to the box [0, w-1] x [0, h-1]; false when nothing is left.
bool ClipSegment(double& x0, double& y0, double& x1, double& y1, double w, double h)
{
    // The part kept runs from t0 to t1 along the segment; p and q hold one entry for each edge:
    // left, right, top, bottom. From (-5, 2) to (5, 2) in a 10 by 10 box, the left edge gives t =
    // -5 / -10 = 0.5, so t0 is 0.5 and the new start is x = 0.
    double t0 = 0.0, t1 = 1.0;
    const double dx = x1 - x0, dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0, w - 1 - x0, y0, h - 1 - y0};
    for (int i = 0; i < 4; ++i) {
        // Parallel to this edge: the segment is either wholly outside it or not cut by it, and
        // dividing by 0 is avoided.
        if (p[i] == 0.0) {
            if (q[i] < 0.0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0.0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return false;
    }
    const double ox = x0, oy = y0;
    x0 = ox + t0 * dx;
    y0 = oy + t0 * dy;
    x1 = ox + t1 * dx;
    y1 = oy + t1 * dy;
    return true;
}

// Six pixels drawn, four left out. A horizontal line from x = -13 clipped to x = 0 begins at step
// 13; 13 % 10 is 3, so it starts inside a dash.
constexpr int64_t kDashOn = 6;
constexpr int64_t kDashPeriod = 10;

} // namespace

void Surface::DrawLine(int32_t ax, int32_t ay, int32_t bx, int32_t by, uint32_t pixel, LineStyle style)
{
    if (m_width == 0 || m_height == 0)
        return;
    double x0 = ax, y0 = ay, x1 = bx, y1 = by;
    if (!ClipSegment(x0, y0, x1, y1, m_width, m_height))
        return;
    int64_t x = std::lround(x0), y = std::lround(y0);
    const int64_t ex = std::lround(x1), ey = std::lround(y1);
    // The dash phase counts from the unclipped start, so a clipped line keeps its pattern.
    int64_t step = std::max(std::llabs(x - ax), std::llabs(y - ay));
    const int64_t dx = std::llabs(ex - x), dy = -std::llabs(ey - y);
    const int64_t sx = x < ex ? 1 : -1, sy = y < ey ? 1 : -1;
    int64_t error = dx + dy;
    for (;;) {
        if ((style == LineStyle::kSolid || step % kDashPeriod < kDashOn) && x >= 0 && y >= 0 && x < m_width &&
            y < m_height)
            Row(int32_t(y))[x] = pixel;
        if (x == ex && y == ey)
            break;
        // Taken once so that both tests see the same error; when both hold the step is diagonal.
        // From (0, 0) to (2, 1) the error starts at 1, both tests pass and (1, 1) follows, then
        // only x moves, to (2, 1). Both end points are drawn.
        const int64_t twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            x += sx;
        }
        if (twice <= dx) {
            error += dx;
            y += sy;
        }
        ++step;
    }
}

// Fewer than two points draw nothing, and the dash pattern starts afresh at each point.
void Surface::DrawPolyline(const std::vector<Point>& points, uint32_t pixel, LineStyle style)
{
    for (size_t i = 1; i < points.size(); ++i)
        DrawLine(points[i - 1].x, points[i - 1].y, points[i].x, points[i].y, pixel, style);
}

// The point (x, y) is the top left of the text, not its baseline. The result is the advance in
// whole pixels, which RenderMenu uses to measure; an empty surface returns 0 without measuring.
int32_t Surface::DrawText(int32_t x, int32_t y, const std::string& text, uint32_t pixel, const Font& font)
{
    if (text.empty() || m_width == 0 || m_height == 0)
        return 0;
    cairo_surface_t* target = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(m_pixels.data()), CAIRO_FORMAT_RGB24, m_width, m_height, Stride());
    cairo_t* cr = cairo_create(target);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_FULL);
    cairo_set_font_options(cr, options);
    cairo_select_font_face(cr, font.family.c_str(), CAIRO_FONT_SLANT_NORMAL,
                           font.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    const double height = std::clamp(font.height, 1, 1000);
    // A face's average character is about half its height wide; a width asks for a stretch.
    const double width = font.width > 0 ? std::min(font.width, 1000) * 2.0 : height;
    cairo_matrix_t matrix;
    cairo_matrix_init_scale(&matrix, width, height);
    cairo_set_font_matrix(cr, &matrix);
    cairo_font_extents_t fontExtents;
    cairo_font_extents(cr, &fontExtents);
    cairo_text_extents_t textExtents;
    cairo_text_extents(cr, text.c_str(), &textExtents);
    cairo_set_source_rgb(cr, ((pixel >> 16) & 0xFF) / 255.0, ((pixel >> 8) & 0xFF) / 255.0, (pixel & 0xFF) / 255.0);
    cairo_move_to(cr, x, y + std::ceil(fontExtents.ascent));
    cairo_show_text(cr, text.c_str());
    cairo_destroy(cr);
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
    cairo_font_options_destroy(options);
    // cairo sets the unused byte of the pixels it paints; keep it 0 throughout.
    const int32_t right = std::min<int64_t>(m_width, int64_t(x) + int64_t(textExtents.x_advance) + 2 * int64_t(height));
    const int32_t bottom = std::min<int64_t>(m_height, int64_t(y) + 2 * int64_t(height));
    for (int32_t row = std::max(y, 0); row < bottom; ++row)
        for (int32_t col = std::max(x - int32_t(height), 0); col < right; ++col)
            Row(row)[col] &= 0x00FFFFFFu;
    return int32_t(textExtents.x_advance);
}

void StretchRows(Surface& target, Rect destination, Rect source, const RowSampler& sampler)
{
    const int64_t dstW = destination.Width(), dstH = destination.Height();
    const int64_t srcW = source.Width(), srcH = source.Height();
    if (dstW <= 0 || dstH <= 0 || srcW <= 0 || srcH <= 0)
        return;
    const int32_t x0 = std::max<int32_t>(destination.left, 0);
    const int32_t x1 = std::min<int32_t>(destination.right, target.Width());
    const int32_t y0 = std::max<int32_t>(destination.top, 0);
    const int32_t y1 = std::min<int32_t>(destination.bottom, target.Height());
    if (x1 <= x0 || y1 <= y0)
        return;
    std::vector<uint32_t> columns(size_t(x1 - x0));
    // Counted from the unclipped left edge, so clipping does not shift the picture. Shrinking 100
    // source columns from 10 on to 50, target column 49 reads 10 + 49 * 100 / 50 = 108. The source
    // rectangle is not clipped, so it must lie within what the sampler can read.
    for (int32_t X = x0; X < x1; ++X)
        columns[size_t(X - x0)] = uint32_t(source.left + (int64_t(X - destination.left) * srcW) / dstW);
    for (int32_t Y = y0; Y < y1; ++Y) {
        const uint32_t row = uint32_t(source.top + (int64_t(Y - destination.top) * srcH) / dstH);
        sampler(row, columns.data(), uint32_t(columns.size()), target.Row(Y) + x0);
    }
}

} // namespace zkr::window
