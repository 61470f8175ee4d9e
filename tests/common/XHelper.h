// Calls into a real X server for the display tests, kept apart because Xlib's names clash with
// the display class.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xhelper {

// Starts Xvfb on a free display number and points DISPLAY at it; false when it cannot run.
bool StartServer();
void StopServer();
// A display name no server answers on.
std::string UnusedDisplay();
// The window's pixels (0x00RRGGBB), read back from the server.
std::vector<uint32_t> Grab(uint64_t window, int width, int height);
// What a window manager sends when the user closes the window.
void SendDeleteWindow(uint64_t window);
// An application's own window, made on a connection of its own.
uint64_t CreateAppWindow(int width, int height);
void DestroyAppWindow(uint64_t window);
// Whether a top-level window with this title is on the screen.
bool HasWindowTitled(const std::string& title);
// Resizes a window from outside, as the user dragging its frame would.
void ResizeWindow(uint64_t window, int width, int height);
// A right click at (x, y) in the window, as the server would report it.
void RightClick(uint64_t window, int x, int y);
// Waits up to timeoutMs for a mapped pop-up (override-redirect) window; 0 when none appeared.
uint64_t WaitForPopup(int timeoutMs);
// Waits up to timeoutMs until no pop-up is mapped; false when one stays.
bool WaitForNoPopup(int timeoutMs);
// Waits for a pop-up and clicks the item at `index` (items 20 pixels high below a 1-pixel
// border), or outside it for -1; false when none appeared.
bool ClickPopupItem(int index, int timeoutMs);
// Presses and releases Escape through the server's input path, so keyboard grabs apply.
void PressEscape();

} // namespace xhelper
