// A caller's parameter value as the plug-in reads and writes it, by its PARAM_VALUE_TYPE: an
// integer as an integer, a float rounded, a text as an enumeration entry's name or a number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "ZKR_SDKDef.h"

namespace zkr::usbcam {

// Texts the get operation writes: at most 25 characters and the terminator.
inline constexpr size_t kValueTextBytes = 26;

// The value of a set, read once.
struct ParamInput {
    bool isNumber = false;    // an integer, a float, or a text that reads as a number
    int64_t number = 0;       // rounded; far out-of-range floats and texts saturate at +-2^53
    const char* text = nullptr; // VALUE_STRING only: the caller's text, terminated within bounds
};

// Reads the value behind pValue. RESULT_INVALID_PARAMETER for a null pointer, an unknown type, a
// NaN or infinite float or text ("inf", "nan"), or a text without a terminator in its first 256
// bytes.
RESULT_CODE ReadParamInput(const void* pValue, uint32_t valueType, ParamInput& out);

struct EnumName {
    const char* name;
    int64_t value;
};

// An enumeration value: the value of the entry the text names (exact, case-sensitive), else the
// number. Nothing for a text that is neither.
std::optional<int64_t> EnumChoice(const ParamInput& input, std::initializer_list<EnumName> names);

// The buffer of a get: INT and FLOAT are preset to 0 as the get starts; each writer writes only
// when the buffer has its type.
class ParamOutput {
public:
    ParamOutput(void* pValue, uint32_t valueType);
    bool Wants(uint32_t valueType) const { return m_type == valueType; }
    void Int(uint32_t value);
    void Float(float value);
    void Text(const char* text);
    // "%.2f" of the value widened to double.
    void FixedText(float value);

private:
    void* m_pValue;
    uint32_t m_type;
};

} // namespace zkr::usbcam
