// A program that opens the first camera of a family, leaves it running and ends without closing
// anything. Arguments: the SDK library's path, the family ("usb" or "drn"), how the program ends
// ("return", "exit" or "dlclose"), then what it leaves open: "stream", "display", "record <file>",
// "callers" (threads of the program that keep calling exports that log, read the table, the
// settings and the feature names, up to the program's last moment), "genicam" (threads that keep
// calling a GenICam forwarder), and "fork": three children forked with all that running, one
// after the other, each ending as the program does (a dlclose child unloads at once); each must
// end with status 0 within 10 s.
// Exit codes: 0 ended, 2 the library did not load, 3 a call failed (its name on standard error),
// 4 a forked child did not end, 5 one ended otherwise.
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KX_SDK.h"
#include "child_wait.h"

namespace {

void* g_library = nullptr;
std::atomic<uint32_t> g_frames{0};
std::atomic<uint32_t> g_width{0}, g_height{0}, g_bytesPerPixel{0};
std::atomic<bool> g_display{false}, g_record{false};
std::atomic<bool> g_callersRun{true};
std::atomic<uint32_t> g_calls{0};
std::vector<std::thread> g_callers;
bool g_forkedChild = false;
std::atomic<bool> g_genicam{true};
std::atomic<int> g_genicamCallers{0}; // threads calling forwarders right now

template <class Fn> Fn Entry(const char* name)
{
    return reinterpret_cast<Fn>(dlsym(g_library, name));
}

#define CALL(name, ...)                                                                        \
    do {                                                                                       \
        const RESULT_CODE r = Entry<decltype(&name)>(#name)(__VA_ARGS__);                      \
        if (r != RESULT_OK) {                                                                  \
            std::fprintf(stderr, "%s: 0x%04X\n", #name, unsigned(r));                          \
            return 3;                                                                          \
        }                                                                                      \
    } while (0)

// Counts frames and, once they are open, shows them in the window and adds them to the recording,
// as a program would; it keeps doing so while the program ends.
void OnFrame(DEVICE_HANDLE device, FrameInfo frame, void*)
{
    if (g_frames.fetch_add(1) == 0 && frame.Width && frame.Height) {
        g_bytesPerPixel = frame.Size / (frame.Width * frame.Height);
        g_height = frame.Height;
        g_width = frame.Width;
    }
    if (g_display)
        Entry<decltype(&KX_DisplayFrame)>("KX_DisplayFrame")(device, 0, &frame, 0);
    if (g_record)
        Entry<decltype(&KX_VideoRecordAddFrame)>("KX_VideoRecordAddFrame")(device, 0, frame.Buffer, frame.Size);
}

// Calls until told to stop, or until the process is gone. The answers do not matter while the
// program ends; that nothing crashes, hangs or races does.
void Caller(DEVICE_HANDLE device, int32_t first)
{
    const auto getInfo = Entry<decltype(&KX_DeviceGetInfo)>("KX_DeviceGetInfo");
    const auto getValue = Entry<decltype(&KX_ParamGetValue)>("KX_ParamGetValue");
    while (g_callersRun.load(std::memory_order_relaxed)) {
        DeviceInfo info{};
        getInfo(&first, &info, DEVICE_INDEX, FAMILY_ANY);
        PARAM_ITEM item{1, 0, "ExposureTime"};
        int32_t value = 0;
        getValue(device, &item, &value, VALUE_INT);
        if (g_calls.fetch_add(1, std::memory_order_relaxed) % 16 == 0) {
            PARAM_ITEM logSwitch{0, 0x0001, ""};
            getValue(device, &logSwitch, &value, VALUE_INT);
        }
    }
}

int Run(int argc, char** argv)
{
    const uint32_t family = std::strcmp(argv[2], "drn") == 0 ? FAMILY_DRN : FAMILY_USB;
    uint8_t count = 0;
    CALL(KX_DeviceScan, &count, family);
    if (count == 0) {
        std::fprintf(stderr, "no camera\n");
        return 3;
    }
    int32_t first = 0;
    DEVICE_HANDLE device = nullptr;
    CALL(KX_DeviceOpen, &first, &device, DEVICE_INDEX, family);
    for (int i = 4; i < argc; ++i) {
        const std::string what = argv[i];
        if (what == "stream") {
            CALL(KX_SetFrameCallback, device, OnFrame, nullptr, FRAME_CALLBACK_RAW);
            CALL(KX_CaptureStart, device);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (g_frames.load() < 2 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (g_frames.load() < 2) {
                std::fprintf(stderr, "no frames\n");
                return 3;
            }
        } else if (what == "display") {
            const RECT rect{0, 0, 320, 240};
            CALL(KX_DisplayInit, device, 0, 0, &rect, 0, "ending");
            Entry<decltype(&KX_DisplayPump)>("KX_DisplayPump")(10);
            g_display = true;
        } else if (what == "record" && i + 1 < argc) {
            // The stream's frames when it runs, else a few frames of our own.
            const bool streaming = g_width != 0;
            const uint32_t width = streaming ? g_width.load() : 64, height = streaming ? g_height.load() : 48;
            const uint32_t bytesPerPixel = streaming ? g_bytesPerPixel.load() : 3;
            CALL(KX_VideoRecordInit, device, 0, argv[++i], bytesPerPixel, width, height, 10.0f, 0);
            if (streaming) {
                g_record = true;
                const uint32_t from = g_frames.load();
                while (g_frames.load() < from + 3)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            static uint8_t pixels[64 * 48 * 3];
            for (int n = 0; n < 3; ++n) {
                std::memset(pixels, n * 40, sizeof pixels);
                CALL(KX_VideoRecordAddFrame, device, 0, pixels, uint32_t(sizeof pixels));
            }
        } else if (what == "callers") {
            for (int t = 0; t < 4; ++t)
                g_callers.emplace_back(Caller, device, first);
            while (g_calls.load() < 100)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else if (what == "genicam") {
            const auto forwarder = Entry<decltype(&SVFeatureGetValueBool)>("SVFeatureGetValueBool");
            for (int t = 0; t < 4; ++t) {
                ++g_genicamCallers;
                std::thread([forwarder] {
                    while (g_genicam) {
                        uint8_t value = 0;
                        forwarder(nullptr, nullptr, &value, 0, 0);
                    }
                    --g_genicamCallers;
                }).detach();
            }
        } else if (what == "fork") {
            for (int n = 0; n < 3; ++n) {
                const pid_t child = fork();
                if (child == 0) {
                    g_forkedChild = true;
                    return 0;
                }
                int status = 0;
                if (!zkr::test::WaitForChild(child, std::chrono::seconds(10), &status)) {
                    std::fprintf(stderr, "forked child %d did not end\n", n);
                    return 4;
                }
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                    std::fprintf(stderr, "forked child %d ended with status %d\n", n, status);
                    return 5;
                }
            }
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return 1;
    g_library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!g_library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    const int result = Run(argc, argv);
    if (result != 0)
        return result;
    const std::string ending = argv[3];
    // The program's own threads are still calling as it ends, except into a library it unloads
    // (a forked child has none of them).
    if (!g_forkedChild) {
        for (std::thread& caller : g_callers) {
            if (ending == "dlclose") {
                g_callersRun = false;
                caller.join();
            } else {
                caller.detach();
            }
        }
    }
    if (ending == "exit")
        std::exit(0);
    if (ending == "dlclose" && g_forkedChild) {
        dlclose(g_library); // nothing of the parent's calls into the library here
    } else if (ending == "dlclose") {
        // Callbacks may go on after the unload, but no longer into the library: once two more
        // frames have passed, none is inside a display or recording call.
        g_display = false;
        g_record = false;
        g_genicam = false;
        while (g_genicamCallers.load() > 0)
            std::this_thread::yield();
        const uint32_t from = g_frames.load();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (g_frames.load() < from + 2 && g_width != 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        dlclose(g_library);
    }
    return 0;
}
