// The process-local table of open devices: one slot per global index, looked up by pointer
// without a lock (the handle check runs on every frame when exports are called from callbacks).
#include "core/OpenDevices.h"

#include <atomic>
#include <mutex>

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

} // namespace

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
