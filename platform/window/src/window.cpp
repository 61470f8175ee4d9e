// The window layer over its back-ends: classes, the handle table, messages and the pump, scroll
// bars (model, drawing, mouse), menus and drawing into windows.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <unordered_map>

#include "backend.h"
#include "zkr/os/clock.h"

namespace zkr::window {
namespace detail {
namespace {

// Keeps the table of windows and turns input into messages for their procedures. Input from a
// back-end or a test enters through the On functions, which post to the queue of the window's
// owner thread; Pump on that thread takes the messages out, and Dispatch runs the procedure.
// Drawing goes into the window's surface first and is then presented by the back-end. g_mutex
// guards the tables and each record's own mutex guards its geometry, scroll bars, surface and
// native window; window procedures are called with neither held.
std::mutex g_mutex; // classes, the window table, the back-end choice
// The class and window tables are never destroyed: an application's threads (frame callbacks
// painting into a window) may still use them while the process ends, after static destructors.
std::map<std::string, WindowProc>& g_classes = *new std::map<std::string, WindowProc>;
// Holds a strong reference until DestroyWindow takes it out. Find hands out another, so a record
// stays valid for a call already using it.
std::unordered_map<WindowHandle, std::shared_ptr<WindowRecord>>& g_windows =
    *new std::unordered_map<WindowHandle, std::shared_ptr<WindowRecord>>;
// Starts at 1 and only goes up, so a destroyed window's handle is not given out again.
uint64_t g_nextHandle = 1;
testing::BackendKind g_choice = testing::BackendKind::kAuto;
std::function<int(const Menu&)> g_menuChooser;

// Tells this layer's handles from X window ids, which fit in 32 bits; GetParentRect relies on it.
// The first handle is 0x4000000000000001.
constexpr WindowHandle kLayerBit = WindowHandle(1) << 62;
constexpr uint32_t kTrack = 0xC8C8C8, kThumb = 0x707070;

// The in-memory back-end only when a test or ZKR_WINDOW_BACKEND=headless chooses it; otherwise
// windows are X windows, and without a reachable server no window is made.
Backend* ChooseBackend()
{
    // Read under g_mutex, which CreateWindow holds. A back-end set by UseBackend wins over the
    // environment variable, which is looked up anew for each window.
    testing::BackendKind kind = g_choice;
    if (kind == testing::BackendKind::kAuto) {
        const char* forced = std::getenv("ZKR_WINDOW_BACKEND");
        kind = forced && std::string(forced) == "headless" ? testing::BackendKind::kHeadless
                                                           : testing::BackendKind::kX11;
    }
    if (kind == testing::BackendKind::kHeadless)
        return &HeadlessBackend();
    return X11Backend();
}

// Thumb start and length along a bar track of `length` pixels.
void ThumbGeometry(const ScrollInfo& info, int32_t length, int32_t* start, int32_t* size)
{
    // For min 0, max 99, page 10 and a track of 200: the range is 100, the thumb 200 * 10 / 100 =
    // 20 and the travel 90, so pos 45 puts the thumb at 45 * 180 / 90 = 90. The widening to 64
    // bits keeps a full int32 range from overflowing.
    const int64_t range = int64_t(info.max) - info.min + 1;
    const int64_t thumb = range > 0 ? std::clamp<int64_t>(length * int64_t(info.page) / range, 8, length) : length;
    // At least 1, because a page that covers the range would otherwise make the division below
    // divide by 0.
    const int64_t travel = std::max<int64_t>(range - int64_t(info.page), 1);
    *size = int32_t(thumb);
    *start = int32_t(std::clamp<int64_t>((int64_t(info.pos) - info.min) * (length - thumb) / travel, 0, length - thumb));
}

// The bar's track in window coordinates.
Rect BarRect(const WindowRecord& w, int bar)
{
    const Rect client = w.Client();
    // Both tracks stop at the client area's edges, so the corner square belongs to neither;
    // DrawBars paints it separately.
    if (bar == 0)
        return {0, client.bottom, client.right, client.bottom + kScrollBarSize};
    return {client.right, 0, client.right + kScrollBarSize, client.bottom};
}

// The caller holds the record's mutex and presents the result. With no bar or only one showing,
// the corner rectangle is empty and its fill does nothing.
void DrawBars(WindowRecord& w)
{
    const Rect client = w.Client();
    w.surface.FillRect({client.right, client.bottom, w.surface.Width(), w.surface.Height()}, kTrack);
    for (int bar = 0; bar < 2; ++bar) {
        if (!w.BarVisible(bar))
            continue;
        const Rect track = BarRect(w, bar);
        w.surface.FillRect(track, kTrack);
        int32_t start = 0, size = 0;
        ThumbGeometry(w.bars[bar], bar == 0 ? track.Width() : track.Height(), &start, &size);
        if (bar == 0)
            w.surface.FillRect({track.left + start, track.top + 2, track.left + start + size, track.bottom - 2}, kThumb);
        else
            w.surface.FillRect({track.left + 2, track.top + start, track.right - 2, track.top + start + size}, kThumb);
    }
}

void ClampPos(ScrollInfo& info)
{
    // The last position still shows a full page: max 99 with page 10 gives 90. Page 0 counts as 1
    // and gives 99, and a page larger than the range leaves only min.
    const int64_t top = std::max<int64_t>(int64_t(info.max) - std::max<int64_t>(int64_t(info.page) - 1, 0), info.min);
    info.pos = int32_t(std::clamp<int64_t>(info.pos, info.min, top));
}

// Returns false once the window is no longer alive. Needs no record mutex, and callers here
// release it first.
bool PostTo(WindowRecord& w, uint32_t message, uint64_t wParam, int64_t lParam)
{
    if (!w.alive)
        return false;
    return w.queue->Post({w.handler, message, wParam, uint64_t(lParam)});
}

void SendSize(WindowRecord& w, Rect client)
{
    const int64_t lParam = PackPoint(client.right, client.bottom);
    // On the owner thread the procedure has seen the new size by the time this returns; from
    // another thread it sees it at its next pump. Call it without the record's mutex, since the
    // procedure may run inside.
    if (w.owner == std::this_thread::get_id())
        SendMessage(w.handle, kMsgSize, 0, lParam);
    else
        PostTo(w, kMsgSize, 0, lParam);
}

void Dispatch(const std::weak_ptr<WindowRecord>& weak, const os::Message& message)
{
    // A message can still be in the queue when its window goes; it is dropped here.
    const std::shared_ptr<WindowRecord> w = weak.lock();
    if (!w || !w->alive)
        return;
    if (message.id == kMsgPaint) {
        // Cleared before the procedure runs, so an Invalidate made while painting, or just after
        // this line, posts a new paint message instead of being taken for part of this one.
        w->paintPosted = false;
        // The exchange uses up the request, so several erasing Invalidate calls end in one fill,
        // done just before the procedure paints.
        if (w->eraseWanted.exchange(false)) {
            std::lock_guard lock(w->mutex);
            const Rect client = w->Client();
            w->surface.FillRect(client, kBackground);
            w->backend->Present(*w, client);
        }
    }
    w->proc(w->handle, message.id, message.wParam, int64_t(message.lParam));
}

} // namespace

// The window's size less the visible bars, with its origin at (0, 0). It reads rect and bars, so
// callers hold the record's mutex.
Rect WindowRecord::Client() const
{
    Rect client{0, 0, rect.Width(), rect.Height()};
    if (BarVisible(1))
        client.right = std::max(client.right - kScrollBarSize, 0);
    if (BarVisible(0))
        client.bottom = std::max(client.bottom - kScrollBarSize, 0);
    return client;
}

bool WindowRecord::BarVisible(int bar) const
{
    const ScrollInfo& info = bars[bar];
    // A page that covers the range hides the bar: with min 0 and max 99, page 99 shows it and page
    // 100 does not. The window's pixel size plays no part.
    return info.max > info.min && int64_t(info.page) < int64_t(info.max) - info.min + 1;
}

std::shared_ptr<WindowRecord> Find(WindowHandle window)
{
    std::lock_guard lock(g_mutex);
    const auto it = g_windows.find(window);
    // A window the server destroyed stays in the table but is no longer alive, and counts as
    // unknown. Another thread may also destroy the window right after this returns, so code that
    // depends on it being alive tests again under the record's mutex, as Blit does.
    if (it == g_windows.end() || !it->second->alive)
        return nullptr;
    return it->second;
}

void OnButton(WindowRecord& w, int32_t x, int32_t y, int32_t button)
{
    std::unique_lock lock(w.mutex);
    const Rect client = w.Client();
    if (x >= client.right || y >= client.bottom) {
        const int bar = x >= client.right ? 1 : 0;
        if (button != 1 || !w.BarVisible(bar) || (bar == 0 && x >= client.right))
            return;
        const Rect track = BarRect(w, bar);
        const int32_t along = bar == 0 ? x - track.left : y - track.top;
        const int32_t length = bar == 0 ? track.Width() : track.Height();
        int32_t start = 0, size = 0;
        ThumbGeometry(w.bars[bar], length, &start, &size);
        uint32_t code;
        // The thumb is tested before the end zones, so it can be grabbed even when it lies at an
        // end of the track. The press posts nothing; it records the grip for OnMotion.
        if (along >= start && along < start + size) {
            w.dragBar = bar;
            w.dragOffset = along - start;
            return;
        }
        // No arrows are drawn, but the first and last kScrollBarSize pixels of the track act as
        // line buttons, and the rest pages towards the pointer.
        if (along < kScrollBarSize)
            code = kScrollLineUp;
        else if (along >= length - kScrollBarSize)
            code = kScrollLineDown;
        else
            code = along < start ? kScrollPageUp : kScrollPageDown;
        lock.unlock();
        PostTo(w, bar == 0 ? kMsgHScroll : kMsgVScroll, code, 0);
        return;
    }
    lock.unlock();
    const int64_t point = PackPoint(x, y);
    switch (button) {
    case 1: PostTo(w, kMsgLButtonDown, 1, point); break;
    case 3: PostTo(w, kMsgRButtonDown, 2, point); break;
    // X reports a wheel notch as button 4 or 5. The delta goes into bits 16 to 31: 120 gives
    // 0x780000 and -120 gives 0xFF880000. The cast to uint16_t keeps the minus sign from spreading
    // into the bits above.
    case 4: PostTo(w, kMsgMouseWheel, uint64_t(uint16_t(int16_t(120))) << 16, point); break;
    case 5: PostTo(w, kMsgMouseWheel, uint64_t(uint16_t(int16_t(-120))) << 16, point); break;
    default: break;
    }
}

void OnMotion(WindowRecord& w, int32_t x, int32_t y, bool buttonHeld)
{
    std::unique_lock lock(w.mutex);
    if (w.dragBar >= 0 && buttonHeld) {
        const int bar = w.dragBar;
        const Rect track = BarRect(w, bar);
        // Subtracting the grip keeps the thumb from jumping its start to the pointer.
        const int32_t along = (bar == 0 ? x - track.left : y - track.top) - w.dragOffset;
        const int32_t length = bar == 0 ? track.Width() : track.Height();
        ScrollInfo& info = w.bars[bar];
        int32_t start = 0, size = 0;
        ThumbGeometry(info, length, &start, &size);
        const int64_t travel = std::max<int64_t>(int64_t(info.max) - info.min + 1 - int64_t(info.page), 0);
        const int64_t room = std::max(length - size, 1);
        // Reverses ThumbGeometry: with range 0 to 99, page 10, a track of 200 and a thumb of 20, a
        // thumb start of 90 gives 90 * 90 / 180 = 45. Only trackPos changes; pos and the drawn
        // thumb stay until the procedure sets a new position.
        info.trackPos = int32_t(info.min + std::clamp<int64_t>(int64_t(along) * travel / room, 0, travel));
        // The message has room for the low 16 bits only; for larger ranges the procedure reads the
        // full trackPos with GetScrollInfo.
        const uint64_t wParam = kScrollThumbTrack | (uint64_t(uint16_t(info.trackPos)) << 16);
        lock.unlock();
        PostTo(w, bar == 0 ? kMsgHScroll : kMsgVScroll, wParam, 0);
        return;
    }
    lock.unlock();
    PostTo(w, kMsgMouseMove, 0, PackPoint(x, y));
}

// Only the end of a thumb drag is reported; any other release posts nothing.
void OnRelease(WindowRecord& w, int32_t, int32_t)
{
    std::unique_lock lock(w.mutex);
    const int bar = w.dragBar;
    w.dragBar = -1;
    lock.unlock();
    if (bar >= 0)
        PostTo(w, bar == 0 ? kMsgHScroll : kMsgVScroll, kScrollEnd, 0);
}

void OnCloseRequest(WindowRecord& w) { PostTo(w, kMsgClose, 0, 0); }

// Reached from SetWindowPos and from the server's ConfigureNotify. The second report of the same
// size finds nothing changed, so it neither clears the surface nor sends another size message.
void OnResize(WindowRecord& w, Rect rect)
{
    Rect client;
    {
        std::lock_guard lock(w.mutex);
        const bool sized = rect.Width() != w.rect.Width() || rect.Height() != w.rect.Height();
        w.rect = rect;
        if (!sized)
            return;
        // The old picture is replaced by background, and no paint message is posted here: the
        // procedure has to redraw when it gets kMsgSize.
        w.surface.Resize(std::max(rect.Width(), 0), std::max(rect.Height(), 0), kBackground);
        DrawBars(w);
        w.backend->Present(w, {0, 0, w.surface.Width(), w.surface.Height()});
        client = w.Client();
    }
    SendSize(w, client);
}

// The surface still holds the picture, so an exposed area is shown again without asking the window
// procedure.
void OnExpose(WindowRecord& w, Rect area)
{
    std::lock_guard lock(w.mutex);
    if (w.alive)
        w.backend->Present(w, area);
}

void OnNativeGone(WindowRecord& w)
{
    std::lock_guard lock(w.mutex);
    w.alive = false;
    w.native = nullptr;
}

Surface RenderMenu(const Menu& menu, int highlighted)
{
    const Font font;
    int32_t width = 60;
    // One pixel rather than none, because DrawText returns 0 on an empty surface and could not
    // measure.
    Surface probe(1, 1);
    for (const MenuItem& item : menu)
        width = std::max(width, probe.DrawText(0, 0, item.text, 0, font) + 16);
    // The 2 extra rows are the top and bottom border. TrackMenu's hit test depends on this layout,
    // so the two must change together.
    Surface surface(width, int32_t(menu.size()) * kMenuItemHeight + 2, 0xF0F0F0);
    for (size_t i = 0; i < menu.size(); ++i) {
        const int32_t top = 1 + int32_t(i) * kMenuItemHeight;
        const bool lit = int(i) == highlighted;
        if (lit)
            surface.FillRect({1, top, width - 1, top + kMenuItemHeight}, 0x3070C0);
        surface.DrawText(6, top + 3, menu[i].text, lit ? 0xFFFFFF : 0x000000, font);
    }
    surface.DrawLine(0, 0, width - 1, 0, 0x404040);
    surface.DrawLine(0, surface.Height() - 1, width - 1, surface.Height() - 1, 0x404040);
    surface.DrawLine(0, 0, 0, surface.Height() - 1, 0x404040);
    surface.DrawLine(width - 1, 0, width - 1, surface.Height() - 1, 0x404040);
    return surface;
}

} // namespace detail

using detail::Backend;
using detail::Find;
using detail::WindowRecord;

// A name already taken is refused, and the first procedure stays.
bool RegisterWindowClass(const std::string& name, WindowProc proc)
{
    std::lock_guard lock(detail::g_mutex);
    if (name.empty() || !proc || detail::g_classes.count(name))
        return false;
    detail::g_classes[name] = proc;
    return true;
}

bool UnregisterWindowClass(const std::string& name)
{
    std::lock_guard lock(detail::g_mutex);
    if (!detail::g_classes.count(name))
        return false;
    // Counts the records still in the table, including a window the server has destroyed but
    // DestroyWindow has not yet removed.
    for (const auto& [handle, w] : detail::g_windows)
        if (w->className == name)
            return false;
    detail::g_classes.erase(name);
    return true;
}

WindowHandle CreateWindow(const CreateParams& params)
{
    auto w = std::make_shared<WindowRecord>();
    {
        std::lock_guard lock(detail::g_mutex);
        const auto it = detail::g_classes.find(params.className);
        if (it == detail::g_classes.end())
            return 0;
        // Copied into the record, so running windows do not look up the class again.
        w->proc = it->second;
        w->backend = detail::ChooseBackend();
        if (!w->backend)
            return 0;
        w->handle = detail::kLayerBit | detail::g_nextHandle++;
    }
    w->className = params.className;
    w->owner = std::this_thread::get_id();
    // Ties the window to the calling thread, which must call Pump for the window's messages to
    // arrive.
    w->queue = os::MessageQueue::Current();
    w->rect = params.rect;
    w->surface.Resize(std::max(params.rect.Width(), 0), std::max(params.rect.Height(), 0), kBackground);
    // Fails before the handler and the table entry exist, so there is nothing to undo; only the
    // handle number is used up.
    if (!w->backend->Create(w, params.parent, params.title))
        return 0;
    std::weak_ptr<WindowRecord> weak = w;
    // The handler holds the record weakly: the record owns a share of the queue, and a strong
    // capture would tie the two in a cycle.
    w->handler = w->queue->AddHandler([weak](const os::Message& m) { detail::Dispatch(weak, m); });
    {
        // Must come before SendSize: SendMessage looks the handle up in the table and would drop
        // the size message if it were not there. The procedure therefore sees the handle before
        // CreateWindow returns it.
        std::lock_guard lock(detail::g_mutex);
        detail::g_windows[w->handle] = w;
    }
    {
        std::lock_guard lock(w->mutex);
        w->backend->Present(*w, {0, 0, w->surface.Width(), w->surface.Height()});
    }
    Rect client;
    {
        std::lock_guard lock(w->mutex);
        client = w->Client();
    }
    detail::SendSize(*w, client);
    return w->handle;
}

bool DestroyWindow(WindowHandle window)
{
    std::shared_ptr<WindowRecord> w;
    {
        std::lock_guard lock(detail::g_mutex);
        const auto it = detail::g_windows.find(window);
        if (it == detail::g_windows.end())
            return false;
        w = it->second;
        // Taken out under g_mutex, so of two threads destroying the same window only one goes on;
        // the other gets false.
        detail::g_windows.erase(it);
    }
    // Set before waiting for the record's mutex, so posts are refused and drawing stops as early
    // as possible. The lock below then waits for a paint in progress before native goes away.
    w->alive = false;
    w->queue->RemoveHandler(w->handler);
    std::lock_guard lock(w->mutex);
    // Null if the server destroyed the window first, since Handle then released native.
    if (w->native)
        w->backend->Destroy(*w);
    return true;
}

bool IsWindow(WindowHandle window) { return Find(window) != nullptr; }

bool IsOwnerThread(WindowHandle window)
{
    const auto w = Find(window);
    return w && w->owner == std::this_thread::get_id();
}

std::string GetClassName(WindowHandle window)
{
    const auto w = Find(window);
    return w ? w->className : std::string();
}

bool GetWindowRect(WindowHandle window, Rect* rect)
{
    const auto w = Find(window);
    if (!w || !rect)
        return false;
    std::lock_guard lock(w->mutex);
    *rect = w->rect;
    return true;
}

bool GetClientRect(WindowHandle window, Rect* rect)
{
    const auto w = Find(window);
    if (!w || !rect)
        return false;
    std::lock_guard lock(w->mutex);
    *rect = w->Client();
    return true;
}

bool GetParentRect(uint64_t parent, Rect* rect)
{
    if (!rect || parent == 0)
        return false;
    // A handle of this layer is answered from its record, anything else by the X server, whichever
    // back-end the windows use.
    if (parent & detail::kLayerBit)
        return GetWindowRect(parent, rect);
    Backend* x11 = detail::X11Backend();
    return x11 && x11->ParentRect(parent, rect);
}

bool SetWindowPos(WindowHandle window, Rect rect, bool show)
{
    const auto w = Find(window);
    if (!w)
        return false;
    // An inverted rectangle becomes empty at its left or top edge: left 10 with right 5 ends as
    // width 0.
    rect.right = std::max(rect.right, rect.left);
    rect.bottom = std::max(rect.bottom, rect.top);
    // A window's extents are 32-bit: a rectangle wider or taller than that leaves it as it is.
    if (!rect.Representable())
        return false;
    {
        std::lock_guard lock(w->mutex);
        w->backend->Move(*w, rect, show);
    }
    // Applied at once rather than when the server reports it, so the new size is in force on
    // return, and a headless window, whose Move does nothing, is resized the same way.
    detail::OnResize(*w, rect);
    return true;
}

int64_t SendMessage(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam)
{
    const auto w = Find(window);
    if (!w)
        return 0;
    // A direct call, so its result comes back. From another thread the message is only posted, and
    // 0 is returned without waiting for it.
    if (w->owner == std::this_thread::get_id())
        return w->proc(window, message, wParam, lParam);
    // Goes through Invalidate so that it joins a paint message already waiting.
    if (message == kMsgPaint)
        Invalidate(window, false);
    else
        detail::PostTo(*w, message, wParam, lParam);
    return 0;
}

bool PostMessage(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam)
{
    const auto w = Find(window);
    return w && detail::PostTo(*w, message, wParam, lParam);
}

bool Invalidate(WindowHandle window, bool erase)
{
    const auto w = Find(window);
    if (!w)
        return false;
    // Set before paintPosted is tested: if a paint message is already waiting, Dispatch has yet to
    // read eraseWanted and will see this request.
    if (erase)
        w->eraseWanted = true;
    if (w->paintPosted.exchange(true))
        return true;
    if (!detail::PostTo(*w, kMsgPaint, 0, 0)) {
        // Taken back, or later calls would believe that a paint message is on its way.
        w->paintPosted = false;
        return false;
    }
    return true;
}

size_t Pump(uint32_t timeoutMs)
{
    const auto queue = os::MessageQueue::Current();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t count = 0;
    for (;;) {
        // X events are read only here and while a menu is open, and become queue messages that the
        // next line can dispatch.
        detail::PollThreadConnection();
        count += queue->DispatchPending();
        const auto now = std::chrono::steady_clock::now();
        // Returns as soon as something was dispatched; with timeout 0 it makes one pass. X events
        // that post no message do not count, so an expose alone does not end the wait.
        if (count > 0 || now >= deadline)
            return count;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        os::Message message;
        // Waits in slices of at most 4 ms so that X events are polled again soon: with 10 ms left
        // it waits 4, and with less than 1 ms left it waits 1 instead of spinning.
        if (queue->Get(&message, uint32_t(std::clamp<int64_t>(left, 1, 4)))) {
            queue->Dispatch(message);
            ++count;
        }
    }
}

bool SetScrollInfo(WindowHandle window, ScrollBar bar, uint32_t mask, const ScrollInfo& info)
{
    const auto w = Find(window);
    if (!w)
        return false;
    Rect before, after;
    {
        std::lock_guard lock(w->mutex);
        before = w->Client();
        ScrollInfo& kept = w->bars[bar == ScrollBar::kVertical ? 1 : 0];
        if (mask & kScrollRange) {
            kept.min = info.min;
            kept.max = std::max(info.max, info.min);
        }
        if (mask & kScrollPage)
            kept.page = info.page;
        if (mask & kScrollPos)
            kept.pos = info.pos;
        // After the masked fields are in, so one call can set range, page and position together: 0
        // to 99, page 10 and pos 95 ends at 90.
        detail::ClampPos(kept);
        after = w->Client();
        // A bar appeared or vanished and the client area changed with it. Its picture is cleared
        // and no message is sent, so the caller must redraw.
        if (!(before == after))
            w->surface.FillRect({0, 0, w->surface.Width(), w->surface.Height()}, kBackground);
        detail::DrawBars(*w);
        w->backend->Present(*w, {0, 0, w->surface.Width(), w->surface.Height()});
    }
    return true;
}

bool GetScrollInfo(WindowHandle window, ScrollBar bar, ScrollInfo* info)
{
    const auto w = Find(window);
    if (!w || !info)
        return false;
    std::lock_guard lock(w->mutex);
    *info = w->bars[bar == ScrollBar::kVertical ? 1 : 0];
    return true;
}

bool SetScrollPos(WindowHandle window, ScrollBar bar, int32_t pos)
{
    ScrollInfo info;
    info.pos = pos;
    return SetScrollInfo(window, bar, kScrollPos, info);
}

bool SetCursor(WindowHandle window, Cursor cursor)
{
    const auto w = Find(window);
    if (!w)
        return false;
    std::lock_guard lock(w->mutex);
    w->backend->SetCursor(*w, cursor);
    return true;
}

bool TrackPopupMenu(const Menu& menu, int32_t screenX, int32_t screenY, WindowHandle owner)
{
    const auto w = Find(owner);
    if (!w || w->owner != std::this_thread::get_id() || menu.empty())
        return false;
    int chosen = -1;
    if (w->backend->Kind() == testing::BackendKind::kHeadless) {
        std::function<int(const Menu&)> chooser;
        {
            std::lock_guard lock(detail::g_mutex);
            // Copied out so that the chooser runs without g_mutex and may call back into this
            // layer.
            chooser = detail::g_menuChooser;
        }
        chosen = chooser ? chooser(menu) : -1;
    } else {
        chosen = w->backend->TrackMenu(*w, menu, screenX, screenY);
    }
    // Covers both a menu closed without a choice and an index from the chooser that is out of
    // range.
    if (chosen < 0 || size_t(chosen) >= menu.size())
        return false;
    return detail::PostTo(*w, kMsgCommand, menu[size_t(chosen)].id, 0);
}

bool Blit(WindowHandle window, const Surface& picture, int32_t x, int32_t y)
{
    const auto w = Find(window);
    if (!w)
        return false;
    std::lock_guard lock(w->mutex);
    // Find's answer may be out of date by the time the mutex is held.
    if (!w->alive)
        return false;
    const Rect client = w->Client();
    const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    // Clipped to the client area, so the scroll bars stay untouched. A picture 10 wide at x = -4
    // fills columns 0 to 5 from its column 4 on.
    const int32_t x1 = int32_t(std::min<int64_t>(int64_t(x) + picture.Width(), client.right));
    const int32_t y1 = int32_t(std::min<int64_t>(int64_t(y) + picture.Height(), client.bottom));
    if (x1 <= x0 || y1 <= y0)
        return true;
    for (int32_t row = y0; row < y1; ++row)
        std::copy_n(picture.Row(row - y) + (x0 - x), x1 - x0, w->surface.Row(row) + x0);
    w->backend->Present(*w, {x0, y0, x1, y1});
    return true;
}

bool FillBackground(WindowHandle window, Rect rect)
{
    const auto w = Find(window);
    if (!w)
        return false;
    std::lock_guard lock(w->mutex);
    const Rect client = w->Client();
    rect = {std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, client.right),
            std::min(rect.bottom, client.bottom)};
    // Nothing visible to fill still counts as success.
    if (rect.right <= rect.left || rect.bottom <= rect.top)
        return true;
    w->surface.FillRect(rect, kBackground);
    w->backend->Present(*w, rect);
    return true;
}

namespace testing {

void UseBackend(BackendKind kind)
{
    std::lock_guard lock(detail::g_mutex);
    // Affects windows created from now on; each existing window keeps the back-end in its record.
    detail::g_choice = kind;
}

BackendKind ActiveBackend(WindowHandle window)
{
    const auto w = Find(window);
    return w ? w->backend->Kind() : BackendKind::kAuto;
}

bool Snapshot(WindowHandle window, Surface* out)
{
    const auto w = Find(window);
    if (!w || !out)
        return false;
    std::lock_guard lock(w->mutex);
    *out = w->surface;
    return true;
}

// Enters where X events do, with either back-end. Only the posting is done here, so the procedure
// sees the message once its thread pumps.
bool InjectButton(WindowHandle window, int32_t x, int32_t y, int32_t button)
{
    const auto w = Find(window);
    if (w)
        detail::OnButton(*w, x, y, button);
    return w != nullptr;
}

bool InjectMotion(WindowHandle window, int32_t x, int32_t y, bool buttonHeld)
{
    const auto w = Find(window);
    if (w)
        detail::OnMotion(*w, x, y, buttonHeld);
    return w != nullptr;
}

bool InjectRelease(WindowHandle window, int32_t x, int32_t y)
{
    const auto w = Find(window);
    if (w)
        detail::OnRelease(*w, x, y);
    return w != nullptr;
}

bool InjectCloseRequest(WindowHandle window)
{
    const auto w = Find(window);
    if (w)
        detail::OnCloseRequest(*w);
    return w != nullptr;
}

// Asked only for headless windows, in place of showing the menu. Without a chooser TrackPopupMenu
// returns false there.
void SetMenuChooser(std::function<int(const Menu& menu)> chooser)
{
    std::lock_guard lock(detail::g_mutex);
    detail::g_menuChooser = std::move(chooser);
}

} // namespace testing
} // namespace zkr::window
