// The display's frame path: accepting frames, painting (pixel formats, fit and zoom geometry,
// the stretch into the memory bitmap, overlays, the copy into the window), the nearest-neighbour
// demosaic and the colour tables. A paint computes only the pixels the window shows, straight
// from the kept frame, so its cost follows the window size, not the frame size.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <sys/time.h>

#include "display/Display.h"
#include "frame/DeepSamples.h"
#include "zkr/os/debug_sink.h"

namespace win = zkr::window;

namespace {

// The order matters: DrawProfiles takes kinds up to kBayer16 as one sample per pixel, so a new
// single-sample kind belongs before kRgb.
enum Kind : uint32_t { kGrey8, kGrey16, kBayer8, kBayer16, kRgb, kBgr, kRgba, kBgra };

// `bytes` is per pixel, `shift` is the right shift that brings a full-depth sample to 8 bits, and
// `filter` is the Bayer phase that Pick expects.
struct Format {
    uint32_t kind, bytes, shift, filter;
};

// The one list of drawable formats, used both to accept a frame and to paint it. Deep samples take
// two bytes each, and the shift is depth minus 8: a 12-bit 4095 >> 4 gives 255. On false `format`
// is left untouched, which is why callers zero it first.
bool Describe(uint32_t pixType, Format* format)
{
    switch (pixType) {
    case PIX_MONO8: *format = {kGrey8, 1, 0, 0}; return true;
    case PIX_MONO10: *format = {kGrey16, 2, 2, 0}; return true;
    case PIX_MONO12: *format = {kGrey16, 2, 4, 0}; return true;
    case PIX_MONO14: *format = {kGrey16, 2, 6, 0}; return true;
    case PIX_MONO16: *format = {kGrey16, 2, 8, 0}; return true;
    case PIX_BAYGR8: *format = {kBayer8, 1, 0, BAYER_GR}; return true;
    case PIX_BAYRG8: *format = {kBayer8, 1, 0, BAYER_RG}; return true;
    case PIX_BAYGB8: *format = {kBayer8, 1, 0, BAYER_GB}; return true;
    case PIX_BAYBG8: *format = {kBayer8, 1, 0, BAYER_BG}; return true;
    case PIX_BAYGR10: *format = {kBayer16, 2, 2, BAYER_GR}; return true;
    case PIX_BAYRG10: *format = {kBayer16, 2, 2, BAYER_RG}; return true;
    case PIX_BAYGB10: *format = {kBayer16, 2, 2, BAYER_GB}; return true;
    case PIX_BAYBG10: *format = {kBayer16, 2, 2, BAYER_BG}; return true;
    case PIX_BAYGR12: *format = {kBayer16, 2, 4, BAYER_GR}; return true;
    case PIX_BAYRG12: *format = {kBayer16, 2, 4, BAYER_RG}; return true;
    case PIX_BAYGB12: *format = {kBayer16, 2, 4, BAYER_GB}; return true;
    case PIX_BAYBG12: *format = {kBayer16, 2, 4, BAYER_BG}; return true;
    case PIX_RGB8: *format = {kRgb, 3, 0, 0}; return true;
    case PIX_BGR8: *format = {kBgr, 3, 0, 0}; return true;
    case PIX_RGBA8: *format = {kRgba, 4, 0, 0}; return true;
    case PIX_BGRA8: *format = {kBgra, 4, 0, 0}; return true;
    default: return false;
    }
}

// The colour (0 red, 1 green, 2 blue) of mosaic sample (x, y) for each phase code.
constexpr uint8_t kMosaic[4][2][2] = {
    {{0, 1}, {1, 2}}, // BAYER_RG
    {{1, 2}, {0, 1}}, // BAYER_GB
    {{1, 0}, {2, 1}}, // BAYER_GR
    {{2, 1}, {1, 0}}, // BAYER_BG
};

// The three samples (red, green, blue positions) the nearest-neighbour rule takes for the 2 x 2
// block whose top-left sample is (x, y).
struct BlockPick {
    uint32_t rx, ry, gx, gy, bx, by;
};
// Works for a block at any position, since the colour depends only on the parity of x and y. The
// caller must keep x + 1 and y + 1 inside the frame.
inline BlockPick Pick(uint32_t x, uint32_t y, uint32_t filter)
{
    BlockPick p{};
    for (uint32_t dy = 0; dy < 2; ++dy)
        for (uint32_t dx = 0; dx < 2; ++dx) {
            const uint8_t colour = kMosaic[filter & 3][(y + dy) & 1][(x + dx) & 1];
            if (colour == 0)
                p.rx = x + dx, p.ry = y + dy;
            else if (colour == 2)
                p.bx = x + dx, p.by = y + dy;
        }
    // Of the block's two greens the one in the right-hand column is taken: diagonally below when
    // the corner itself is green, else beside the corner. For BAYER_RG, block (0, 0) gives red (0,
    // 0), green (1, 0), blue (1, 1); block (1, 0) gives red (2, 0), green (2, 1), blue (1, 1).
    const bool greenFirst = kMosaic[filter & 3][y & 1][x & 1] == 1;
    p.gx = x + 1;
    p.gy = greenFirst ? y + 1 : y;
    return p;
}


// Converting NaN or an out-of-range double to an integer is undefined, so NaN becomes 0 and the
// rest is limited. With a limit of 1e9, the sum or difference of two results still fits in 32
// bits.
int32_t ToInt(double value)
{
    if (std::isnan(value))
        return 0;
    return int32_t(std::clamp(std::trunc(value), -1.0e9, 1.0e9));
}

// Maps 0..255 onto 10..110, the two guide lines of DrawProfiles: 0 gives 10, 128 gives 60, 255
// gives 110.
int32_t Plot(uint32_t value) { return int32_t(std::trunc(value / 2.55 + 10.0)); }

// A row profile in memory-bitmap pixels: one value per image column, merged onto dw columns.
template <class Value>
std::vector<win::Point> RowCurve(int64_t dw, int64_t dh, uint32_t w, Value value)
{
    std::vector<win::Point> points;
    // When the picture is wider than the frame, each column gets one point and the polyline
    // bridges the gaps: with dw 800 and w 200, column 3 sits at x 12.
    if (dw > int64_t(w)) {
        points.resize(w);
        for (uint32_t i = 0; i < w; ++i)
            points[i] = {int32_t(dw * i / w), Plot(value(i))};
    } else {
        // Otherwise several columns share a point and the highest value wins, so a single bright
        // column is not averaged away. With dw 500 and w 1000, columns 6 and 7 both go to point 3.
        points.resize(size_t(std::max<int64_t>(dw, 0)));
        for (size_t k = 0; k < points.size(); ++k)
            points[k] = {int32_t(k), 0};
        // As dw is at most w here, every point receives at least one column, and the starting 0
        // never survives because Plot gives 10 or more.
        for (uint32_t i = 0; i < w && !points.empty(); ++i) {
            win::Point& p = points[size_t(dw * i / w)];
            p.y = std::max(p.y, Plot(value(i)));
        }
    }
    // Heights so far count up from the bottom edge, while bitmap rows count down from the top:
    // with dh 600, height 110 becomes row 489.
    for (win::Point& p : points)
        p.y = int32_t(dh - 1 - p.y);
    return points;
}

// A column profile: one value per image row, merged onto dh rows.
template <class Value>
std::vector<win::Point> ColumnCurve(int64_t dh, uint32_t h, Value value)
{
    std::vector<win::Point> points;
    // The same two cases as RowCurve with the axes exchanged: the value is now x, growing from the
    // left edge, so no flip is needed. Row numbers are lowered by one, which puts the first point
    // at y -1.
    if (dh > int64_t(h)) {
        points.resize(h);
        for (uint32_t j = 0; j < h; ++j)
            points[j] = {Plot(value(j)), int32_t(dh * j / h - 1)};
    } else {
        points.resize(size_t(std::max<int64_t>(dh, 0)));
        for (size_t k = 0; k < points.size(); ++k)
            points[k] = {0, int32_t(k) - 1};
        for (uint32_t j = 0; j < h && !points.empty(); ++j) {
            win::Point& p = points[size_t(dh * j / h)];
            p.x = std::max(p.x, Plot(value(j)));
        }
    }
    return points;
}

// The constants are written as 0x00BBGGRR, so 0x0000FF is red and 0x00AAFF is orange;
// PixelFromColorref turns them into the pixel form that the surface draws with.
const uint32_t kPenGuide = win::PixelFromColorref(0xC08019);
const uint32_t kPenCross = win::PixelFromColorref(0x0080FF);
const uint32_t kPenMono = win::PixelFromColorref(0x40FF00);
const uint32_t kPenRed = win::PixelFromColorref(0x0000FF);
const uint32_t kPenGreen = win::PixelFromColorref(0x00FF00);
const uint32_t kPenBlue = win::PixelFromColorref(0xFF0000);
const uint32_t kOrange = win::PixelFromColorref(0x00AAFF);

} // namespace

std::string Display::FormatTimeStamp(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    // The milliseconds follow a colon and are padded to three digits, so 7 ends the text as
    // ":007". Unusual values that print longer than the buffer are cut by snprintf.
    char text[64];
    std::snprintf(text, sizeof text, "%4d-%02d-%02d %02d:%02d:%02d:%03d", year, month, day, hour, minute, second,
                  millisecond);
    return text;
}

// `output` needs width x height x 3 bytes, without row padding, in blue, green, red order. The
// result is 0 also when a null buffer or a size below 2 x 2 leaves the output untouched.
int Display::DemosaicNearest8(const uint8_t* mosaic, uint8_t* output, uint32_t width, uint32_t height,
                              uint32_t filter, const uint8_t* red, const uint8_t* green, const uint8_t* blue)
{
    if (!mosaic || !output || width < 2 || height < 2)
        return 0;
    const size_t w = width;
    for (uint32_t y = 0; y + 1 < height; ++y)
        for (uint32_t x = 0; x + 1 < width; ++x) {
            // Each pixel is the top-left corner of its own block, so blocks overlap. The last row
            // and column cannot start a block, which is why both loops stop one short.
            const BlockPick p = Pick(x, y, filter);
            uint8_t* out = output + (size_t(y) * w + x) * 3;
            out[0] = blue[mosaic[size_t(p.by) * w + p.bx]];
            out[1] = green[mosaic[size_t(p.gy) * w + p.gx]];
            out[2] = red[mosaic[size_t(p.ry) * w + p.rx]];
        }
    // The last row repeats the one above. The loop after it covers every row including this one,
    // so it also fills the bottom-right corner.
    std::memcpy(output + size_t(height - 1) * w * 3, output + size_t(height - 2) * w * 3, w * 3);
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(output + (size_t(y) * w + w - 1) * 3, output + (size_t(y) * w + w - 2) * 3, 3);
    return 0;
}

void Display::SetColorGain(float red, float green, float blue)
{
    // A paint reads the tables under the same lock, so it never sees half of a new set. Nothing is
    // repainted here; the gains show from the next paint on.
    std::lock_guard lock(m_lock);
    m_dGainRed = red;
    m_dGainGreen = green;
    m_dGainBlue = blue;
    const auto entry = [](int i, double gain) {
        const double value = std::trunc(i * gain);
        // With gain 1.5, entry 100 becomes 150, and entry 200 would be 300 and is held at 255. A
        // negative gain gives 0. NaN, which an infinite gain yields at entry 0, has to be caught
        // before the cast.
        return uint8_t(std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 255.0));
    };
    for (int i = 0; i < 256; ++i) {
        m_LutRed[i] = entry(i, m_dGainRed);
        m_LutGreen[i] = entry(i, m_dGainGreen);
        m_LutBlue[i] = entry(i, m_dGainBlue);
    }
}

namespace {

// Whether the frame holds what its format and sizes say, before any of its bytes is read: the
// bytes a paint reads (width x height x the format's bytes, in 64 bits) in `bytes`.
RESULT_CODE CheckFrame(const FrameInfo& frame, uint64_t* bytes)
{
    Format format{};
    if (!Describe(frame.PixType, &format))
        return RESULT_NOT_SUPPORTED;
    const uint64_t needed = uint64_t(frame.Width) * frame.Height * format.bytes;
    // A Bayer pixel is built from a 2 x 2 block, and painting limits the corner to Width - 2 and
    // Height - 2; in unsigned arithmetic a size of 1 would wrap there to a huge index.
    const bool bayer = format.kind == kBayer8 || format.kind == kBayer16;
    if (frame.Width == 0 || frame.Height == 0 || uint64_t(frame.Size) < needed ||
        (bayer && (frame.Width < 2 || frame.Height < 2)))
        return RESULT_INVALID_PARAMETER;
    *bytes = needed;
    return RESULT_OK;
}

} // namespace

RESULT_CODE Display::ShowFrame(const FrameInfo* frame, uint32_t)
{
    if (m_bClosing)
        return RESULT_FAILED;
    if (!frame || !frame->Buffer)
        return RESULT_REFUSED;
    // A frame that does not hold what it claims is refused whole: nothing of it is copied, and
    // the window keeps showing the last good frame.
    uint64_t bytes = 0;
    // Checked before the pending test, so a malformed frame is reported even while another one
    // waits to be painted.
    if (const RESULT_CODE check = CheckFrame(*frame, &bytes); check != RESULT_OK) {
        zkr::os::DebugPrintf("FrameInfo Error: Wid:%u Hei:%u PixType:0x%x Size:%u", frame->Width, frame->Height,
                             frame->PixType, frame->Size);
        return check;
    }
    // A pending frame means a paint is due or running: drop this one without waiting for it.
    if (m_bFramePending)
        return RESULT_OK;
    {
        std::lock_guard lock(m_lock);
        // Two frame threads can both pass the test above. Repeating it under the lock stops the
        // second from overwriting a frame that the first has stored but not yet painted.
        if (m_bFramePending)
            return RESULT_OK;
        try {
            // The copy only grows, so a smaller frame after a larger one needs no allocation, and
            // the vector's size can exceed the frame's Size.
            if (m_pFrameCopy.size() < bytes)
                m_pFrameCopy.resize(size_t(bytes));
        } catch (const std::bad_alloc&) {
            // A failed resize leaves the vector as it was, and m_FrameInfo has not been changed
            // yet, so the previous frame can still be painted.
            return RESULT_NO_MEMORY;
        }
        // The caller's buffer is only good during this call; every paint reads the copy, which
        // holds the pixels the frame's format and sizes give, however large its Size.
        std::memcpy(m_pFrameCopy.data(), frame->Buffer, size_t(bytes));
        // The caller's description is taken over, but Buffer must then point to the copy: the
        // original pointer expires with this call, and a resize may have moved the vector's
        // storage.
        m_FrameInfo = *frame;
        m_FrameInfo.Buffer = m_pFrameCopy.data();
        m_FrameInfo.Size = uint32_t(bytes);
        m_bFramePending = 1;
    }
    // Called after the block above has released m_lock, because Paint takes it itself and
    // std::mutex must not be locked twice by one thread. Its result is not passed on: the frame
    // has been accepted whether or not it could be drawn now.
    Paint();
    return RESULT_OK;
}

RESULT_CODE Display::Paint()
{
    if (m_bClosing)
        return RESULT_FAILED;
    // The exchange tests and sets in one step, so only one thread gets past it. Leaving here keeps
    // m_bFramePending as it is; the paint in progress clears it.
    if (m_bPainting.exchange(1)) {
        // Another thread paints: ask for a repaint after it instead of waiting or re-entering.
        win::Invalidate(m_hWnd, false);
        return RESULT_ERROR;
    }
    RESULT_CODE result;
    {
        std::lock_guard lock(m_lock);
        // m_bClosing is read again because closing may have begun while this thread waited for the
        // lock.
        result = m_bClosing ? RESULT_FAILED : PaintLocked();
        m_bPainting = 0;
    }
    // Cleared whatever the result was; left set after a failed paint, it would make ShowFrame drop
    // the frames that follow.
    m_bFramePending = 0;
    return result;
}

// Valid only for the grey and Bayer kinds, with m_kind and m_shift already set by PaintLocked for
// the kept frame.
uint8_t Display::Raw8(uint32_t column, uint32_t row) const
{
    const size_t index = size_t(row) * m_FrameInfo.Width + column;
    if (m_kind == kGrey16 || m_kind == kBayer16) {
        const uint8_t* p = m_pFrameCopy.data() + index * 2;
        // The low byte comes first, and reading byte by byte makes this independent of the host's
        // byte order and of alignment. Bytes BC 0A form 0x0ABC, and shift 4 gives 0xAB.
        return uint8_t((uint32_t(p[0]) | (uint32_t(p[1]) << 8)) >> m_shift);
    }
    return m_pFrameCopy[index];
}

uint32_t Display::SampleAt(uint32_t column, uint32_t row) const
{
    const uint8_t* data = m_pFrameCopy.data();
    const size_t index = size_t(row) * m_FrameInfo.Width + column;
    switch (m_kind) {
    case kGrey8:
    case kGrey16:
        // The multiplication copies the grey value into all three colour bytes: 0x80 becomes
        // 0x808080.
        return Raw8(column, row) * 0x010101u;
    case kBayer8:
    case kBayer16: {
        // The demosaic's own rule, including its copied last row and column.
        const uint32_t x = std::min(column, m_FrameInfo.Width - 2), y = std::min(row, m_FrameInfo.Height - 2);
        const BlockPick p = Pick(x, y, m_filter);
        // Samples are reduced to 8 bits before the lookup, so the 256-entry tables serve deep
        // Bayer formats too. The gains apply to Bayer kinds only.
        return (uint32_t(m_LutRed[Raw8(p.rx, p.ry)]) << 16) | (uint32_t(m_LutGreen[Raw8(p.gx, p.gy)]) << 8) |
               m_LutBlue[Raw8(p.bx, p.by)];
    }
    case kRgb: {
        const uint8_t* p = data + index * 3;
        return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
    case kBgr: {
        const uint8_t* p = data + index * 3;
        return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }
    case kRgba: {
        const uint8_t* p = data + index * 4;
        return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
    // Handles kBgra. As with kRgba, the fourth byte is skipped.
    default: {
        const uint8_t* p = data + index * 4;
        return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }
    }
}

RESULT_CODE Display::PaintLocked()
{
    const FrameInfo& f = m_FrameInfo;
    const win::WindowHandle window = m_hWnd;
    const uint64_t capacity = m_pFrameCopy.size();
    Format format{};
    const bool known = Describe(f.PixType, &format);
    // An unknown format is counted at one byte per pixel only to get through the size test; it is
    // reported as not supported further down.
    const uint64_t needed = uint64_t(f.Width) * f.Height * (known ? format.bytes : 1);
    const bool bayerTooSmall = known && (format.kind == kBayer8 || format.kind == kBayer16) && (f.Width < 2 || f.Height < 2);
    // Before the first frame m_FrameInfo is all zero, so a paint then ends here with RESULT_OK and
    // draws nothing.
    if (f.Width == 0 || f.Height == 0 || !f.Buffer || capacity < f.Size || uint64_t(f.Size) < needed || bayerTooSmall) {
        zkr::os::DebugPrintf("FrameInfo Error: Wid:%d Hei:%d Buf:%x Size:%d = %d", int(f.Width), int(f.Height),
              uint32_t(reinterpret_cast<uintptr_t>(f.Buffer)), int(capacity), int(f.Size));
        return RESULT_OK;
    }
    if (!window || !win::IsWindow(window))
        return RESULT_OK;
    // Only a frame that passed the check sizes the content; a zoom asked for before any frame
    // waits for one.
    if (m_bZoomChanged) {
        win::Rect client;
        win::GetClientRect(window, &client);
        if (m_bFit) {
            m_nContentWidth = uint32_t(std::max(client.right, 0));
            m_nContentHeight = uint32_t(std::max(client.bottom, 0));
        } else {
            m_nContentWidth = uint32_t(std::clamp(std::trunc(double(f.Width) * m_fZoom), 0.0, 1.0e9));
            m_nContentHeight = uint32_t(std::clamp(std::trunc(double(f.Height) * m_fZoom), 0.0, 1.0e9));
        }
        m_bZoomChanged = 0;
        // Straight here rather than through a size message: this thread already holds the lock.
        UpdateScrollBars(window);
    }
    if (!known)
        return RESULT_NOT_SUPPORTED;
    // These three must be set before any pixel is read: Raw8, SampleAt and the profile curves
    // interpret the kept bytes through them.
    m_kind = format.kind;
    m_shift = DeepSampleShift(format.shift, f.Bits);
    m_filter = format.filter;

    win::Rect outer, client;
    win::GetWindowRect(window, &outer);
    win::GetClientRect(window, &client);
    const float winW = float(outer.Width()), winH = float(outer.Height());
    const int32_t cw = client.right, ch = client.bottom;
    const uint32_t w = f.Width, h = f.Height;
    int32_t L, T, R, B;
    int64_t sx0, sx1, sy0, sy1;
    if (m_bFit) {
        const float zw = winW / float(w), zh = winH / float(h);
        // The smaller ratio wins, so the whole frame fits. For 1600 x 1000 in 800 x 600 the ratios
        // are 0.5 and 0.6, so the zoom is 0.5 and the picture is 800 x 500, from row 50 to row
        // 550. m_fZoom keeps the result, and DrawProfiles places its cross with it.
        m_fZoom = zh >= zw ? zw : zh;
        const float iw = float(w) * m_fZoom, ih = float(h) * m_fZoom;
        L = ToInt((winW - iw) * 0.5f);
        R = ToInt(float(L) + iw);
        T = ToInt((winH - ih) * 0.5f);
        B = ToInt(float(T) + ih);
        sx0 = sy0 = 0;
        sx1 = w;
        sy1 = h;
        m_iFirstColumn = m_iFirstRow = 0;
    } else {
        const float z = m_fZoom;
        const float iw = float(w) * z, ih = float(h) * z;
        // Each axis is decided on its own: a picture narrower than the window is centred and shown
        // in full, a wider one fills the client area and scrolls.
        if (winW > iw) {
            L = ToInt((winW - iw) * 0.5f);
            R = ToInt(float(L) + iw);
            sx0 = 0;
            sx1 = w;
        } else {
            L = 0;
            R = cw;
            // A scroll position left over from a larger zoom or smaller window is pulled back:
            // with a 2000 pixel wide picture and an 800 pixel client, 1500 becomes 1200.
            if (float(m_iScrollX) + float(cw) > iw)
                m_iScrollX = ToInt(iw - float(cw));
            m_iScrollX = std::max(m_iScrollX, 0);
            // Scroll positions are in zoomed pixels, so dividing by the zoom gives frame columns:
            // scroll 600, client width 800 and zoom 2 show columns 300 up to 700.
            sx0 = ToInt(float(m_iScrollX) / z);
            sx1 = ToInt((float(m_iScrollX) + float(cw)) / z);
        }
        if (winH > ih) {
            T = ToInt((winH - ih) * 0.5f);
            B = ToInt(float(T) + ih);
            sy0 = 0;
            sy1 = h;
        } else {
            T = 0;
            B = ch;
            if (float(m_iScrollY) + float(ch) > ih)
                m_iScrollY = ToInt(ih - float(ch));
            m_iScrollY = std::max(m_iScrollY, 0); // the bottom position would give -1
            sy0 = ToInt(float(m_iScrollY) / z);
            sy1 = ToInt((float(m_iScrollY) + float(ch)) / z);
            if (sy1 - sy0 == ch)
                sy1 = sy1 + 1;
        }
        // Keeps the source rectangle inside the frame and at least one pixel wide and high, even
        // when a strong zoom truncates both ends to the same index. The start has to be limited
        // first, since the range for the end is built from it.
        sx0 = std::clamp<int64_t>(sx0, 0, w - 1);
        sx1 = std::clamp<int64_t>(sx1, sx0 + 1, w);
        sy0 = std::clamp<int64_t>(sy0, 0, h - 1);
        sy1 = std::clamp<int64_t>(sy1, sy0 + 1, h);
        m_iFirstRow = int32_t(h - sy1);
        m_iFirstColumn = int32_t(sx0);
    }
    m_rcImage = {L, T, R, B};
    // The bitmap's width is rounded down to a multiple of 4: 803 becomes 800, and the right-hand
    // background fill covers the columns left over. A picture narrower than 4 pixels is not drawn
    // at all.
    const int32_t dw = R - L, dh = B - T, dwr = dw & ~3;
    if (dwr <= 0 || dh <= 0)
        return RESULT_OK;

    // The bitmap is resized only when the drawn size changes, so a steady stream into an unchanged
    // window reuses it.
    if (m_memory.Width() != dwr || m_memory.Height() != dh)
        m_memory.Resize(dwr, dh);
    // Rows of the source rectangle count from the bottom of the image; the picture is upright.
    const win::Rect source{int32_t(sx0), int32_t(h - sy1), int32_t(sx1), int32_t(h - sy0)};
    const win::Rect destination{0, 0, dwr, dh};
    // StretchRows hands over a frame row and the n columns wanted from it, and the callback fills
    // `out`. Grey and Bayer 8-bit frames get loops of their own to avoid SampleAt's switch for
    // each pixel; they must give the same pixels as SampleAt, which the line profile reads.
    if (m_kind == kGrey8) {
        const uint8_t* data = m_pFrameCopy.data();
        win::StretchRows(m_memory, destination, source, [&](uint32_t row, const uint32_t* cols, uint32_t n, uint32_t* out) {
            const uint8_t* line = data + size_t(row) * w;
            for (uint32_t i = 0; i < n; ++i)
                out[i] = line[cols[i]] * 0x010101u;
        });
    } else if (m_kind == kBayer8) {
        // The 2 x 2 block rule depends only on the parity of the block's corner: four cases, each
        // a set of three offsets from the block's even-aligned corner.
        struct Offsets {
            size_t red, green, blue;
        } offsets[2][2];
        // Rows are taken relative to the block's own row, because `line` below starts there, while
        // columns stay relative to the even column at or before x. BAYER_RG with py 0 and px 1
        // gives red 2, green w + 2 and blue w + 1; for x = 5 the corner is column 4, so red comes
        // from column 6.
        for (uint32_t py = 0; py < 2; ++py)
            for (uint32_t px = 0; px < 2; ++px) {
                const BlockPick p = Pick(px, py, m_filter);
                offsets[py][px] = {size_t(p.ry - py) * w + p.rx, size_t(p.gy - py) * w + p.gx, size_t(p.by - py) * w + p.bx};
            }
        const uint8_t* data = m_pFrameCopy.data();
        const uint8_t *lutR = m_LutRed, *lutG = m_LutGreen, *lutB = m_LutBlue;
        win::StretchRows(m_memory, destination, source, [&](uint32_t row, const uint32_t* cols, uint32_t n, uint32_t* out) {
            // The last row and column reuse the block before them, as in DemosaicNearest8, so no
            // offset reaches past the frame.
            const uint32_t y = std::min(row, h - 2);
            const uint8_t* line = data + size_t(y) * w;
            const Offsets* rowOffsets = offsets[y & 1];
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t x = std::min(cols[i], w - 2);
                const Offsets& o = rowOffsets[x & 1];
                const uint8_t* corner = line + (x & ~1u);
                out[i] = (uint32_t(lutR[corner[o.red]]) << 16) | (uint32_t(lutG[corner[o.green]]) << 8) | lutB[corner[o.blue]];
            }
        });
    } else {
        win::StretchRows(m_memory, destination, source, [&](uint32_t row, const uint32_t* cols, uint32_t n, uint32_t* out) {
            for (uint32_t i = 0; i < n; ++i)
                out[i] = SampleAt(cols[i], row);
        });
    }
    // Overlays go into the bitmap before the copy, so they appear together with the picture. They
    // get dw, the width before rounding.
    DrawOverlays(m_memory, dw, dh);
    // The four fills cover the strips above, below, left and right of the picture but not the
    // picture itself, which would otherwise flash in the background colour before the copy.
    win::FillBackground(window, {0, 0, cw, T});
    win::FillBackground(window, {0, B, cw, ch});
    win::FillBackground(window, {0, T, L, B});
    win::FillBackground(window, {L + dwr, T, cw, B});
    if (!win::Blit(window, m_memory, L, T))
        zkr::os::DebugPrintf("BitBlt Fail ");
    return RESULT_OK;
}

void Display::DrawOverlays(win::Surface& memory, int32_t dw, int32_t dh)
{
    const win::Font plain;
    // The configured font is used only once m_nTextConfig is non-zero; until then text is drawn
    // with a default-constructed one.
    const win::Font& font = m_nTextConfig ? m_hFont : plain;
    if (m_bShowTime) {
        timeval now{};
        gettimeofday(&now, nullptr);
        tm local{};
        localtime_r(&now.tv_sec, &local);
        const std::string stamp = FormatTimeStamp(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                                  local.tm_min, local.tm_sec, int(now.tv_usec / 1000));
        // Logical (dw - 200, dh - 10) of the upward memory bitmap: pixel row 9.
        memory.DrawText(dw - 200, 9, stamp, kOrange, font);
    }
    if (m_bTextOn) {
        // Red goes into the lowest byte, the order PixelFromColorref takes, and bits above the low
        // 8 of each component are dropped.
        const uint32_t colour = (m_nTextRed & 0xFF) | ((m_nTextGreen & 0xFF) << 8) | ((m_nTextBlue & 0xFF) << 16);
        // The caller may give any y, so 1 is subtracted in 64 bits: the smallest int32 minus 1
        // would overflow.
        memory.DrawText(m_iTextX, int32_t(std::clamp<int64_t>(int64_t(m_iTextY) - 1, -1000000, 1000000)), m_szText,
                        win::PixelFromColorref(colour), font);
    }
    DrawProfiles(memory, dw, dh);
}

void Display::DrawProfiles(win::Surface& memory, int32_t dw, int32_t dh)
{
    if (!m_bLineProfile && !m_bAllPixelProfile)
        return;
    const uint32_t w = m_FrameInfo.Width, h = m_FrameInfo.Height;
    // Turns a height counted up from the bottom edge into a bitmap row: with dh 600, height 10 is
    // row 589 and height 110 is row 489, where RowCurve puts the values 0 and 255.
    const auto py = [dh](int64_t logical) { return int32_t(std::clamp<int64_t>(dh - 1 - logical, -1000000000, 1000000000)); };
    const auto guides = [&] {
        memory.DrawLine(0, py(10), dw, py(10), kPenGuide, win::LineStyle::kDashed);
        memory.DrawLine(0, py(110), dw, py(110), kPenGuide, win::LineStyle::kDashed);
        memory.DrawLine(10, py(0), 10, py(dh), kPenGuide, win::LineStyle::kDashed);
        memory.DrawLine(110, py(0), 110, py(dh), kPenGuide, win::LineStyle::kDashed);
    };
    // Bayer frames do not count as one channel: their line profile shows the three colours after
    // the demosaic.
    const bool oneChannel = m_kind == kGrey8 || m_kind == kGrey16;
    if (m_bLineProfile) {
        const int32_t yl = int32_t(std::clamp<int64_t>(int64_t(dh) - ToInt(double(int64_t(m_iProfileRow) - m_iFirstRow) * m_fZoom),
                                                       -1000000000, 1000000000));
        // Frame column to picture column: column 300 with first column 100 at zoom 2 is drawn at x
        // 400.
        const int32_t xl = ToInt(double(int64_t(m_iProfileColumn) - m_iFirstColumn) * m_fZoom);
        memory.DrawLine(0, py(yl), dw, py(yl), kPenCross);
        memory.DrawLine(xl, py(0), xl, py(dh), kPenCross);
        char label[64];
        std::snprintf(label, sizeof label, "(X:%d Y:%d)", m_iProfileColumn, m_iProfileRow);
        memory.DrawText(xl + 2, py(int64_t(yl) - 2), label, kOrange, win::Font{});
        guides();
        // A point outside the frame (kept from a larger one) has no curve to show.
        const bool rowInside = m_iProfileRow >= 0 && uint32_t(m_iProfileRow) < h;
        const bool columnInside = m_iProfileColumn >= 0 && uint32_t(m_iProfileColumn) < w;
        const uint32_t r = uint32_t(m_iProfileRow), c = uint32_t(m_iProfileColumn);
        const int shifts[3] = {16, 8, 0};
        const uint32_t pens[3] = {kPenRed, kPenGreen, kPenBlue};
        // A grey pixel has the same value in all three bytes, so one pass is enough for it; colour
        // kinds get a red, a green and a blue curve.
        for (int k = 0; k < (oneChannel ? 1 : 3); ++k) {
            const int shift = shifts[k];
            const uint32_t pen = oneChannel ? kPenMono : pens[k];
            if (rowInside)
                memory.DrawPolyline(RowCurve(dw, dh, w, [&](uint32_t i) { return (SampleAt(i, r) >> shift) & 0xFF; }), pen);
            if (columnInside)
                memory.DrawPolyline(ColumnCurve(dh, h, [&](uint32_t j) { return (SampleAt(c, j) >> shift) & 0xFF; }), pen);
        }
        // With both profiles switched on, the line profile is the one shown.
        return;
    }
    guides();
    // Means over the frame's samples at one value per pixel; colour frames use their luminance.
    std::vector<uint64_t> columnSums(w, 0), rowSums(h, 0);
    // Unlike the picture, this visits every sample of the frame on each paint, so its cost grows
    // with the frame and not with the window.
    for (uint32_t y = 0; y < h; ++y) {
        uint64_t sum = 0;
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t v;
            // Bayer samples are averaged raw, without demosaic or gain, so SetColorGain does not
            // move these curves.
            if (m_kind <= kBayer16) {
                v = Raw8(x, y);
            } else {
                const uint32_t p = SampleAt(x, y);
                // Green counts twice: red 200, green 100 and blue 40 give (200 + 200 + 40) / 4 =
                // 110.
                v = (((p >> 16) & 0xFF) + 2 * ((p >> 8) & 0xFF) + (p & 0xFF)) / 4;
            }
            columnSums[x] += v;
            sum += v;
        }
        rowSums[y] = sum;
    }
    // A column holds h samples and a row holds w, hence the two divisors; neither is 0, because
    // PaintLocked leaves early for an empty frame.
    memory.DrawPolyline(RowCurve(dw, dh, w, [&](uint32_t i) { return uint32_t(columnSums[i] / h); }), kPenMono);
    memory.DrawPolyline(ColumnCurve(dh, h, [&](uint32_t j) { return uint32_t(rowSums[j] / w); }), kPenMono);
}
