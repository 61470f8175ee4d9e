// The few facts of the application object that the device exports use: its logger and the
// ConfigEnable switch. Kept behind these calls so the exports do not depend on how the
// application object is built.
#pragma once

#include <cstdint>

class CZKR_Log4z;

// The SDK library's logger, or null while there is none (before start-up, after shutdown).
CZKR_Log4z* SdkLog();
// True while the ConfigEnable switch is on.
bool SdkConfigEnabled();

// Formats and logs one line through SdkLog(); does nothing when there is no logger. Never throws.
void SdkLogLine(uint32_t level, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
