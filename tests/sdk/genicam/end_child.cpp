// A program linked to the SDK library, which starts the outside GenICam SDK (the fake) while it
// loads, and then simply returns from main in the way its argument names:
//   blocked-wait   while a thread waits in SVStreamWaitForNewBuffer without time-out
//   stop-joins     with an outside stop that joins a thread of its own calling an export
//   busy-callers   while 16 threads call forwarders and the outside stop takes 50 ms
//   fork-return, fork-exit
//                  as busy-callers, after children forked while the threads call forwarders have
//                  ended by returning from main or by exit: each must end with status 0 within 5 s
//                  although the outside stop takes 10 s meanwhile (a child must not stop the
//                  outside SDK its parent started); exit code 7 when one did not end, 8 when one
//                  ended otherwise
// The process must then end with status 0, in bounded time, with nothing used after it is freed.
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "KX_SDK_SV.h"
#include "child_wait.h"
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
    } else if (mode == "busy-callers" || mode == "fork-return" || mode == "fork-exit") {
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
        if (mode != "busy-callers") {
            fake.CloseDelay(10000);
            for (int round = 0; round < 4; ++round) {
                const pid_t child = fork();
                if (child == 0) {
                    if (mode == "fork-exit")
                        std::exit(0);
                    return 0;
                }
                int status = 0;
                if (!zkr::test::WaitForChild(child, std::chrono::seconds(5), &status))
                    return 7;
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                    std::fprintf(stderr, "forked child %d ended with status %d\n", round, status);
                    return 8;
                }
            }
            fake.CloseDelay(50);
        }
    } else {
        return 6;
    }
    return 0;
}
