// The debug sink: standard error by default, replaceable for tests.
#include "zkr/os/debug_sink.h"

#include <unistd.h>

#include <cstring>
#include <mutex>

namespace zkr::os {
namespace {

std::mutex g_mutex;
DebugSink g_sink;

void WriteStderr(const char* text)
{
    size_t left = strlen(text);
    while (left > 0) {
        const ssize_t n = write(STDERR_FILENO, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= size_t(n);
    }
}

} // namespace

void DebugOutput(const char* text)
{
    if (!text)
        return;
    std::lock_guard lock(g_mutex);
    if (g_sink)
        g_sink(text);
    else
        WriteStderr(text);
}

void SetDebugSink(DebugSink sink)
{
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
}

} // namespace zkr::os
