// The handle check that every export taking a device handle runs first.
#pragma once

#include <cstdint>

#include "ZKR_SDKDef.h"
#include "ZKR_SpecialDevice.h"
#include "zkr/os/call_gate.h"

// A checked device, and the call on it: while this lives, a close of the device waits.
struct OpenDevice {
    uint32_t globalIndex = 0;
    CZKRSPECIALDEVICE* device = nullptr; // the object this process's table holds for the index
    SdkDeviceState* state = nullptr;
    zkr::os::CallScope call;
};

// Null or unknown handle, or a device whose close has begun: RESULT_INVALID_HANDLE; index at or
// above the device count: RESULT_INVALID_PARAMETER; device not open: RESULT_NOT_OPENED. On
// RESULT_OK `out` is filled and holds the call until it is destroyed.
RESULT_CODE CheckDeviceHandle(DEVICE_HANDLE handle, OpenDevice& out);
