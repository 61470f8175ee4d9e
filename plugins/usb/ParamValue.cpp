// Reading and writing parameter values by their PARAM_VALUE_TYPE.
#include "ParamValue.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "NumberText.h"

namespace zkr::usbcam {
namespace {

// Includes the terminator, so the longest accepted text has 255 characters.
constexpr size_t kInputTextBound = 256;
// Far beyond every bound a parameter has, and exact in a double.
constexpr double kSaturation = 9007199254740992.0; // 2^53

// Clamps before rounding, because llround has no defined result for a value outside the range of
// its return type. Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3.
int64_t Saturated(double value)
{
    return int64_t(std::llround(std::fmax(-kSaturation, std::fmin(kSaturation, value))));
}

} // namespace

RESULT_CODE ReadParamInput(const void* pValue, uint32_t valueType, ParamInput& out)
{
    out = ParamInput{};
    if (pValue == nullptr)
        return RESULT_INVALID_PARAMETER;
    switch (valueType) {
    case VALUE_INT: {
        int32_t v = 0;
        // memcpy reads the value without requiring the caller's pointer to be aligned for it.
        std::memcpy(&v, pValue, sizeof v);
        out.isNumber = true;
        out.number = v;
        return RESULT_OK;
    }
    case VALUE_FLOAT: {
        float v = 0;
        std::memcpy(&v, pValue, sizeof v);
        if (!std::isfinite(v))
            return RESULT_INVALID_PARAMETER;
        out.isNumber = true;
        out.number = Saturated(double(v));
        return RESULT_OK;
    }
    case VALUE_STRING: {
        const char* text = static_cast<const char*>(pValue);
        // A full count means no terminator within the bound, so the text is refused before
        // anything reads further.
        if (strnlen(text, kInputTextBound) == kInputTextBound)
            return RESULT_INVALID_PARAMETER;
        // A number too large for a double is a large number, saturated like the others.
        double value = 0;
        const zkr::NumberText number = zkr::ReadNumberText(text, kInputTextBound, value);
        if (number == zkr::NumberText::NonFinite)
            return RESULT_INVALID_PARAMETER;
        // Borrowed, not copied: the caller's string must outlive the ParamInput. It is set even
        // when the text is no number, so that EnumChoice can match names.
        out.text = text;
        out.isNumber = number == zkr::NumberText::Number || number == zkr::NumberText::TooLarge;
        if (out.isNumber)
            out.number = Saturated(value);
        return RESULT_OK;
    }
    default:
        return RESULT_INVALID_PARAMETER;
    }
}

// Names take precedence and must match exactly, including case. A number is returned without
// checking it against the list, so 7 passes through and the caller must check the range.
std::optional<int64_t> EnumChoice(const ParamInput& input, std::initializer_list<EnumName> names)
{
    if (input.text != nullptr)
        for (const EnumName& n : names)
            if (std::strcmp(input.text, n.name) == 0)
                return n.value;
    if (input.isNumber)
        return input.number;
    return std::nullopt;
}

// Zeroes a numeric result up front, so a request whose type the later calls do not match reads 0.
// A string buffer is left untouched.
ParamOutput::ParamOutput(void* pValue, uint32_t valueType) : m_pValue(pValue), m_type(valueType)
{
    if (m_type == VALUE_INT)
        Int(0);
    else if (m_type == VALUE_FLOAT)
        Float(0.0f);
}

// Each writer acts only on its own type, so a caller can offer several forms of one value in turn
// and only the requested one is stored.
void ParamOutput::Int(uint32_t value)
{
    if (m_type == VALUE_INT)
        std::memcpy(m_pValue, &value, sizeof value);
}

void ParamOutput::Float(float value)
{
    if (m_type == VALUE_FLOAT)
        std::memcpy(m_pValue, &value, sizeof value);
}

void ParamOutput::Text(const char* text)
{
    // The buffer must hold kValueTextBytes; longer text is cut and still terminated.
    if (m_type == VALUE_STRING)
        std::snprintf(static_cast<char*>(m_pValue), kValueTextBytes, "%s", text);
}

// Two decimals, rounded: 29.966 is written as 29.97.
void ParamOutput::FixedText(float value)
{
    if (m_type == VALUE_STRING)
        std::snprintf(static_cast<char*>(m_pValue), kValueTextBytes, "%.2f", double(value));
}

} // namespace zkr::usbcam
