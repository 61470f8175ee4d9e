// The handle check: a handle is accepted only when this process opened it and has not closed it,
// and only then, with the call admitted at its index, is the object asked for its global index.
#include "core/HandleCheck.h"

#include "core/OpenDevices.h"
#include "core/SharedTable.h"

#include <utility>

RESULT_CODE CheckDeviceHandle(DEVICE_HANDLE handle, OpenDevice& out)
{
    uint32_t registered = 0;
    if (!handle || !FindOpenHandle(handle, registered))
        return RESULT_INVALID_HANDLE;
    // Admitted, the device cannot go until the call ends; it may have gone just before.
    zkr::os::CallScope call = EnterDeviceCall(registered);
    if (!call || OpenDeviceAt(registered).device != handle)
        return RESULT_INVALID_HANDLE;
    ZKRSHARE* table = SharedTable();
    if (!table)
        return RESULT_INVALID_HANDLE;
    uint32_t g = ZKR_MAX_DEVICES; // out of range unless the object answers
    try {
        static_cast<CZKRSPECIALDEVICE*>(handle)->GetGlobalIndex(&g);
    } catch (...) {
        return RESULT_ERROR;
    }
    if (g >= DeviceCount(*table))
        return RESULT_INVALID_PARAMETER;
    const OpenDeviceView view = OpenDeviceAt(g);
    if (!view.device || __atomic_load_n(&table->m_DevList[g].Opened, __ATOMIC_ACQUIRE) == 0)
        return RESULT_NOT_OPENED;
    out.globalIndex = g;
    out.device = view.device;
    out.state = view.state;
    out.call = std::move(call);
    return RESULT_OK;
}
