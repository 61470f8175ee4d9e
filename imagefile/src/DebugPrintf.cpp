// The writer's diagnostics: at most 4095 characters to the debugger output, never to a log file.
#include <cstdarg>
#include <cstdio>

#include "Writers.h"
#include "zkr/os/debug_sink.h"

namespace zkr::imagefile {

void DebugPrintf(const char* format, ...)
{
    char text[4096] = {};
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text - 1, format, args);
    va_end(args);
    zkr::os::DebugOutput(text);
}

} // namespace zkr::imagefile
