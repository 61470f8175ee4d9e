// Interim access to the application object's logger and switches: a logger of this unit's own,
// ConfigEnable off, until the application object provides them.
#include "core/SdkContext.h"

#include <cstdarg>
#include <cstdio>

#include "ZKR_Log4z.h"

CZKR_Log4z* SdkLog()
{
    static CZKR_Log4z log;
    return &log;
}

bool SdkConfigEnabled() { return false; }

void SdkLogLine(uint32_t level, const char* format, ...) noexcept
{
    CZKR_Log4z* log = SdkLog();
    if (!log)
        return;
    char text[4000];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    try {
        log->Write(level, text);
    } catch (...) {
        // A line that cannot be logged must not undo the work it reports.
    }
}
