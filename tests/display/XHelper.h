// Calls into a real X server for the display tests, kept apart because Xlib's names clash with
// the display class.
#pragma once

#include <cstdint>
#include <vector>

namespace xhelper {

// Starts Xvfb on a free display number and points DISPLAY at it; false when it cannot run.
bool StartServer();
void StopServer();
// The window's pixels (0x00RRGGBB), read back from the server.
std::vector<uint32_t> Grab(uint64_t window, int width, int height);
// What a window manager sends when the user closes the window.
void SendDeleteWindow(uint64_t window);
// An application's own window, made on a connection of its own.
uint64_t CreateAppWindow(int width, int height);
void DestroyAppWindow(uint64_t window);
// A right click at (x, y) in the window, as the server would report it.
void RightClick(uint64_t window, int x, int y);
// Waits up to timeoutMs for a mapped pop-up (override-redirect) window and clicks the item at
// `index` (items 20 pixels high below a 1-pixel border); false when none appeared.
bool ClickPopupItem(int index, int timeoutMs);

} // namespace xhelper
