// The display window: construction, the font settings file, window creation and closing, the
// right-button menu, the window procedure and the table through which a window finds its object.
#include "display/Display.h"

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "zkr/ini/ini_file.h"
#include "zkr/os/debug_sink.h"
#include "zkr/os/module.h"

namespace win = zkr::window;

namespace {

// Gives each display a window and turns that window's messages into changes of zoom, scroll
// position, overlays and profile point. Create stores the object in a table slot chosen by device
// and channel and puts the same two numbers into the window class name; WndProc reads them back
// from the name to find the object. View state is shared with painting and guarded by m_lock.
// Handlers change it under the lock, release it and only then send a paint message. Close destroys
// the window before its class is unregistered, and the destructor empties the slot last.
constexpr uint32_t kMaxDevices = 128, kChannels = 8;
// Cleared by each object's destructor, so a window that outlives its object finds nothing.
std::atomic<Display*> g_pDisplay[kMaxDevices][kChannels];

// Create puts these ids into the menu and WndProc takes them back from the low 16 bits of wParam,
// so each must stay below 65536.
constexpr uint32_t kZoom11 = 32771, kZoomFit = 32772, kZoomIn = 32773, kZoomOut = 32774, kCenter = 32775,
                   kHistogram = 32777, kShowTime = 32779, kHistogramAll = 32781;
// Zoom beyond this is not applied: one frame pixel then covers 256 x 256 screen pixels.
constexpr double kMaxZoom = 256.0;


// A window of class DisplayWindow_3_1 belongs to slot [3][1]. A name of another form, or numbers
// outside the table, gives null, as does an empty slot.
Display* FindDisplay(win::WindowHandle window)
{
    const std::string name = win::GetClassName(window);
    unsigned index = 0, channel = 0;
    if (name.find("DisplayWindow") == std::string::npos ||
        std::sscanf(name.c_str(), "DisplayWindow_%u_%u", &index, &channel) != 2 || index >= kMaxDevices ||
        channel >= kChannels)
        return nullptr;
    return g_pDisplay[index][channel].load();
}

// Call this without m_lock held, because the paint it asks for takes that lock.
void Repaint(win::WindowHandle window) { win::SendMessage(window, win::kMsgPaint, 0, 0); }

} // namespace

// The first readable file wins: beside the module holding this function, beside the executable,
// then under /etc. When none is readable the result is 0 and path keeps the last candidate, so the
// constructor still has a name to pass to its reads, each of which carries a default.
int GetFontIniPath(std::string& path)
{
    const std::string candidates[] = {
        zkr::os::FolderOfAddress(reinterpret_cast<const void*>(&GetFontIniPath)) + "ZKDFont.ini",
        zkr::os::ExecutableFolder() + "ZKDFont.ini",
        std::string("/etc/") + "ZKDFont.ini",
    };
    for (const std::string& candidate : candidates) {
        path = candidate;
        if (access(candidate.c_str(), R_OK) == 0)
            return 1;
    }
    return 0;
}

Display::Display()
{
    // Identity tables: each 8-bit level maps to itself.
    for (int i = 0; i < 256; ++i)
        m_LutRed[i] = m_LutGreen[i] = m_LutBlue[i] = uint8_t(i);
    std::string path;
    GetFontIniPath(path);
    m_nTextConfig = uint32_t(zkr::ini::ReadInt(path, "TEXTFONT", "TXTCONFIG", 0));
    const int32_t width = zkr::ini::ReadInt(path, "TEXTFONT", "WIDTH", 12);
    const int32_t height = zkr::ini::ReadInt(path, "TEXTFONT", "HEIGHT", 16);
    // The face name only ever names a font family; it is bounded like the file's field.
    const std::string face = zkr::ini::ReadString(path, "TEXTFONT", "FONTSTR", "Arial", 249);
    const int32_t weight = zkr::ini::ReadInt(path, "TEXTFONT", "FONTWEIGHT", 700);
    m_hFont.family = face.empty() ? "Arial" : face;
    // A negative height counts by its size, so -24 gives 24, while 0 becomes 1 and 900 becomes
    // 512. INT32_MIN has no positive counterpart for abs and is replaced by 16 first.
    m_hFont.height = std::clamp(std::abs(height == INT32_MIN ? 16 : height), 1, 512);
    m_hFont.width = std::clamp(width, 0, 512);
    // The default weight of 700 gives a bold face; 400 does not.
    m_hFont.bold = weight >= 600;
}

// Closing comes first, so messages sent while the window goes can still find the object through
// its slot.
Display::~Display()
{
    Close();
    if (m_globalIndex >= 0) {
        // The exchange clears the slot only if it still holds this object, so a newer display in
        // the same slot stays. It needs a local copy because a failed exchange writes the found
        // pointer into it.
        Display* self = this;
        g_pDisplay[m_globalIndex][m_channel].compare_exchange_strong(self, nullptr);
    }
}

// An object gets one successful Create: m_hInstance stays set afterwards, even through Close, and
// a further call returns RESULT_FAILED. Only undo clears it.
RESULT_CODE Display::Create(uint64_t parent, int32_t globalIndex, int32_t channel)
{
    if (m_hInstance)
        return RESULT_FAILED;
    // The casts turn a negative number into a huge one, so one comparison each refuses both ends
    // of the range.
    if (uint32_t(globalIndex) >= kMaxDevices || uint32_t(channel) >= kChannels)
        return RESULT_INVALID_PARAMETER;
    m_hInstance = true;
    // A failed create, also one that runs out of memory on the way, leaves the display and the
    // window classes as they were, so a later init may try again.
    bool registered = false;
    // Takes m_lock itself, so it must run with the lock free. The catch block meets this because
    // the scoped locks of the try block are released before it is entered.
    const auto undo = [&] {
        if (registered)
            win::UnregisterWindowClass(m_szClassName);
        Display* self = this;
        g_pDisplay[globalIndex][channel].compare_exchange_strong(self, nullptr);
        std::lock_guard lock(m_lock);
        m_hPopupMenu.clear();
        m_hInstance = false;
    };
    try {
        char name[256];
        std::snprintf(name, sizeof name, "%s_%d_%d", "DisplayWindow", globalIndex, channel);
        {
            std::lock_guard lock(m_lock);
            m_szClassName = name;
            m_globalIndex = globalIndex;
            m_channel = channel;
            m_hPopupMenu = {{kZoom11, " Zoom 1:1"},     {kZoomFit, " Zoom Fit"},       {kZoomIn, " Zoom In"},
                            {kZoomOut, " Zoom Out"},    {kCenter, " Center "},         {kHistogram, " Histogram "},
                            {kShowTime, " ShowOSDTime "}, {kHistogramAll, " Histogram AllPixel "}};
        }
        // The slot is filled before the window is made, since messages sent during creation look
        // the object up here.
        g_pDisplay[globalIndex][channel] = this;
        if (!win::RegisterWindowClass(m_szClassName, &Display::WndProc)) {
            zkr::os::DebugPrintf("RegisterClass failed");
            undo();
            return RESULT_FAILED;
        }
        // From this point undo must also remove the class; earlier there is none of ours to
        // remove.
        registered = true;
        win::CreateParams params;
        params.className = m_szClassName;
        // With a parent the window covers the parent's area, starting at 0, 0. Without one it is a
        // separate window of 800 x 600 under the stored title.
        if (parent != 0) {
            m_hParent = parent;
            win::Rect parentRect;
            if (!win::GetParentRect(parent, &parentRect))
                parentRect = {};
            params.parent = parent;
            params.title = "1";
            params.rect = {0, 0, parentRect.Width(), parentRect.Height()};
        } else {
            std::lock_guard lock(m_lock);
            params.title = m_szTitle;
            params.rect = {0, 0, 800, 600};
        }
        {
            // The size message sent while the window is made reads the content size.
            std::lock_guard lock(m_lock);
            m_nContentWidth = uint32_t(std::max(params.rect.Width(), 0));
            m_nContentHeight = uint32_t(std::max(params.rect.Height(), 0));
        }
        // An empty rectangle, such as that of a parent with no height, makes no window and ends as
        // a failed create.
        const win::WindowHandle window =
            params.rect.Width() > 0 && params.rect.Height() > 0 ? win::CreateWindow(params) : 0;
        if (!window) {
            zkr::os::DebugPrintf("Create Window Failed!\n");
            undo();
            return RESULT_FAILED;
        }
        if (parent == 0)
            zkr::os::DebugPrintf("Create Window OK 0x%x", uint32_t(window));
        // Set only on success. Handlers that run during creation use the handle passed to them,
        // not this one.
        m_hWnd = window;
        return RESULT_OK;
    } catch (...) {
        undo();
        throw;
    }
}

// May be called repeatedly, and on a display that was never created: with no handle stored it
// returns RESULT_OK without touching window or class.
RESULT_CODE Display::Close()
{
    m_bClosing = 1;
    if (m_bPainting)
        zkr::os::DebugPrintf("Display::Close Wait!\n");
    // The handle is copied under the lock but destroyed after its release, so a handler that needs
    // m_lock during the destruction is not blocked.
    win::WindowHandle window;
    {
        // A running paint holds the lock; paints never wait for anything, so this ends.
        std::lock_guard lock(m_lock);
        window = m_hWnd;
        m_hPopupMenu.clear();
    }
    if (!window)
        return RESULT_OK;
    win::DestroyWindow(window); // also when the user already closed it: the handle is simply dead
    m_hWnd = 0;
    win::UnregisterWindowClass(m_szClassName);
    return RESULT_OK;
}

void Display::SetTitle(const char* title)
{
    // Null gives an empty title, and longer titles are cut to 254 bytes.
    std::lock_guard lock(m_lock);
    m_szTitle.assign(title ? title : "", title ? strnlen(title, 254) : 0);
}

// Null or empty text switches the overlay off but keeps its position and colour. A value of -1
// leaves that coordinate or the colour as it was.
void Display::AddText(const char* text, int32_t x, int32_t y, int32_t color)
{
    std::lock_guard lock(m_lock);
    if (!text || !*text) {
        m_bTextOn = 0;
        return;
    }
    if (x != -1)
        m_iTextX = x;
    if (y != -1)
        m_iTextY = y;
    if (color != -1) {
        // Red sits in the lowest byte: 0x00FF8040 is red 64, green 128, blue 255. Snapshot packs
        // the colour again in the same order.
        m_nTextRed = uint32_t(color) & 0xFF;
        m_nTextGreen = (uint32_t(color) >> 8) & 0xFF;
        m_nTextBlue = (uint32_t(color) >> 16) & 0xFF;
    }
    // Text of 1024 bytes or more is dropped, not cut. The new position and colour are already in
    // force then, while the earlier text and its on or off state remain.
    const size_t length = strnlen(text, 1024);
    if (length >= 1024)
        return;
    m_szText.assign(text, length);
    m_bTextOn = 1;
}

void Display::SetProfilePoint(int32_t column, int32_t row)
{
    std::lock_guard lock(m_lock);
    m_iProfileColumn = column;
    m_iProfileRow = row;
}

// One lock covers the whole copy, so zoom, scroll offsets and sizes belong to the same moment. The
// values are given by position and must follow the member order of State.
Display::State Display::Snapshot() const
{
    std::lock_guard lock(m_lock);
    return State{m_fZoom, m_bFit != 0, m_bCentered != 0, m_bLineProfile != 0, m_bAllPixelProfile != 0,
                 m_bShowTime != 0, m_bTextOn != 0, m_iScrollX, m_iScrollY, m_iFirstColumn, m_iFirstRow,
                 m_iProfileColumn, m_iProfileRow, m_nContentWidth, m_nContentHeight, m_rcImage, m_nTextConfig,
                 m_hFont, m_szClassName, m_szTitle, m_szText,
                 m_nTextRed | (m_nTextGreen << 8) | (m_nTextBlue << 16)};
}

// Makes the picture smaller, since m_fZoom counts screen pixels per frame pixel. The limit is
// tested before dividing, so from 1.0 the ninth step goes from about 0.233 to 0.194 and a tenth
// does nothing. The caller holds m_lock.
void Display::ZoomIn()
{
    if (double(m_fZoom) > 0.2) {
        m_bFit = 0;
        m_fZoom = float(double(m_fZoom) / 1.2);
        m_bZoomChanged = 1;
    }
}

// Makes the picture larger, up to the cap: 250 * 1.2 = 300 is held at 256. The caller holds
// m_lock.
void Display::ZoomOut()
{
    m_bFit = 0;
    m_fZoom = float(std::min(double(m_fZoom) * 1.2, kMaxZoom));
    m_bZoomChanged = 1;
}

// The result tells WndProc whether to repaint. It is false only when shrinking is already at the
// limit that ZoomIn tests.
bool Display::Wheel(int16_t delta)
{
    std::lock_guard lock(m_lock);
    if (delta >= 0) {
        ZoomOut();
        return true;
    }
    if (double(m_fZoom) <= 0.2)
        return false;
    ZoomIn();
    return true;
}

// Fits both bars to the content size and keeps the middle of the view in place when that size
// changes. The caller holds m_lock. The vertical bar counts from the top but m_iScrollY from the
// bottom, so the two are converted into each other; m_iScrollX and its bar run the same way.
void Display::UpdateScrollBars(win::WindowHandle window)
{
    win::Rect rect;
    if (!win::GetWindowRect(window, &rect))
        return;
    if (m_bFit) {
        // A fitted picture is as large as the window, whatever size the window takes.
        m_nContentWidth = uint32_t(std::max(rect.Width(), 0));
        m_nContentHeight = uint32_t(std::max(rect.Height(), 0));
    }
    const int64_t contentW = m_nContentWidth, contentH = m_nContentHeight;
    // Pages are the part of the window the bars leave for the picture, so that scrolling to the
    // end shows the last rows and columns rather than leaving them under a bar.
    const int64_t outerW = rect.Width(), outerH = rect.Height();
    // One bar takes room that can make the other necessary. Content of 800 x 700 in an 800 x 600
    // window needs the vertical bar, which leaves less than 800 across, so the horizontal bar
    // appears too.
    const bool wideFirst = contentW > outerW, tallFirst = contentH > outerH;
    const bool tall = contentH > outerH - (wideFirst ? win::kScrollBarSize : 0);
    const bool wide = contentW > outerW - (tall || tallFirst ? win::kScrollBarSize : 0);
    const int64_t W = std::max<int64_t>(outerW - (tall ? win::kScrollBarSize : 0), 0);
    const int64_t H = std::max<int64_t>(outerH - (wide ? win::kScrollBarSize : 0), 0);
    win::ScrollInfo info;
    if (contentH <= H) {
        win::SetScrollInfo(window, win::ScrollBar::kVertical, win::kScrollRange | win::kScrollPage, win::ScrollInfo{});
    } else {
        win::GetScrollInfo(window, win::ScrollBar::kVertical, &info);
        int64_t pos;
        if (m_bCentered) {
            // For content 1000 high and a page of 600, m_iScrollY is 200 and the bar stands at
            // 1000 - 200 - 600 - 1 = 199.
            m_iScrollY = int32_t((contentH - H) / 2);
            pos = contentH - m_iScrollY - H - 1;
        } else {
            // The old maximum is the former content height less one. Growing from 1000 to 1200
            // moves a bar at 199 by (1200 - 999) / 2 = 100 to 299, and m_iScrollY becomes 1200 - 1
            // - 600 - 299 = 300.
            const int64_t oldMax = info.max;
            pos = contentH <= oldMax ? info.pos - (oldMax - contentH) / 2 : info.pos + (contentH - oldMax) / 2;
            pos = std::max<int64_t>(pos, 0);
            m_iScrollY = int32_t(std::max<int64_t>(contentH - 1 - H - pos, 0));
        }
        info = {0, int32_t(contentH - 1), uint32_t(H), int32_t(pos), 0};
        win::SetScrollInfo(window, win::ScrollBar::kVertical, win::kScrollAll, info);
    }
    if (contentW <= W) {
        win::SetScrollInfo(window, win::ScrollBar::kHorizontal, win::kScrollRange | win::kScrollPage, win::ScrollInfo{});
    } else {
        win::GetScrollInfo(window, win::ScrollBar::kHorizontal, &info);
        if (m_bCentered) {
            m_iScrollX = int32_t((contentW - W) / 2);
        } else {
            const int64_t oldMax = info.max;
            int64_t x = m_iScrollX;
            x = contentW <= oldMax ? x - (oldMax - contentW) / 2 : x + (contentW - oldMax) / 2;
            m_iScrollX = int32_t(std::max<int64_t>(x, 0));
        }
        info = {0, int32_t(contentW - 1), uint32_t(W), m_iScrollX, 0};
        win::SetScrollInfo(window, win::ScrollBar::kHorizontal, win::kScrollAll, info);
    }
}

// The low 16 bits of wParam name the request and the next 16 carry the thumb position. Scrolling
// by hand ends centring, or the next UpdateScrollBars would move the view back to the middle.
void Display::ScrollStep(win::WindowHandle window, bool vertical, uint64_t wParam)
{
    const win::ScrollBar bar = vertical ? win::ScrollBar::kVertical : win::ScrollBar::kHorizontal;
    win::ScrollInfo info;
    if (!win::GetScrollInfo(window, bar, &info))
        return;
    // Held in 64 bits so that adding or taking a page cannot overflow before the clamp.
    int64_t pos = info.pos;
    switch (uint32_t(wParam & 0xFFFF)) {
    case win::kScrollLineUp: pos -= 1; break;
    case win::kScrollLineDown: pos += 1; break;
    case win::kScrollPageUp: pos -= info.page; break;
    case win::kScrollPageDown: pos += info.page; break;
    case win::kScrollThumbTrack: pos = int64_t((wParam >> 16) & 0xFFFF); break;
    case win::kScrollTop: if (vertical) pos = info.min; break;
    case win::kScrollBottom: if (vertical) pos = info.max; break;
    default: break;
    }
    info.pos = int32_t(std::clamp<int64_t>(pos, INT32_MIN, INT32_MAX));
    win::SetScrollInfo(window, bar, win::kScrollPos, info);
    // Read back so that the stored offset follows the position the bar now reports.
    win::GetScrollInfo(window, bar, &info);
    std::lock_guard lock(m_lock);
    m_bCentered = 0;
    // With maximum 999, page 600 and position 199 the offset is 999 - 600 - 199 = 200, the same
    // conversion as in UpdateScrollBars.
    if (vertical)
        m_iScrollY = int32_t(std::max<int64_t>(int64_t(info.max) - int64_t(info.page) - info.pos, 0));
    else
        m_iScrollX = info.pos;
}

void Display::Command(win::WindowHandle window, uint32_t id)
{
    {
        std::lock_guard lock(m_lock);
        switch (id) {
        case kZoom11:
            m_fZoom = 1.0f;
            m_bFit = 0;
            m_bZoomChanged = 1;
            m_bCentered = 1;
            break;
        case kZoomFit:
            m_bFit = 1;
            m_bZoomChanged = 1;
            m_bCentered = 1;
            break;
        case kZoomIn: ZoomIn(); break;
        case kZoomOut: ZoomOut(); break;
        case kCenter:
            // A fitted picture already fills the window, so there is nothing to centre.
            if (!m_bFit) {
                win::Rect rect;
                win::GetWindowRect(window, &rect);
                m_iScrollX = int32_t((int64_t(m_nContentWidth) - rect.Width()) / 2);
                m_iScrollY = int32_t((int64_t(m_nContentHeight) - rect.Height()) / 2);
                win::SetScrollPos(window, win::ScrollBar::kHorizontal, m_iScrollX);
                win::SetScrollPos(window, win::ScrollBar::kVertical, m_iScrollY);
                m_bCentered = 1;
            }
            break;
        case kHistogram: m_bLineProfile = !m_bLineProfile; break;
        case kShowTime: m_bShowTime = !m_bShowTime; break;
        case kHistogramAll: m_bAllPixelProfile = !m_bAllPixelProfile; break;
        default: break;
        }
    }
    Repaint(window);
}

// Looks the object up anew for each message, so a window whose object is gone gets null here and
// can still be closed.
int64_t Display::WndProc(win::WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam)
{
    Display* self = FindDisplay(window);
    if (!self) {
        if (message == win::kMsgClose)
            win::DestroyWindow(window);
        return 0;
    }
    // The low 16 bits are x and the next 16 are y: 0x00640032 is x 50, y 100.
    const int32_t x = int32_t(uint64_t(lParam) & 0xFFFF), y = int32_t((uint64_t(lParam) >> 16) & 0xFFFF);
    switch (message) {
    case win::kMsgPaint:
        self->Paint();
        break;
    case win::kMsgSize: {
        std::lock_guard lock(self->m_lock);
        self->UpdateScrollBars(window);
    }
        Repaint(window);
        break;
    case win::kMsgClose:
        // m_hWnd keeps its value here; a later Close still finds it and unregisters the class.
        win::DestroyWindow(window);
        break;
    case win::kMsgCommand:
        self->Command(window, uint32_t(wParam & 0xFFFF));
        break;
    case win::kMsgHScroll:
    case win::kMsgVScroll:
        self->ScrollStep(window, message == win::kMsgVScroll, wParam);
        Repaint(window);
        break;
    case win::kMsgMouseMove:
        win::SetCursor(window, win::Cursor::kArrow);
        break;
    case win::kMsgLButtonDown: {
        std::lock_guard lock(self->m_lock);
        const win::Rect& r = self->m_rcImage;
        if (self->m_bLineProfile && r.left < x && x < r.right && r.top < y && y < r.bottom) {
            // Screen to frame: with the picture's left edge at 10, zoom 2 and first visible column
            // 100, a click at x 50 picks column 40 / 2 + 100 = 120.
            self->m_iProfileColumn = int32_t(std::trunc(float(x - r.left) / self->m_fZoom + float(self->m_iFirstColumn)));
            self->m_iProfileRow = int32_t(std::trunc(float(y - r.top) / self->m_fZoom + float(self->m_iFirstRow)));
        }
    }
        Repaint(window);
        break;
    case win::kMsgRButtonDown: {
        win::Rect rect;
        win::GetWindowRect(window, &rect);
        std::vector<win::MenuItem> menu;
        {
            // The menu is copied because Close may clear it while it is being shown, which happens
            // without the lock.
            std::lock_guard lock(self->m_lock);
            menu = self->m_hPopupMenu;
        }
        win::TrackPopupMenu(menu, x + rect.left, y + rect.top, window);
        break;
    }
    case win::kMsgMouseWheel:
        // The high word is read as signed: 0xFF88 is -120 and makes the picture smaller.
        if (self->Wheel(int16_t(uint16_t((wParam >> 16) & 0xFFFF))))
            Repaint(window);
        break;
    default:
        break;
    }
    return 0;
}
