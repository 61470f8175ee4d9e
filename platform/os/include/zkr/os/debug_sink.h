// The debug sink: where texts for a debugger go. Nothing hears them unless ZKR_DEBUG_OUTPUT=1
// asks for standard error (each text a line of its own); tests install a capture.
#pragma once

#include <functional>
#include <string>

#include "ZKR_Export.h"

namespace zkr::os {

ZKR_API void DebugOutput(const char* text);
// Formats a text of at most 4095 characters (longer ones are cut) and sends it to the sink.
ZKR_API void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

using DebugSink = std::function<void(const char* text)>;
// Replaces the sink (an empty function restores the default: standard error when asked).
ZKR_API void SetDebugSink(DebugSink sink);

} // namespace zkr::os
