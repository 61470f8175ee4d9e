// Start and stop of the outside GenICam SDK for the SDK library's application object: the
// vendor's transport-layer paths and folders from the environment, SVLibInit, the ready flag and
// its log line; at the end SVLibClose.
#include "core/GenICamSdk.h"
#include "genicam/SVGenSDKBinding.h"

#include <stdlib.h>

#include <chrono>
#include <string>
#include <string_view>

#include "KX_SDK_SV.h"
#include "ZKR_Log4z.h"
#include "zkr/os/debug_sink.h"

int g_bSVSSdkReady = 0;

namespace {

// The value of `name`, or empty when it is not set; each text is sent to the debugger output
// after its name.
std::string ReadAndShow(const char* name)
{
    const char* value = secure_getenv(name);
    std::string text = value ? value : "";
    zkr::os::DebugOutput(name);
    zkr::os::DebugOutput(text.c_str());
    return text;
}

// Keeps the vendor's producers of a ";"-separated list, each followed by ";". Every non-empty
// piece is shown on the debugger output.
std::string FilterTransportLayers(std::string_view raw)
{
    std::string filtered;
    while (!raw.empty()) {
        const size_t end = raw.find(';');
        const std::string piece(raw.substr(0, end));
        raw = end == std::string_view::npos ? std::string_view() : raw.substr(end + 1);
        if (piece.empty())
            continue;
        zkr::os::DebugOutput(piece.c_str());
        if (piece.find("SVS-VISTEK") != std::string::npos) {
            filtered += piece;
            filtered += ';';
        }
    }
    return filtered;
}

int32_t StartOutsideSdk(std::string& whyNotLoaded)
{
    try {
        const std::string root = ReadAndShow("SVS_GENICAM_ROOT");
        const std::string raw = ReadAndShow("GENICAM_GENTL64_PATH");
        const std::string filtered = FilterTransportLayers(raw);
        zkr::os::DebugOutput("GENICAM_GENTL64_PATH--NEW");
        zkr::os::DebugOutput(filtered.c_str());
        const std::string clProtocol = ReadAndShow("SVS_GENICAM_CLPROTOCOL");
        const std::string cache = ReadAndShow("SVS_GENICAM_CACHE");
        return zkr::genicam::InitBinding(filtered.c_str(), root.c_str(), cache.c_str(), clProtocol.c_str(), whyNotLoaded);
    } catch (...) {
        return SV_RESULT_LOAD_FAILED; // nothing may stop the SDK library from loading
    }
}

} // namespace

void GenICamStartup(CZKR_Log4z* log)
{
    std::string whyNotLoaded;
    const int32_t result = StartOutsideSdk(whyNotLoaded);
    g_bSVSSdkReady = result == 0 ? 1 : 0;
    if (!log)
        return;
    if (result == 0)
        log->Log(4, "ZKR_SVS:: SVS Camera SDK initalized");
    else
        log->Log(4, "ZKR_SVS:: SVS Camera SDK could not be initalized");
    if (!whyNotLoaded.empty())
        log->Log(4, "ZKR_SVS:: %s", whyNotLoaded.c_str());
}

void GenICamShutdown()
{
    // The process is ending: a call that the outside stop does not end, or a start or stop that
    // never returns, must not keep it from ending.
    zkr::genicam::CloseBindingAtExit(std::chrono::seconds(2));
}
