// The debug sink: where texts for a debugger go. By default each text is written to standard
// error; tests install a capture.
#pragma once

#include <functional>
#include <string>

#include "ZKR_Export.h"

namespace zkr::os {

ZKR_API void DebugOutput(const char* text);

using DebugSink = std::function<void(const char* text)>;
// Replaces the sink (an empty function restores standard error).
ZKR_API void SetDebugSink(DebugSink sink);

} // namespace zkr::os
