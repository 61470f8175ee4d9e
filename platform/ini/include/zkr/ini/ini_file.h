// Reading values from INI files ("[section]" headers, "key=value" lines), the stand-in for the
// profile functions. Section and key names compare case-insensitively; the file is read afresh
// on every call, so a changed file is seen at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ZKR_Export.h"

namespace zkr::ini {

// The integer at the start of the value (decimal, optional sign), or `fallback` when the file,
// section or key is missing. A value with no leading digits reads as 0.
ZKR_API int32_t ReadInt(const std::string& path, const char* section, const char* key, int32_t fallback);

// The value with surrounding blanks and one pair of enclosing quotes removed, cut to at most
// maxChars characters; `fallback` (cut the same way) when the file, section or key is missing.
ZKR_API std::string ReadString(const std::string& path, const char* section, const char* key,
                               const std::string& fallback, size_t maxChars);

} // namespace zkr::ini
