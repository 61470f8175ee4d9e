// This process's table of open devices: what KX_DeviceOpen returned and has not been closed,
// with the plug-in module and the per-device block that belong to it. Handles are recognised
// here by pointer before anything is called through them; pointers in the shared table are
// never used.
#pragma once

#include <cstdint>

#include "ZKR_SpecialDevice.h"


struct OpenDeviceView {
    CZKRSPECIALDEVICE* device = nullptr;
    SdkDeviceState* state = nullptr;
};

// The global index under which `handle` was opened in this process, or false.
bool FindOpenHandle(const void* handle, uint32_t& globalIndex);
// The device this process holds open at global index `g`; device null when none.
OpenDeviceView OpenDeviceAt(uint32_t g);
// Records an open device (its module stays loaded by the open until Unregister hands it back).
void RegisterOpenDevice(uint32_t g, CZKRSPECIALDEVICE* device, SdkDeviceState* state, void* module,
                        ZKR_UnLoadFn unload);
// Forgets the device at `g` so no later handle check finds it; gives back its module and
// ZKR_UnLoad. False when none is registered there.
bool UnregisterOpenDevice(uint32_t g, void*& module, ZKR_UnLoadFn& unload);
