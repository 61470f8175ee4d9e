// A caller's parameter value as the SDK reads and writes it: by its PARAM_VALUE_TYPE, never by
// reinterpreting the bytes behind the pointer.
#pragma once

#include <cstdint>

#include "ZKR_SDKDef.h"

// Rounds to the nearest integer and saturates at the 32-bit limits; the caller has ruled out NaN.
int32_t SaturatedRound(double value);

// Reads the value `pValue` points to as a signed 32-bit number: VALUE_INT as it is, VALUE_FLOAT
// multiplied by `floatScale` and rounded, VALUE_STRING as a decimal number text multiplied by
// `textScale` and rounded (a parameter whose texts mean what the same number as a float means
// passes its `floatScale` here). RESULT_INVALID_PARAMETER for an unknown type, a NaN or infinite
// float, or a text that is not a finite number; a null pointer leaves `out` unchanged and gives
// RESULT_OK.
RESULT_CODE ReadParamValue(const void* pValue, uint32_t valueType, double floatScale, double textScale, int32_t& out);

// Writes `value` in the form `valueType` asks for: VALUE_INT as it is, VALUE_FLOAT divided by
// `floatScale`, VALUE_STRING as decimal text (at most 11 characters and the NUL).
// RESULT_INVALID_PARAMETER for a null pointer or an unknown type, with nothing written.
RESULT_CODE WriteParamValue(int32_t value, void* pValue, uint32_t valueType, double floatScale);

// True for the three value types the SDK knows.
inline bool KnownValueType(uint32_t valueType) { return valueType <= VALUE_STRING; }
