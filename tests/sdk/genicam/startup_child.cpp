// A program that starts the GenICam pass-through as the SDK library does while it loads, then
// writes what it saw to the report file named by its argument: the ready flag, every debugger
// text, a forwarder's and a second SVLibInit's results, and what the outside SDK received.
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "KX_SDK_SV.h"
#include "ZKR_Log4z.h"
#include "core/GenICamSdk.h"
#include "fake_svs.h"
#include "zkr/os/debug_sink.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    CZKR_Log4z log;
    log.m_bLogFile = 0;
    std::vector<std::string> texts;
    zkr::os::SetDebugSink([&](const char* text) { texts.emplace_back(text); });
    GenICamStartup(&log);
    zkr::os::SetDebugSink({});
    ZKR_LogManagerStop();

    FILE* report = std::fopen(argv[1], "w");
    if (!report)
        return 3;
    std::fprintf(report, "flag=%d\n", g_bSVSSdkReady);
    for (const auto& text : texts)
        std::fprintf(report, "debug=%s\n", text.c_str());
    std::fprintf(report, "call=%d\n", SVDeviceClose(nullptr));
    std::fprintf(report, "init=%d\n", SVLibInit("", "", "", ""));

    // What the outside SDK received, when it is still mapped.
    if (const char* folder = getenv("SVS_SDK_BIN_64")) {
        const std::string path = std::string(folder) + "/SVGenSDK64.so";
        if (void* fake = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
            const auto getCall = reinterpret_cast<FakeSvsGetCallFn>(dlsym(fake, "FakeSvs_GetCall"));
            FakeSvsCall call;
            for (size_t i = 0; getCall && getCall(i, &call); ++i)
                if (call.name == "SVLibInit")
                    std::fprintf(report, "outside_init=%s|%s|%s|%s\n", call.texts[0].c_str(), call.texts[1].c_str(),
                                 call.texts[2].c_str(), call.texts[3].c_str());
            dlclose(fake);
        }
    }
    GenICamShutdown();
    std::fprintf(report, "closed=%d\n", SVLibClose());
    return std::fclose(report) == 0 ? 0 : 4;
}
