// The INI reader: a line scanner over the whole file, no cache.
#include "zkr/ini/ini_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <strings.h>

namespace zkr::ini {
namespace {

std::string Trim(const std::string& text)
{
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    // Blank-only text has no first position; passing npos on to substr would throw.
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// The first matching key wins, even across repeated sections of the same name. An empty value
// ("key=") comes back as an empty string, not nullopt, so callers use their fallback only when
// nothing matched.
std::optional<std::string> Lookup(const std::string& path, const char* section, const char* key)
{
    std::ifstream file(path);
    if (!file || !section || !key)
        return std::nullopt;
    bool inSection = false;
    std::string line;
    while (std::getline(file, line)) {
        const std::string text = Trim(line);
        if (text.empty() || text[0] == ';' || text[0] == '#')
            continue;
        if (text[0] == '[') {
            const size_t close = text.find(']');
            // For "[ Main ]" close is 7, so six characters are taken and trimmed to "Main". A
            // header without "]" ends the current section.
            inSection = close != std::string::npos &&
                        strcasecmp(Trim(text.substr(1, close - 1)).c_str(), section) == 0;
            continue;
        }
        if (!inSection)
            continue;
        // Only the first "=" splits, so "a=b=c" gives "b=c" for key a.
        const size_t equals = text.find('=');
        if (equals == std::string::npos)
            continue;
        if (strcasecmp(Trim(text.substr(0, equals)).c_str(), key) == 0)
            return Trim(text.substr(equals + 1));
    }
    return std::nullopt;
}

} // namespace

int32_t ReadInt(const std::string& path, const char* section, const char* key, int32_t fallback)
{
    const std::optional<std::string> value = Lookup(path, section, key);
    if (!value)
        return fallback;
    // strtoll sets errno only on failure, so a leftover ERANGE would make a good number look out
    // of range.
    errno = 0;
    const long long number = std::strtoll(value->c_str(), nullptr, 10);
    // Out-of-range values clamp by sign: "3000000000" gives INT32_MAX.
    if (errno == ERANGE || number > INT32_MAX || number < INT32_MIN)
        return number < 0 ? INT32_MIN : INT32_MAX;
    return int32_t(number);
}

std::string ReadString(const std::string& path, const char* section, const char* key,
                       const std::string& fallback, size_t maxChars)
{
    std::string value = Lookup(path, section, key).value_or(fallback);
    // The size check keeps a lone quote from matching itself as a pair. Blanks inside the quotes
    // survive, since trimming came earlier.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    if (value.size() > maxChars)
        value.resize(maxChars);
    return value;
}

} // namespace zkr::ini
