// The process-local table of open devices: one slot per global index, looked up by pointer
// without a lock (the handle check runs on every frame when exports are called from callbacks),
// and the call gate of each index.
#include "core/OpenDevices.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <type_traits>

#include "ZKR_Share.h"

namespace {

struct Slot {
    std::atomic<SdkDeviceState*> state{nullptr};
    void* module = nullptr;          // written only under the writers' mutex
    ZKR_UnLoadFn unload = nullptr;
};

// The handles apart from the rest, so the look-up by pointer walks one kilobyte.
std::atomic<CZKRSPECIALDEVICE*> g_devices[ZKR_MAX_DEVICES];
Slot g_slots[ZKR_MAX_DEVICES];
std::mutex g_writers;

// Never destroyed (trivially destructible, in static storage): a thread still calling when the
// process ends finds its gate. Open while nothing is registered: a call then finds no device.
zkr::os::CallGate g_calls[ZKR_MAX_DEVICES];
static_assert(std::is_trivially_destructible_v<zkr::os::CallGate>);

// How often the close repeats its stop while calls on the device still run: a call that passed
// the gate just before the close may begin to wait only after the first stop.
constexpr std::chrono::milliseconds kWakeInterval{20};

} // namespace

zkr::os::CallScope EnterDeviceCall(uint32_t g)
{
    if (g >= ZKR_MAX_DEVICES)
        return {};
    return zkr::os::CallScope(g_calls[g]);
}

bool CloseDeviceCalls(uint32_t g, CZKRSPECIALDEVICE* device, zkr::os::CallScope& own)
{
    // Begun while the closer's own call is still counted in, so the device is the one it checked.
    if (g >= ZKR_MAX_DEVICES || !own || !g_calls[g].BeginClose())
        return false;
    own.Release(); // the close waits for the other calls, not for itself
    if (g_calls[g].Idle())
        return true;
    // A stop ends what a call can be waiting for: a capture, and, told that the device closes, a
    // single frame (which then answers as on a time-out) and a callback registration waiting for
    // a callback (which may be the one closing). Its result is not used.
    if (SdkDeviceState* state = g_slots[g].state.load(std::memory_order_acquire))
        SetDeviceClosing(state, true);
    g_calls[g].WaitIdle(
        [device] {
            try {
                device->ContinueFrameCaptureStop();
            } catch (...) {
            }
        },
        kWakeInterval);
    return true;
}

void ReopenDeviceCalls(uint32_t g)
{
    if (g >= ZKR_MAX_DEVICES)
        return;
    if (SdkDeviceState* state = g_slots[g].state.load(std::memory_order_acquire))
        SetDeviceClosing(state, false);
    g_calls[g].Reopen();
}

bool FindOpenHandle(const void* handle, uint32_t& globalIndex)
{
    if (!handle)
        return false;
    for (uint32_t g = 0; g < ZKR_MAX_DEVICES; ++g) {
        if (g_devices[g].load(std::memory_order_acquire) == handle) {
            globalIndex = g;
            return true;
        }
    }
    return false;
}

OpenDeviceView OpenDeviceAt(uint32_t g)
{
    if (g >= ZKR_MAX_DEVICES)
        return {};
    OpenDeviceView view;
    view.device = g_devices[g].load(std::memory_order_acquire);
    view.state = view.device ? g_slots[g].state.load(std::memory_order_acquire) : nullptr;
    return view;
}

void RegisterOpenDevice(uint32_t g, CZKRSPECIALDEVICE* device, SdkDeviceState* state, void* module,
                        ZKR_UnLoadFn unload)
{
    if (g >= ZKR_MAX_DEVICES)
        return;
    std::lock_guard lock(g_writers);
    Slot& slot = g_slots[g];
    slot.module = module;
    slot.unload = unload;
    slot.state.store(state, std::memory_order_release);
    g_calls[g].Reopen();
    g_devices[g].store(device, std::memory_order_release);
}

bool UnregisterOpenDevice(uint32_t g, void*& module, ZKR_UnLoadFn& unload)
{
    if (g >= ZKR_MAX_DEVICES)
        return false;
    std::lock_guard lock(g_writers);
    Slot& slot = g_slots[g];
    if (!g_devices[g].exchange(nullptr, std::memory_order_acq_rel))
        return false;
    slot.state.store(nullptr, std::memory_order_release);
    module = slot.module;
    unload = slot.unload;
    slot.module = nullptr;
    slot.unload = nullptr;
    return true;
}
