// This process's table of open devices: what KX_DeviceOpen returned and has not been closed,
// with the plug-in module and the per-device block that belong to it. Handles are recognised
// here by pointer before anything is called through them; pointers in the shared table are
// never used.
#pragma once

#include <cstdint>

#include "ZKR_SpecialDevice.h"
#include "zkr/os/call_gate.h"

struct OpenDeviceView {
    CZKRSPECIALDEVICE* device = nullptr;
    SdkDeviceState* state = nullptr;
};

// Calls on the device at global index `g`: admitted only while it is open, so that its close can
// wait for them before the object goes. Not admitted when `g` is out of range.
zkr::os::CallScope EnterDeviceCall(uint32_t g);
// Begins the close of the device at `g` from inside the closer's own call `own` (which it then
// leaves): turns new calls away, ends the running ones through the device's stop (run at once
// and again while calls remain) and waits until they have returned. False, with `own` kept, when
// another close has begun already.
bool CloseDeviceCalls(uint32_t g, CZKRSPECIALDEVICE* device, zkr::os::CallScope& own);
// Admits calls at `g` again after a close that did not go through.
void ReopenDeviceCalls(uint32_t g);

// The global index under which `handle` was opened in this process, or false.
bool FindOpenHandle(const void* handle, uint32_t& globalIndex);
// The device this process holds open at global index `g`; device null when none.
OpenDeviceView OpenDeviceAt(uint32_t g);
// Records an open device (its module stays loaded by the open until Unregister hands it back)
// and admits calls on it.
void RegisterOpenDevice(uint32_t g, CZKRSPECIALDEVICE* device, SdkDeviceState* state, void* module,
                        ZKR_UnLoadFn unload);
// Forgets the device at `g` so no later handle check finds it; gives back its module and
// ZKR_UnLoad. False when none is registered there.
bool UnregisterOpenDevice(uint32_t g, void*& module, ZKR_UnLoadFn& unload);
