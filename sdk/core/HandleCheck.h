// The handle check that every export taking a device handle runs first.
#pragma once

#include <cstdint>

#include "ZKR_SDKDef.h"
#include "ZKR_SpecialDevice.h"

struct OpenDevice {
    uint32_t globalIndex = 0;
    CZKRSPECIALDEVICE* device = nullptr; // the object this process's table holds for the index
    SdkDeviceState* state = nullptr;
};

// Null or unknown handle: RESULT_INVALID_HANDLE; index at or above the device count:
// RESULT_INVALID_PARAMETER; device not open: RESULT_NOT_OPENED. On RESULT_OK `out` is filled.
RESULT_CODE CheckDeviceHandle(DEVICE_HANDLE handle, OpenDevice& out);
