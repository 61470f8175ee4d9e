// The SDK's per-device block from open to close: built with its 8 display objects and 8 record
// blocks, and freed with everything it holds.
#pragma once

#include <cstdint>
#include <memory>

#include "ZKR_SpecialDevice.h"

// Frees a device's block: closes and deletes its displays, ends and deletes its record blocks,
// deletes its settings document and the block itself.
struct DeviceStateDeleter {
    uint32_t globalIndex = 0;
    void operator()(SdkDeviceState* state) const noexcept;
};
using DeviceStatePtr = std::unique_ptr<SdkDeviceState, DeviceStateDeleter>;

// A fresh block: gains 1.0, offsets 0, identity colour tables, a display and a record block per
// channel. Throws std::bad_alloc when memory runs out (nothing is left behind).
DeviceStatePtr NewDeviceState(uint32_t globalIndex, bool drnFamily);
