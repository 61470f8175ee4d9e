// Windows with a message queue per owner thread, the stand-in for the windowing system's user
// interface calls. A window belongs to the thread that created it: its window procedure runs
// only there, from `Pump` (the message loop the application runs on that thread) or from a
// `SendMessage` made on that thread. Other threads may post, invalidate, draw and query, and
// never wait for the owner. Handles are generation-checked: a destroyed window's handle is never
// reused, and every call on it fails quietly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZKR_Export.h"
#include "zkr/window/surface.h"

namespace zkr::window {

// A window of this layer; 0 is no window. Layer handles carry bit 62, so they never equal an
// X window id, and a parent may be given as either.
using WindowHandle = uint64_t;

// Message numbers (the values the windowing system uses for them).
enum : uint32_t {
    kMsgSize = 0x0005,
    kMsgPaint = 0x000F,
    kMsgClose = 0x0010,
    kMsgCommand = 0x0111,
    kMsgHScroll = 0x0114,
    kMsgVScroll = 0x0115,
    kMsgMouseMove = 0x0200,
    kMsgLButtonDown = 0x0201,
    kMsgRButtonDown = 0x0204,
    kMsgMouseWheel = 0x020A,
};

// Scroll requests, in the low 16 bits of a scroll message's wParam; the thumb position of
// kScrollThumbTrack is in its high 16 bits.
enum : uint32_t {
    kScrollLineUp = 0,
    kScrollLineDown = 1,
    kScrollPageUp = 2,
    kScrollPageDown = 3,
    kScrollThumbPosition = 4,
    kScrollThumbTrack = 5,
    kScrollTop = 6,
    kScrollBottom = 7,
    kScrollEnd = 8,
};

// Mouse messages carry x in the low 16 bits of lParam and y in the next 16 (client
// coordinates); the wheel carries its signed delta (120 a notch) in bits 16-31 of wParam.
constexpr int64_t PackPoint(int32_t x, int32_t y) { return int64_t((uint32_t(x) & 0xFFFF) | ((uint32_t(y) & 0xFFFF) << 16)); }

// A window procedure. Its answer goes back to SendMessage.
using WindowProc = int64_t (*)(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam);

// Class names map to window procedures. Registering a name twice fails; so does unregistering a
// class while windows of it exist.
ZKR_API bool RegisterWindowClass(const std::string& name, WindowProc proc);
ZKR_API bool UnregisterWindowClass(const std::string& name);

struct CreateParams {
    std::string className;
    std::string title;
    uint64_t parent = 0;   // 0: a top-level window; else a layer handle or a foreign X window id
    Rect rect;             // position (in the parent, or on the screen) and size
};
// Creates the window on the calling thread, which owns it from then on, and sends it kMsgSize
// before returning. 0 when the class is unknown or the window could not be made.
ZKR_API WindowHandle CreateWindow(const CreateParams& params);
// Destroys the window. On the owner thread at once; from another thread the window is cut off
// at once (no more drawing, no more messages) and its resources go at the owner's next pump.
// After the call returns no message of the window is being handled on another thread.
ZKR_API bool DestroyWindow(WindowHandle window);
ZKR_API bool IsWindow(WindowHandle window);
ZKR_API bool IsOwnerThread(WindowHandle window);
ZKR_API std::string GetClassName(WindowHandle window);

// The window's own rectangle (position and size, scroll bars included).
ZKR_API bool GetWindowRect(WindowHandle window, Rect* rect);
// (0, 0, width, height) of the area inside the visible scroll bars.
ZKR_API bool GetClientRect(WindowHandle window, Rect* rect);
// The rectangle of a parent given to CreateWindow (layer handle or foreign X window).
ZKR_API bool GetParentRect(uint64_t parent, Rect* rect);
// Moves and sizes the window, and shows it when asked; a size change sends kMsgSize. A rectangle
// whose width or height does not fit 32 bits is refused (false) and changes nothing.
ZKR_API bool SetWindowPos(WindowHandle window, Rect rect, bool show);

// On the owner thread: calls the window procedure at once. From another thread: posts the
// message and returns 0 without waiting.
ZKR_API int64_t SendMessage(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam);
ZKR_API bool PostMessage(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam);
// Asks for a kMsgPaint; requests made before the paint runs are merged into one. With `erase`
// the client area is filled with the background before the window procedure sees the message.
ZKR_API bool Invalidate(WindowHandle window, bool erase);

// The calling thread's message loop: takes in what the windowing system reported and runs every
// message waiting for this thread's windows; waits up to timeoutMs for the first one. Returns
// the number of messages handled.
ZKR_API size_t Pump(uint32_t timeoutMs);

// Scroll bars, after the windowing system's model: a bar is shown while its page is smaller than
// its range, and takes kScrollBarSize pixels of the client area; positions are kept within
// [min, max - max(page - 1, 0)].
enum class ScrollBar { kHorizontal, kVertical };
struct ScrollInfo {
    int32_t min = 0;
    int32_t max = 0;
    uint32_t page = 0;
    int32_t pos = 0;
    int32_t trackPos = 0;
};
enum : uint32_t { kScrollRange = 1, kScrollPage = 2, kScrollPos = 4, kScrollAll = 7 };
constexpr int32_t kScrollBarSize = 16;
ZKR_API bool SetScrollInfo(WindowHandle window, ScrollBar bar, uint32_t mask, const ScrollInfo& info);
ZKR_API bool GetScrollInfo(WindowHandle window, ScrollBar bar, ScrollInfo* info);
ZKR_API bool SetScrollPos(WindowHandle window, ScrollBar bar, int32_t pos);

enum class Cursor { kCross, kArrow };
ZKR_API bool SetCursor(WindowHandle window, Cursor cursor);

// A pop-up menu: items in order, each with its command identifier.
struct MenuItem {
    uint32_t id = 0;
    std::string text;
};
using Menu = std::vector<MenuItem>;
// Shows the menu at a screen point and waits for a choice (owner thread only); a chosen item
// arrives as kMsgCommand with its id in wParam. False when nothing was chosen.
ZKR_API bool TrackPopupMenu(const Menu& menu, int32_t screenX, int32_t screenY, WindowHandle owner);

// Copies a picture into the client area with its top-left corner at (x, y), and shows it. From
// any thread; false (nothing drawn) when the window is gone.
ZKR_API bool Blit(WindowHandle window, const Surface& picture, int32_t x, int32_t y);
// Fills a client rectangle with the window's background grey (0x808080).
ZKR_API bool FillBackground(WindowHandle window, Rect rect);
constexpr uint32_t kBackground = 0x808080;

} // namespace zkr::window
