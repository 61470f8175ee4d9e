// What the window layer keeps per window, and the interface its back-ends (headless, X11)
// implement. Internal to the layer.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "zkr/os/message_queue.h"
#include "zkr/window/testing.h"
#include "zkr/window/window.h"

namespace zkr::window::detail {

class Backend;

struct WindowRecord {
    // Guards everything below that is not atomic, and every use of the native window.
    std::mutex mutex;
    WindowHandle handle = 0;
    std::string className;
    WindowProc proc = nullptr;
    std::thread::id owner;
    std::shared_ptr<os::MessageQueue> queue;
    os::HandlerId handler = 0;
    Backend* backend = nullptr;
    std::atomic<bool> alive{true};
    std::atomic<bool> paintPosted{false};
    std::atomic<bool> eraseWanted{false};

    Rect rect;          // own geometry, bars included
    Surface surface;    // what the window shows, bars included
    ScrollInfo bars[2]; // horizontal, vertical
    int dragBar = -1;   // the bar whose thumb is being dragged
    int32_t dragOffset = 0;
    void* native = nullptr; // the back-end's own state

    // (0, 0, w, h) inside the visible bars. Callers hold `mutex`.
    Rect Client() const;
    bool BarVisible(int bar) const;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual testing::BackendKind Kind() const = 0;
    // On the owner thread, before the record is published. False: no window.
    virtual bool Create(const std::shared_ptr<WindowRecord>& window, uint64_t parent, const std::string& title) = 0;
    // The record's mutex is held in the calls below.
    virtual void Destroy(WindowRecord& window) = 0;
    virtual void Move(WindowRecord& window, Rect rect, bool show) = 0;
    virtual void Present(WindowRecord& window, Rect area) = 0;
    virtual void SetCursor(WindowRecord& window, Cursor cursor) = 0;
    virtual bool ParentRect(uint64_t parent, Rect* rect) = 0;
    // The largest extents a window of this back-end takes (its screen's); larger requests are
    // cut to them, as window systems keep windows within what their screens can show.
    virtual Point LargestWindow(WindowRecord& window) = 0;
    // Owner thread; the chosen item index or -1.
    virtual int TrackMenu(WindowRecord& owner, const Menu& menu, int32_t screenX, int32_t screenY) = 0;
};

Backend& HeadlessBackend();
// Null only when Xlib cannot be made thread-safe; whether a server answers shows at Create.
Backend* X11Backend();
// Takes in what the X server reported for the calling thread's windows (nothing when the thread
// has no connection).
void PollThreadConnection();

std::shared_ptr<WindowRecord> Find(WindowHandle window);

// What back-ends report, in window coordinates; each turns into messages for the owner.
void OnButton(WindowRecord& window, int32_t x, int32_t y, int32_t button);
void OnMotion(WindowRecord& window, int32_t x, int32_t y, bool buttonHeld);
void OnRelease(WindowRecord& window, int32_t x, int32_t y);
void OnCloseRequest(WindowRecord& window);
// False (nothing changed) when the window's picture cannot be had at that size.
bool OnResize(WindowRecord& window, Rect rect);
void OnExpose(WindowRecord& window, Rect area);
// The native window went away under us (its parent was destroyed).
void OnNativeGone(WindowRecord& window);

// Draws a surface holding menu items (for back-ends that show menus themselves).
constexpr int32_t kMenuItemHeight = 20;
Surface RenderMenu(const Menu& menu, int highlighted);

} // namespace zkr::window::detail
