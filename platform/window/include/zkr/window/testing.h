// Hooks for tests: choose the back-end, read what a window shows, and feed input the way the
// windowing system would.
#pragma once

#include <functional>

#include "zkr/window/window.h"

namespace zkr::window::testing {

enum class BackendKind { kAuto, kHeadless, kX11 };
// Which back-end the next window of the process uses. kAuto (the default): X11, and no window
// when no X server can be reached; headless only when ZKR_WINDOW_BACKEND=headless chooses it.
ZKR_API void UseBackend(BackendKind kind);
ZKR_API BackendKind ActiveBackend(WindowHandle window);

// A copy of what the window shows, scroll bars included (its own pixels, not the screen's).
ZKR_API bool Snapshot(WindowHandle window, Surface* out);
// The X window id (0 headless).
ZKR_API uint64_t NativeId(WindowHandle window);

// Input as the windowing system reports it, in window coordinates; queued for the owner's pump.
// Button 1 left, 3 right, 4 and 5 the wheel.
ZKR_API bool InjectButton(WindowHandle window, int32_t x, int32_t y, int32_t button);
ZKR_API bool InjectMotion(WindowHandle window, int32_t x, int32_t y, bool buttonHeld);
ZKR_API bool InjectRelease(WindowHandle window, int32_t x, int32_t y);
// The user closing the window from its frame.
ZKR_API bool InjectCloseRequest(WindowHandle window);

// Headless menus: picks the item index (or -1 for none) when TrackPopupMenu runs.
ZKR_API void SetMenuChooser(std::function<int(const Menu& menu)> chooser);

// Headless windows: runs `hook` each time a window's pixels are presented, on the presenting
// thread and with that window's own lock held (so it must not call into that window); an empty
// hook removes it.
ZKR_API void SetPresentHook(std::function<void(WindowHandle window)> hook);

} // namespace zkr::window::testing
