// Exports of the SDK library: parameters.
//
// A parameter is named by a PARAM_ITEM: by identifier (lMode 0) or by feature name (lMode not 0).
// Identifiers below 0x1000 are the SDK's own (logging switches, device facts, colour gains,
// internal display values); every other identifier is a camera feature answered by the device.
// For a feature, each export first completes the half of the caller's record that it does not
// name, writing it into the caller's record; the device itself works on a copy. Values, texts and
// records are read or written during the call only.
#pragma once

#include "ZKR_Export.h"
#include "ZKR_SDKDef.h"
#include "ZKR_Share.h"

// Sets a parameter from the value that `pValue` points to, read as `valueType` says
// (PARAM_VALUE_TYPE). Commands take no value (`pValue` may be null).
ZKR_EXPORT RESULT_CODE KX_ParamSetValue(DEVICE_HANDLE hDevice, PARAM_ITEM* pItem, const void* pValue,
                                        uint32_t valueType);
// Reads a parameter into `pValue` in the form `valueType` asks for: a signed 32-bit integer, a
// 32-bit float or a NUL-terminated text (give room for 256 characters; texts are cut to fit).
ZKR_EXPORT RESULT_CODE KX_ParamGetValue(DEVICE_HANDLE hDevice, PARAM_ITEM* pItem, void* pValue, uint32_t valueType);
// The lowest and highest value of an integer or floating-point parameter.
ZKR_EXPORT RESULT_CODE KX_ParamGetRange(DEVICE_HANDLE hDevice, PARAM_ITEM* pItem, int32_t* pMin, int32_t* pMax);
// The parameter's PARAM_CLASS.
ZKR_EXPORT RESULT_CODE KX_ParamGetClass(DEVICE_HANDLE hDevice, PARAM_ITEM* pItem, uint32_t* pClass);
// The parameter's access, a PARAM_VALID.
ZKR_EXPORT RESULT_CODE KX_ParamGetValid(DEVICE_HANDLE hDevice, PARAM_ITEM* pItem, uint32_t* pValid);
// The parameter's English description; `pText` must hold at least 256 characters.
ZKR_EXPORT RESULT_CODE KX_ParamGetDescription(DEVICE_HANDLE hDevice, PARAM_ITEM* pItem, char* pText);
// The parameter's unit text ("us", "N/A"); `pText` must hold at least 256 characters.
ZKR_EXPORT RESULT_CODE KX_ParamGetUnit(DEVICE_HANDLE hDevice, PARAM_ITEM* pItem, char* pText);
// The entries of an enumeration: on RESULT_OK, *pInfo is filled and pInfo->pEnum points at a
// block that the device owns and keeps valid until the next KX_ParamGetInfo on that device or
// until the device is closed; never free it. An enumeration of MAX_ENUM
// entries or more gives RESULT_NO_MEMORY.
ZKR_EXPORT RESULT_CODE KX_ParamGetInfo(DEVICE_HANDLE hDevice, PARAM_ITEM* pItem, PARAM_ENUM_INFO* pInfo);
// Completes the record from the feature-name table: the name of an identifier, or the
// identifier of a name (0x1000 for a name the table does not hold).
ZKR_EXPORT RESULT_CODE KX_ParamGetName(DEVICE_HANDLE hDevice, PARAM_ITEM* pItem);
