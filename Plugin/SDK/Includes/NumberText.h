// Numbers given as text, read one way by the SDK library and by both device plug-ins: a
// parameter value sent as text, and a settings switch.
#pragma once

#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

namespace zkr {

enum class NumberText {
    Number,     // a decimal number; a magnitude below the smallest double reads as 0
    TooLarge,   // a decimal number beyond a double's range; the value is infinite, with its sign
    NonFinite,  // "inf", "infinity" or "nan" (any case, signed, "nan(...)"): no number a value takes
    NotANumber, // anything else
};

// Reads the whole of `text` as a decimal number: blanks, an optional sign, digits with an optional
// fraction, an optional decimal exponent, blanks. Decimal only, whatever the text looks like:
// "01000" is 1000 (leading zeros are not octal), "0x10" is no number, and the locale plays no part
// ("1.5" is one and a half everywhere). The texts the C library reads as infinity or NaN are told
// apart, so that they are refused as values rather than taken for names. A text with no terminator
// within its first `bound` bytes is no number and is read no further.
namespace number_text_detail {

inline bool StartsWithNoCase(const char* p, const char* end, const char* word)
{
    for (; *word != '\0'; ++p, ++word)
        if (p == end || std::tolower(static_cast<unsigned char>(*p)) != *word)
            return false;
    return true;
}

} // namespace number_text_detail

// Whether [p, end) after its sign is "inf", "infinity", "nan" or "nan(chars)", then blanks.
inline bool NamesNonFinite(const char* p, const char* end)
{
    using number_text_detail::StartsWithNoCase;
    if (StartsWithNoCase(p, end, "infinity"))
        p += 8;
    else if (StartsWithNoCase(p, end, "inf"))
        p += 3;
    else if (StartsWithNoCase(p, end, "nan")) {
        p += 3;
        if (p < end && *p == '(') {
            ++p;
            while (p < end && (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_'))
                ++p;
            if (p == end || *p != ')')
                return false;
            ++p;
        }
    } else
        return false;
    while (p < end && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    return p == end;
}

inline NumberText ReadNumberText(const char* text, size_t bound, double& value)
{
    const size_t length = strnlen(text, bound);
    if (length == bound)
        return NumberText::NotANumber;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const char* p = text;
    const char* const end = text + length;
    while (p < end && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    const char* const first = p;
    if (NamesNonFinite(first, end))
        return NumberText::NonFinite;

    // The order of magnitude of the leading digit, so that a number out of a double's range can
    // be told too large from too small.
    bool digits = false;
    bool nonZero = false;
    int64_t order = -1;
    for (; p < end && digit(*p); ++p) {
        digits = true;
        nonZero = nonZero || *p != '0';
        if (nonZero)
            ++order;
    }
    if (p < end && *p == '.') {
        ++p;
        int64_t place = 0;
        for (; p < end && digit(*p); ++p) {
            digits = true;
            --place;
            if (!nonZero && *p != '0') {
                nonZero = true;
                order = place;
            }
        }
    }
    if (!digits)
        return NumberText::NotANumber;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negativeExponent = false;
        if (p < end && (*p == '+' || *p == '-')) {
            negativeExponent = *p == '-';
            ++p;
        }
        if (p == end || !digit(*p))
            return NumberText::NotANumber;
        int64_t exponent = 0;
        for (; p < end && digit(*p); ++p)
            if (exponent < 1'000'000'000)
                exponent = exponent * 10 + (*p - '0');
        order += negativeExponent ? -exponent : exponent;
    }
    const char* const last = p;
    while (p < end && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (p != end)
        return NumberText::NotANumber;

    double magnitude = 0;
    const std::from_chars_result parsed = std::from_chars(first, last, magnitude, std::chars_format::general);
    if (parsed.ptr != last)
        return NumberText::NotANumber;
    if (parsed.ec == std::errc::result_out_of_range) {
        if (nonZero && order >= 0) {
            value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
            return NumberText::TooLarge;
        }
        magnitude = 0;
    } else if (parsed.ec != std::errc()) {
        return NumberText::NotANumber;
    }
    value = negative ? -magnitude : magnitude;
    return NumberText::Number;
}

// A settings switch or number as the SDK has always read it: the leading decimal integer of the
// text (after blanks, with an optional sign), saturated at the 32-bit limits; 0 when the text
// does not begin with one. A switch is on when this reads 1.
inline int32_t ReadSettingNumber(const char* text)
{
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

} // namespace zkr
