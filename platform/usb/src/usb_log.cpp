// The USB layer's notices and the log sink they also go to.
#include "usb_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "zkr/os/debug_sink.h"
#include "zkr/usb/usb.h"

namespace zkr::usb {
namespace {

std::atomic<LogSink> g_sink{nullptr};

} // namespace

void SetLogSink(LogSink sink) { g_sink.store(sink); }

namespace detail {

void Notice(uint32_t level, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    os::DebugOutput(text);
    if (const LogSink sink = g_sink.load())
        sink(level, text);
}

} // namespace detail
} // namespace zkr::usb
