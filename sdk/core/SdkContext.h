// The few facts of the application object that the device exports use: its logger and the
// ConfigEnable switch, kept behind these calls so the exports stay apart from how the
// application object is built.
#pragma once

#include <cstdint>

// True while the ConfigEnable switch is on.
bool AppConfigEnabled();

// Formats and logs one line through the SDK library's logger; does nothing when there is none.
// Never throws.
void SdkLogLine(uint32_t level, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
// Logs one finished text the same way.
void SdkLogText(uint32_t level, const char* text) noexcept;
