// Reading and writing parameter values by their PARAM_VALUE_TYPE.
#include "core/ParamValue.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "NumberText.h"

namespace {

// A caller's text is read no further than this: no number the SDK takes needs more.
constexpr size_t kTextBound = 256;

// False covers every result of the bounded read other than a plain number, so callers have a
// single failure to turn into RESULT_INVALID_PARAMETER.
bool ParseNumberText(const char* text, double& out)
{
    // Decimal, as the device plug-ins read the texts they are given.
    return zkr::ReadNumberText(text, kTextBound, out) == zkr::NumberText::Number;
}

} // namespace

int32_t SaturatedRound(double value)
{
    // Both limits are tested before rounding because the cast to int32_t can't hold a larger
    // result: 3e9 gives 2147483647. In between, lround takes halves away from zero, so 2.5 gives 3
    // and -2.5 gives -3.
    if (value >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (value <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return int32_t(std::lround(value));
}

RESULT_CODE ReadParamValue(const void* pValue, uint32_t valueType, double floatScale, double textScale, int32_t& out)
{
    if (!KnownValueType(valueType))
        return RESULT_INVALID_PARAMETER;
    // Tested after the type, so an unknown type is an error even with a null pointer.
    if (!pValue)
        return RESULT_OK;
    switch (valueType) {
    case VALUE_INT: {
        int32_t value = 0;
        // Copied bytewise, so the caller's pointer needs no particular alignment.
        std::memcpy(&value, pValue, sizeof value);
        out = value;
        return RESULT_OK;
    }
    case VALUE_FLOAT: {
        float value = 0;
        std::memcpy(&value, pValue, sizeof value);
        if (!std::isfinite(value))
            return RESULT_INVALID_PARAMETER;
        out = SaturatedRound(double(value) * floatScale);
        return RESULT_OK;
    }
    default: {
        double value = 0;
        if (!ParseNumberText(static_cast<const char*>(pValue), value))
            return RESULT_INVALID_PARAMETER;
        out = SaturatedRound(value * textScale);
        return RESULT_OK;
    }
    }
}

RESULT_CODE WriteParamValue(int32_t value, void* pValue, uint32_t valueType, double floatScale)
{
    if (!pValue || !KnownValueType(valueType))
        return RESULT_INVALID_PARAMETER;
    switch (valueType) {
    case VALUE_INT:
        std::memcpy(pValue, &value, sizeof value);
        break;
    case VALUE_FLOAT: {
        // Divided in double and narrowed last: 1234 with scale 100 becomes 12.34f, which
        // ReadParamValue rounds back to 1234. Beyond 24 significant bits a float drops low digits.
        const float f = float(double(value) / floatScale);
        std::memcpy(pValue, &f, sizeof f);
        break;
    }
    default: {
        char text[16];
        const int n = std::snprintf(text, sizeof text, "%d", int(value));
        // The count excludes the NUL, hence the + 1; "-2147483648" needs 12 bytes, and the
        // caller's buffer must have room for them.
        std::memcpy(pValue, text, size_t(n) + 1);
        break;
    }
    }
    return RESULT_OK;
}
