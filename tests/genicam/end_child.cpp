// A program linked to the SDK library, which starts the outside GenICam SDK (the fake) while it
// loads, and then simply returns from main in the way its argument names:
//   blocked-wait   while a thread waits in SVStreamWaitForNewBuffer without time-out
//   stop-joins     with an outside stop that joins a thread of its own calling an export
//   busy-callers   while 16 threads call forwarders and the outside stop takes 50 ms
// The process must then end with status 0, in bounded time, with nothing used after it is freed.
#include <dlfcn.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "KX_SDK_SV.h"
#include "fake_svs.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const char* folder = getenv("SVS_SDK_BIN_64");
    if (!folder)
        return 3;
    // Loaded by the SDK library's start-up already; this only reaches its controls.
    FakeSvsControl fake(std::string(folder) + "/SVGenSDK64.so");
    if (!fake.Ok())
        return 4;
    const std::string mode = argv[1];
    if (mode == "blocked-wait") {
        std::thread([] { SVStreamWaitForNewBuffer(nullptr, nullptr, nullptr, 0xFFFFFFFFu); }).detach();
        if (!fake.WaitPending(5000))
            return 5;
    } else if (mode == "stop-joins") {
        fake.OnThread("SVLibClose", "SVFeatureUnRegisterInvalidateCB", false);
    } else if (mode == "busy-callers") {
        fake.CloseDelay(50);
        static std::atomic<int> started{0};
        for (int t = 0; t < 16; ++t)
            std::thread([t] {
                ++started;
                for (;;) {
                    uint8_t value = 0;
                    if (t % 2)
                        SVFeatureGetValueBool(nullptr, nullptr, &value, 0, 0);
                    else
                        SVDeviceClose(nullptr);
                }
            }).detach();
        while (started < 16)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else {
        return 6;
    }
    return 0;
}
