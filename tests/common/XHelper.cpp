// Xvfb for the tests, and the X calls an application or window manager would make.
#include "XHelper.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "wait_until.h"

namespace xhelper {
namespace {
pid_t g_server = 0;
::Display* g_app = nullptr;
XErrorHandler g_otherHandler = nullptr;

// Windows the tests look at belong to other connections and can go between a tree query and the
// look-up that follows: such errors on the tests' own connection are expected, not fatal.
int IgnoreOwnErrors(::Display* display, XErrorEvent* event)
{
    if (display == g_app)
        return 0;
    return g_otherHandler ? g_otherHandler(display, event) : 0;
}

// The server writes nowhere the test runner reads, so a test that dies cannot leave it holding the
// runner's output open, and it ends with the test's thread that started it.
pid_t SpawnServer(const std::string& display)
{
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child != 0)
        return child;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(127);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
    }
    const char* argv[] = {"Xvfb", display.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr};
    execv("/usr/bin/Xvfb", const_cast<char**>(argv));
    _exit(127);
}

// A display number nobody uses from `first` on, so a test never talks to another program's server.
int FreeDisplayNumber(int first)
{
    int number = first + int(getpid() % 100);
    for (struct stat st; stat(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), &st) == 0 ||
                         stat(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), &st) == 0;)
        ++number;
    return number;
}

} // namespace

// Far from the numbers servers are started on, so no test's server comes up there meanwhile.
std::string UnusedDisplay() { return ":" + std::to_string(FreeDisplayNumber(1000)); }

bool StartServer()
{
    if (access("/usr/bin/Xvfb", X_OK) != 0)
        return false;
    const int number = FreeDisplayNumber(80);
    const std::string display = ":" + std::to_string(number);
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    g_server = SpawnServer(display);
    if (g_server < 0) {
        g_server = 0;
        return false;
    }
    // A loaded machine may take seconds to start it.
    const bool up = zkr::test::WaitUntil(
        [&] {
            struct stat st;
            if (stat(socket.c_str(), &st) != 0)
                return false;
            setenv("DISPLAY", display.c_str(), 1);
            return (g_app = XOpenDisplay(nullptr)) != nullptr;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(10));
    if (!up)
        return false;
    const XErrorHandler previous = XSetErrorHandler(IgnoreOwnErrors);
    if (previous != IgnoreOwnErrors)
        g_otherHandler = previous;
    return true;
}

void StopServer()
{
    if (g_app)
        XCloseDisplay(g_app);
    g_app = nullptr;
    if (g_server > 0) {
        kill(g_server, SIGTERM);
        waitpid(g_server, nullptr, 0);
    }
    g_server = 0;
}

std::vector<uint32_t> Grab(uint64_t window, int width, int height)
{
    std::vector<uint32_t> pixels;
    XImage* image = XGetImage(g_app, ::Window(window), 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image)
        return pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(uint32_t(XGetPixel(image, x, y) & 0xFFFFFF));
    XDestroyImage(image);
    return pixels;
}

void SendDeleteWindow(uint64_t window)
{
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = ::Window(window);
    close.xclient.message_type = XInternAtom(g_app, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(g_app, "WM_DELETE_WINDOW", False));
    XSendEvent(g_app, ::Window(window), False, NoEventMask, &close);
    XFlush(g_app);
}

uint64_t CreateAppWindow(int width, int height)
{
    const ::Window window = XCreateSimpleWindow(g_app, DefaultRootWindow(g_app), 0, 0, unsigned(width),
                                                unsigned(height), 0, 0, 0);
    XMapWindow(g_app, window);
    XSync(g_app, False);
    return window;
}

void DestroyAppWindow(uint64_t window)
{
    XDestroyWindow(g_app, ::Window(window));
    XSync(g_app, False);
}

void RightClick(uint64_t window, int x, int y)
{
    XEvent press{};
    press.xbutton.type = ButtonPress;
    press.xbutton.window = ::Window(window);
    press.xbutton.button = Button3;
    press.xbutton.x = x;
    press.xbutton.y = y;
    press.xbutton.same_screen = True;
    XSendEvent(g_app, ::Window(window), False, ButtonPressMask, &press);
    XFlush(g_app);
}

bool HasWindowTitled(const std::string& title)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    bool found = false;
    if (!XQueryTree(g_app, DefaultRootWindow(g_app), &root, &parent, &children, &count))
        return false;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(g_app, children[i], &name) && name) {
            found = title == name;
            XFree(name);
        }
    }
    XFree(children);
    return found;
}

void ResizeWindow(uint64_t window, int width, int height)
{
    XResizeWindow(g_app, ::Window(window), unsigned(width), unsigned(height));
    XSync(g_app, False);
}

namespace {

::Window MappedPopup()
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ::Window popup = 0;
    if (XQueryTree(g_app, DefaultRootWindow(g_app), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(g_app, children[i], &attributes) && attributes.override_redirect &&
                attributes.map_state == IsViewable)
                popup = children[i];
        }
        XFree(children);
    }
    return popup;
}

} // namespace

uint64_t WaitForPopup(int timeoutMs)
{
    ::Window popup = 0;
    zkr::test::WaitUntil([&] { return (popup = MappedPopup()) != 0; }, std::chrono::milliseconds(timeoutMs),
                         std::chrono::milliseconds(10));
    return popup;
}

bool WaitForNoPopup(int timeoutMs)
{
    return zkr::test::WaitUntil([] { return !MappedPopup(); }, std::chrono::milliseconds(timeoutMs),
                                std::chrono::milliseconds(10));
}

bool ClickPopupItem(int index, int timeoutMs)
{
    const ::Window popup = ::Window(WaitForPopup(timeoutMs));
    if (!popup)
        return false;
    XEvent press{};
    press.xbutton.type = ButtonPress;
    press.xbutton.window = popup;
    press.xbutton.button = Button1;
    press.xbutton.x = index < 0 ? -10 : 10;
    press.xbutton.y = index < 0 ? -10 : 1 + index * 20 + 10;
    press.xbutton.same_screen = True;
    XSendEvent(g_app, popup, False, ButtonPressMask, &press);
    XFlush(g_app);
    return true;
}

void PressEscape()
{
    const KeyCode code = XKeysymToKeycode(g_app, XK_Escape);
    XTestFakeKeyEvent(g_app, code, True, 0);
    XTestFakeKeyEvent(g_app, code, False, 0);
    XSync(g_app, False);
}

} // namespace xhelper
