// The X11 back-end: one connection per thread that makes windows (so each window's events are
// read on its owner thread), pixels pushed with XPutImage from the window's surface (from any
// thread: the connections are made thread-safe), and a pop-up menu of our own. A connection is
// shared by its thread and its windows and closes when the last of them lets it go, so a window
// outlives the thread that made it (frame callbacks keep painting into it). X errors on our
// connections (a parent destroyed under a child window) are swallowed; others go to the handler
// that was there before.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "backend.h"

namespace zkr::window::detail {
namespace {

// Carries the window layer's calls to an X server and feeds the server's events back to it. Create
// opens the calling thread's Connection on first need and hangs a NativeWindow on the record;
// later calls reach the server through that NativeWindow, whichever thread makes them. Events go
// the other way: PollThreadConnection, or TrackMenu's loop while a menu is open, reads them on the
// owner thread, and Handle turns them into OnExpose, OnResize, OnButton and the like. Shared
// pointers keep a connection open, while its live count tells the thread when to give up its own
// share.
struct Connection {
    ::Display* display = nullptr;
    Atom deleteWindow = 0;
    Atom protocols = 0;
    ::Cursor cross = 0;
    ::Cursor arrow = 0;
    // Weak, so an entry does not keep a record alive. Destroy may run on another thread and
    // therefore leaves the entry alone; Handle erases it when a later event for the window comes
    // in.
    std::map<::Window, std::weak_ptr<WindowRecord>> windows; // owner thread only
    std::atomic<int> live{0};                                // windows not yet destroyed
    ~Connection();
};

// Hangs on WindowRecord::native as a raw pointer. Destroy or Handle's DestroyNotify case deletes
// it, both with the record's mutex held, so whichever comes second finds null.
struct NativeWindow {
    std::shared_ptr<Connection> connection; // kept open for as long as the window exists
    ::Window window = 0;
    ::GC gc = nullptr;
};

std::mutex g_connectionsMutex;
std::set<::Display*>& g_connections = *new std::set<::Display*>; // never destroyed, as the window table
XErrorHandler g_previousHandler = nullptr;

// Xlib has one error handler for the whole process, so this one sorts errors by display. Returning
// 0 lets the program go on, where Xlib's default handler would end the process.
int OnXError(::Display* display, XErrorEvent* event)
{
    {
        std::lock_guard lock(g_connectionsMutex);
        if (g_connections.count(display))
            return 0;
    }
    return g_previousHandler ? g_previousHandler(display, event) : 0;
}

Connection::~Connection()
{
    if (!display)
        return;
    {
        // The lock is given up before the Xlib calls below: an error reported during them runs
        // OnXError on this thread, and that takes the same mutex. The entry goes before the close
        // because a display opened afterwards may get the freed address, and a later erase would
        // drop the new entry.
        std::lock_guard lock(g_connectionsMutex);
        g_connections.erase(display);
    }
    XFreeCursor(display, cross);
    XFreeCursor(display, arrow);
    XCloseDisplay(display);
}

// The calling thread's share of its connection; the thread's end lets go of it, the windows it
// made keep it.
thread_local std::shared_ptr<Connection> t_connection;

Connection* ThreadConnection()
{
    if (t_connection)
        return t_connection.get();
    ::Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    // Surface pixels go to the server unconverted as 0x00RRGGBB words, so red must sit in bits 16
    // to 23 and blue in bits 0 to 7. A 16-bit display with red mask 0xF800 gets no connection.
    if (visual->c_class != TrueColor || DefaultDepth(display, screen) < 24 || visual->red_mask != 0xFF0000 ||
        visual->blue_mask != 0xFF) {
        XCloseDisplay(display);
        return nullptr;
    }
    auto connection = std::make_shared<Connection>();
    connection->display = display;
    connection->deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    connection->protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    connection->cross = XCreateFontCursor(display, XC_crosshair);
    connection->arrow = XCreateFontCursor(display, XC_left_ptr);
    {
        std::lock_guard lock(g_connectionsMutex);
        g_connections.insert(display);
        // Installing OnXError a second time would return it as its own predecessor, and forwarding
        // to it would recurse without end; hence the test before and the reset to null after.
        if (!g_previousHandler) {
            g_previousHandler = XSetErrorHandler(OnXError);
            if (g_previousHandler == OnXError)
                g_previousHandler = nullptr;
        }
    }
    t_connection = std::move(connection);
    return t_connection.get();
}

NativeWindow* Native(WindowRecord& w) { return static_cast<NativeWindow*>(w.native); }

// Sends the part of the area that lies inside the surface to the same place in the window.
// XPutImage copies the pixels before it returns, so the surface has to hold still only during the
// call; Present's callers hold the record's mutex for that.
void PutSurface(::Display* display, ::Window window, GC gc, const Surface& surface, Rect area)
{
    area.left = std::max(area.left, 0);
    area.top = std::max(area.top, 0);
    area.right = std::min(area.right, surface.Width());
    area.bottom = std::min(area.bottom, surface.Height());
    // An exposed area may reach past the surface. If nothing is left after clipping it must stop
    // here, since the unsigned casts below would turn a negative width into a huge one.
    if (area.right <= area.left || area.bottom <= area.top)
        return;
    // Borrows the surface's memory without copying it, so XDestroyImage must not be used on this
    // image: it would free the pixels.
    XImage image{};
    image.width = surface.Width();
    image.height = surface.Height();
    image.format = ZPixmap;
    image.data = reinterpret_cast<char*>(const_cast<uint32_t*>(surface.Data()));
    image.byte_order = LSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = LSBFirst;
    image.bitmap_pad = 32;
    image.depth = 24;
    image.bytes_per_line = surface.Stride();
    image.bits_per_pixel = 32;
    image.red_mask = 0xFF0000;
    image.green_mask = 0xFF00;
    image.blue_mask = 0xFF;
    XInitImage(&image);
    XPutImage(display, window, gc, &image, area.left, area.top, area.left, area.top, unsigned(area.Width()),
              unsigned(area.Height()));
    XFlush(display);
}

class X11 final : public Backend {
public:
    testing::BackendKind Kind() const override { return testing::BackendKind::kX11; }

    // Runs on the thread that will own the window, before the record is in the window table, so w
    // itself is not locked. The parent is 0 for a top-level window, a handle of this layer, or
    // else a raw X window id.
    bool Create(const std::shared_ptr<WindowRecord>& record, uint64_t parent, const std::string& title) override
    {
        WindowRecord& w = *record;
        Connection* c = ThreadConnection();
        if (!c)
            return false;
        ::Display* d = c->display;
        ::Window parentWindow = RootWindow(d, DefaultScreen(d));
        if (parent != 0) {
            const auto layerParent = Find(parent);
            if (layerParent) {
                // The mutex keeps a DestroyWindow on another thread from deleting native while it
                // is read. The id works on this thread's connection too, because X ids are valid
                // across the whole server.
                std::lock_guard lock(layerParent->mutex);
                if (layerParent->backend != this || !layerParent->native)
                    return false;
                parentWindow = Native(*layerParent)->window;
            } else {
                parentWindow = ::Window(parent);
            }
        }
        XSetWindowAttributes attributes{};
        attributes.background_pixel = kBackground;
        attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                                StructureNotifyMask;
        attributes.cursor = c->cross;
        // X refuses a width or height of 0, so an empty rectangle still gets one pixel here, while
        // its surface stays empty.
        const ::Window window = XCreateWindow(d, parentWindow, w.rect.left, w.rect.top,
                                              unsigned(std::max(w.rect.Width(), 1)), unsigned(std::max(w.rect.Height(), 1)),
                                              parent != 0 ? 1 : 0, CopyFromParent, InputOutput, CopyFromParent,
                                              CWBackPixel | CWEventMask | CWCursor, &attributes);
        XSync(d, False);
        if (!window)
            return false;
        if (parent == 0) {
            XStoreName(d, window, title.c_str());
            XSetWMProtocols(d, window, &c->deleteWindow, 1);
        }
        XMapWindow(d, window);
        XSync(d, False);
        auto* native = new NativeWindow{t_connection, window, XCreateGC(d, window, 0, nullptr)};
        w.native = native;
        c->windows[window] = record;
        ++c->live;
        return true;
    }

    // Any thread; the window's share of its connection goes with it, and the connection closes
    // here when neither its thread nor another window still has it.
    void Destroy(WindowRecord& w) override
    {
        NativeWindow* native = Native(w);
        ::Display* d = native->connection->display;
        XFreeGC(d, native->gc);
        XDestroyWindow(d, native->window);
        XFlush(d);
        w.native = nullptr;
        // Counted down before the delete, which can drop the last share and take the Connection,
        // counter included, with it.
        --native->connection->live;
        delete native;
        // Looks only at the calling thread's connection. When another thread destroys the last
        // window, the owner thread lets go at the end of its next PollThreadConnection.
        CloseIfIdle();
    }

    // A thread lets its connection go with its last window.
    static void CloseIfIdle()
    {
        if (t_connection && t_connection->live == 0)
            t_connection.reset();
    }

    void Move(WindowRecord& w, Rect rect, bool show) override
    {
        NativeWindow* native = Native(w);
        if (!native)
            return;
        ::Display* d = native->connection->display;
        XMoveResizeWindow(d, native->window, rect.left, rect.top, unsigned(std::max(rect.Width(), 1)),
                          unsigned(std::max(rect.Height(), 1)));
        // False does not hide the window; it leaves it mapped or unmapped as it was.
        if (show)
            XMapRaised(d, native->window);
        XFlush(d);
    }

    void Present(WindowRecord& w, Rect area) override
    {
        // DestroyWindow clears alive before it waits for the record's mutex, so painting stops
        // even while native is still there.
        if (NativeWindow* native = Native(w); native && w.alive)
            PutSurface(native->connection->display, native->window, native->gc, w.surface, area);
    }

    void SetCursor(WindowRecord& w, Cursor cursor) override
    {
        if (NativeWindow* native = Native(w)) {
            Connection* c = native->connection.get();
            XDefineCursor(c->display, native->window, cursor == Cursor::kArrow ? c->arrow : c->cross);
            XFlush(c->display);
        }
    }

    // The position is relative to the parent's own parent, as X reports it. If the id names no
    // window the call returns 0 and OnXError swallows the error.
    bool ParentRect(uint64_t parent, Rect* rect) override
    {
        Connection* c = ThreadConnection();
        if (!c)
            return false;
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(c->display, ::Window(parent), &attributes))
            return false;
        *rect = {attributes.x, attributes.y, attributes.x + attributes.width, attributes.y + attributes.height};
        return true;
    }


    // Runs its own event loop and returns the chosen index or -1. It reads the owner's connection
    // and calls Handle, so it must run on the owner thread, which TrackPopupMenu checks. Messages
    // posted meanwhile stay queued until the menu closes.
    int TrackMenu(WindowRecord& owner, const Menu& menu, int32_t screenX, int32_t screenY) override
    {
        // The connection, not the window: another thread may destroy the window meanwhile.
        std::shared_ptr<Connection> connection;
        {
            std::lock_guard lock(owner.mutex);
            if (NativeWindow* native = Native(owner))
                connection = native->connection;
        }
        if (!connection)
            return -1;
        Connection* c = connection.get();
        ::Display* d = c->display;
        Surface picture = RenderMenu(menu, -1);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask;
        const ::Window window = XCreateWindow(d, RootWindow(d, DefaultScreen(d)), screenX, screenY,
                                              unsigned(picture.Width()), unsigned(picture.Height()), 0,
                                              CopyFromParent, InputOutput, CopyFromParent,
                                              CWOverrideRedirect | CWEventMask, &attributes);
        GC gc = XCreateGC(d, window, 0, nullptr);
        XMapRaised(d, window);
        // With owner_events False, pointer events are reported relative to the menu window, so a
        // press elsewhere arrives with coordinates outside the picture and closes the menu.
        XGrabPointer(d, window, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                     GrabModeAsync, None, None, CurrentTime);
        // The keyboard too, so Escape reaches the menu whichever window has the focus.
        XGrabKeyboard(d, window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        XFlush(d);
        int chosen = -1, lit = -1;
        for (bool open = true; open;) {
            XEvent event;
            XNextEvent(d, &event);
            // The thread's other windows share this connection; handling their events here keeps
            // them repainting behind the menu.
            if (event.xany.window != window) {
                Handle(*c, event);
                continue;
            }
            const auto itemAt = [&](int x, int y) {
                // Inverts RenderMenu's layout, where row 0 is the border and item i starts at 1 +
                // i * kMenuItemHeight. With 3 items the bottom border row gives index 3, which is
                // no item, so -1.
                if (x < 0 || x >= picture.Width() || y < 1)
                    return -1;
                const int index = (y - 1) / kMenuItemHeight;
                return index < int(menu.size()) ? index : -1;
            };
            switch (event.type) {
            case Expose:
                PutSurface(d, window, gc, picture, {0, 0, picture.Width(), picture.Height()});
                break;
            case MotionNotify:
                if (const int item = itemAt(event.xmotion.x, event.xmotion.y); item != lit) {
                    lit = item;
                    picture = RenderMenu(menu, lit);
                    PutSurface(d, window, gc, picture, {0, 0, picture.Width(), picture.Height()});
                }
                break;
            case ButtonPress:
                chosen = itemAt(event.xbutton.x, event.xbutton.y);
                open = false;
                break;
            case KeyPress:
                if (XLookupKeysym(&event.xkey, 0) == XK_Escape)
                    open = false;
                break;
            default:
                break;
            }
        }
        XUngrabKeyboard(d, CurrentTime);
        XUngrabPointer(d, CurrentTime);
        XFreeGC(d, gc);
        XDestroyWindow(d, window);
        XFlush(d);
        return chosen;
    }

    // Owner thread only, as it uses c.windows. It calls the On functions without the record's
    // mutex: they lock for themselves, and OnResize may go on to run the window procedure.
    static void Handle(Connection& c, const XEvent& event)
    {
        const auto it = c.windows.find(event.xany.window);
        if (it == c.windows.end())
            return;
        const std::shared_ptr<WindowRecord> w = it->second.lock();
        if (!w || !w->alive) {
            // After Destroy the entry waits for DestroyNotify, the last event for that id, or goes
            // at the next event once the record is freed.
            if (event.type == DestroyNotify || !w)
                c.windows.erase(it);
            return;
        }
        switch (event.type) {
        case Expose:
            OnExpose(*w, {event.xexpose.x, event.xexpose.y, event.xexpose.x + event.xexpose.width,
                          event.xexpose.y + event.xexpose.height});
            break;
        case ConfigureNotify:
            OnResize(*w, {event.xconfigure.x, event.xconfigure.y, event.xconfigure.x + event.xconfigure.width,
                          event.xconfigure.y + event.xconfigure.height});
            break;
        case ButtonPress:
            OnButton(*w, event.xbutton.x, event.xbutton.y, int32_t(event.xbutton.button));
            break;
        case ButtonRelease:
            if (event.xbutton.button == Button1)
                OnRelease(*w, event.xbutton.x, event.xbutton.y);
            break;
        case MotionNotify:
            OnMotion(*w, event.xmotion.x, event.xmotion.y, (event.xmotion.state & Button1Mask) != 0);
            break;
        case ClientMessage:
            if (Atom(event.xclient.data.l[0]) == c.deleteWindow)
                OnCloseRequest(*w);
            break;
        case DestroyNotify:
            if (event.xdestroywindow.window == event.xany.window) {
                c.windows.erase(it);
                std::lock_guard lock(w->mutex);
                // The server destroyed the window by itself, as when its parent goes. A
                // DestroyWindow on another thread may have got here first; whoever finds native
                // set does the counting and the delete, so neither happens twice.
                if (NativeWindow* native = Native(*w)) {
                    XFreeGC(c.display, native->gc);
                    --c.live;
                    delete native;
                    w->native = nullptr;
                }
                w->alive = false;
            }
            break;
        default:
            break;
        }
    }
};

} // namespace

void PollThreadConnection()
{
    Connection* c = t_connection.get();
    if (!c)
        return;
    while (XPending(c->display)) {
        XEvent event;
        XNextEvent(c->display, &event);
        X11::Handle(*c, event);
    }
    X11::CloseIfIdle();
}

Backend* X11Backend()
{
    // Whether a server answers is asked again for each window (through its thread's connection),
    // so a server that starts or stops later is seen.
    static X11* backend = XInitThreads() ? new X11() : nullptr;
    return backend;
}

} // namespace zkr::window::detail

namespace zkr::window::testing {

uint64_t NativeId(WindowHandle window)
{
    const auto w = detail::Find(window);
    if (!w)
        return 0;
    std::lock_guard lock(w->mutex);
    const auto* native = static_cast<detail::NativeWindow*>(w->native);
    return native ? native->window : 0;
}

} // namespace zkr::window::testing
