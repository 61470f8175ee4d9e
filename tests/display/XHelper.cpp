// Xvfb for the tests, and the X calls an application or window manager would make.
#include "XHelper.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

// Runs a private X server and plays the application, the user and the window manager on it over
// one connection, g_app. StartServer has to succeed before the window calls, since they all go
// through that connection; StopServer ends both. Clicks and close requests are events sent
// straight to a window, so the pointer never moves.
extern char** environ;

namespace xhelper {
namespace {
pid_t g_server = 0;
::Display* g_app = nullptr;
} // namespace

bool StartServer()
{
    if (access("/usr/bin/Xvfb", X_OK) != 0)
        return false;
    // A display number nobody uses, so the test never talks to another program's server.
    int number = 80 + int(getpid() % 100);
    // Either the lock file or the socket marks a number as taken. With pid 1234 the search starts
    // at 80 + 34 = 114 and goes to 115 if one of the two exists for 114.
    for (struct stat st; stat(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), &st) == 0 ||
                         stat(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), &st) == 0;)
        ++number;
    const std::string display = ":" + std::to_string(number);
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    const char* argv[] = {"Xvfb", display.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr};
    if (posix_spawn(&g_server, "/usr/bin/Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        g_server = 0;
        return false;
    }
    // Up to 300 tries 10 ms apart, so about three seconds. The socket can appear before the server
    // answers, so a failed open is simply tried again. DISPLAY is set first because
    // XOpenDisplay(nullptr) reads it, as does other code in this process that opens the default
    // display.
    for (int i = 0; i < 300; ++i) {
        struct stat st;
        if (stat(socket.c_str(), &st) == 0) {
            setenv("DISPLAY", display.c_str(), 1);
            if ((g_app = XOpenDisplay(nullptr)))
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // g_server keeps the pid here, so StopServer is still needed to end the process after a
    // time-out.
    return false;
}

// Also works after a failed or partial start, as each half is skipped when its global is unset.
// Waiting for the pid keeps the server from staying behind as a zombie.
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

// Pixels come row by row as 0xRRGGBB, so (x, y) is at y * width + x; the result is empty when no
// image could be read.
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
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(g_app, ::Window(window), False, NoEventMask, &close);
    XFlush(g_app);
}

uint64_t CreateAppWindow(int width, int height)
{
    const ::Window window = XCreateSimpleWindow(g_app, DefaultRootWindow(g_app), 0, 0, unsigned(width),
                                                unsigned(height), 0, 0, 0);
    XMapWindow(g_app, window);
    // The round trip makes sure the server has created and mapped the window before its id is used
    // over another connection.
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

// Looks for a viewable override-redirect child of the root window, the kind a window manager
// leaves alone, until one shows up or the time is over. Only the sleeps count as waiting, and a
// timeoutMs of 0 returns false without looking.
bool ClickPopupItem(int index, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 10) {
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
        if (popup) {
            XEvent press{};
            press.xbutton.type = ButtonPress;
            press.xbutton.window = popup;
            press.xbutton.button = Button1;
            press.xbutton.x = 10;
            // Aims at the middle of a 20-pixel row below a 1-pixel edge: index 2 gives 1 + 40 + 10
            // = 51.
            press.xbutton.y = 1 + index * 20 + 10;
            press.xbutton.same_screen = True;
            XSendEvent(g_app, popup, False, ButtonPressMask, &press);
            XFlush(g_app);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace xhelper
