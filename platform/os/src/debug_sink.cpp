// The debug sink: silent unless the user asks for standard error, replaceable for tests.
#include "zkr/os/debug_sink.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zkr::os {
namespace {

std::mutex g_mutex;
DebugSink g_sink;

void WriteAll(const char* text, size_t left)
{
    while (left > 0) {
        const ssize_t n = write(STDERR_FILENO, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= size_t(n);
    }
}

// A debugger shows each text on a line of its own; on standard error the line is ended here
// when the text does not end it itself.
void WriteStderr(const char* text)
{
    const size_t length = strlen(text);
    if (length == 0)
        return;
    WriteAll(text, length);
    if (text[length - 1] != '\n')
        WriteAll("\n", 1);
}

// Standard error belongs to the program that loaded us: the texts a debugger would show reach
// it only when ZKR_DEBUG_OUTPUT is 1 (read once, at the first text).
bool StderrWanted()
{
    static const bool wanted = [] {
        const char* value = getenv("ZKR_DEBUG_OUTPUT");
        return value != nullptr && strcmp(value, "1") == 0;
    }();
    return wanted;
}

} // namespace

void DebugOutput(const char* text)
{
    if (!text)
        return;
    std::lock_guard lock(g_mutex);
    if (g_sink)
        g_sink(text);
    else if (StderrWanted())
        WriteStderr(text);
}

void DebugPrintf(const char* format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    DebugOutput(text);
}

void SetDebugSink(DebugSink sink)
{
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
}

} // namespace zkr::os
