// The SDK's own parameter identifiers (below 0x1000): what the SDK answers for them itself, and
// the logging and settings switches 0x0001 to 0x0003 that live in the settings document "ZKRSDK".
#pragma once

#include <cstdint>

#include "ZKR_SDKDef.h"
#include "core/HandleCheck.h"

enum SdkParamId : int32_t {
    SDK_LOG_FILE_ENABLE = 0x0001,
    SDK_TRACE_OUTPUT_ENABLE = 0x0002,
    SDK_CONFIG_FILE_ENABLE = 0x0003,
    SDK_DEVICE_TYPE = 0x0004,
    SDK_DEVICE_GLOBAL_INDEX = 0x0005,
    SDK_SHOW_CONTROL_WINDOW = 0x0010,
    SDK_SHOW_SERIAL_WINDOW = 0x0011,
    SDK_BAYER_FIRST = 0x0100,
    SDK_BAYER_GAIN_RESET = 0x0109,
    SDK_DISPLAY_FIRST = 0x0200,
    SDK_DISPLAY_LAST = 0x0207,
    SDK_ACQUISITION_STATE = 0x0300,
};

// Description, class and access of an SDK identifier, and its range where the SDK gives one.
struct SdkParamFacts {
    int32_t id;
    const char* description;
    uint32_t paramClass;
    uint32_t valid;
    bool hasRange;
    int32_t min;
    int32_t max;
};

// The facts of `id`, or null when the SDK does not answer for it itself (0x0300 included).
const SdkParamFacts* FindSdkParam(int32_t id);

inline bool IsSdkSwitch(int32_t id) { return id >= SDK_LOG_FILE_ENABLE && id <= SDK_CONFIG_FILE_ENABLE; }
inline bool IsBayerParam(int32_t id) { return id >= SDK_BAYER_FIRST && id <= SDK_BAYER_GAIN_RESET; }
inline bool IsDisplayParam(int32_t id) { return id >= SDK_DISPLAY_FIRST && id <= SDK_DISPLAY_LAST; }

// Stores switch 0x0001, 0x0002 or 0x0003 of the device behind `open` (its setting, then the
// switch), tells the device object, and for ConfigEnable switched on applies the device's
// settings document. `item` is the caller's record.
RESULT_CODE SetSdkSwitch(const OpenDevice& open, const PARAM_ITEM& item, const void* pValue, uint32_t valueType);
// Reads a switch's setting from "ZKRSDK" as a number.
RESULT_CODE GetSdkSwitch(int32_t id, int32_t& value);
