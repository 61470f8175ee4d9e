// The device exports' view of the application object.
#include "core/SdkContext.h"

#include <cstdarg>
#include <cstdio>

#include "core/SDKApp.h"
#include "zkr/usb/usb.h"

namespace {

// The USB layer's own notices (a camera passed over for want of access, an interface that cannot
// be claimed, transfers the kernel refuses) belong in the SDK's log.
void UsbLayerNotice(uint32_t level, const char* text) { SdkLogLine(level, "ZKRSDK::%s", text); }

struct UsbLayerLog {
    UsbLayerLog() { zkr::usb::SetLogSink(&UsbLayerNotice); }
    ~UsbLayerLog() { zkr::usb::SetLogSink(nullptr); }
} g_usbLayerLog;

} // namespace

bool AppConfigEnabled() { return theApp.m_bConfigEnable.load(std::memory_order_relaxed) == 1; }

void SdkLogLine(uint32_t level, const char* format, ...) noexcept
{
    char text[4000];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    SdkLogText(level, text);
}

void SdkLogText(uint32_t level, const char* text) noexcept
{
    try {
        SdkLog().Write(level, text);
    } catch (...) {
        // A line that cannot be logged must not undo the work it reports.
    }
}
