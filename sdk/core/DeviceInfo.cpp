// KX_DeviceGetInfo: one entry of the shared device table, chosen by key.
#include "KX_SDK_Device.h"
#include "ZKR_ExportGuard.h"
#include "core/DeviceLookup.h"
#include "core/SdkContext.h"
#include "core/SharedTable.h"

RESULT_CODE KX_DeviceGetInfo(const void* key, DeviceInfo* pInfo, uint32_t accessMode, uint32_t family)
{
    return zkr::GuardResult(RESULT_INVALID_PARAMETER, [&]() -> RESULT_CODE {
        if (!key || !pInfo)
            return RESULT_INVALID_PARAMETER;
        ZKRSHARE* table = SharedTable();
        if (!table)
            return RESULT_INVALID_PARAMETER;
        DeviceSlot slot;
        if (const RESULT_CODE r = ResolveDeviceKey(*table, key, accessMode, family, slot, SdkLogText))
            return r;
        const DeviceEntry& entry = table->m_DevList[slot.globalIndex];
        pInfo->OnLineStatus = __atomic_load_n(&entry.OnLineStatus, __ATOMIC_RELAXED); // a scan may store it now
        pInfo->Opened = EntryIsOpen(entry) ? 1 : 0; // an opener that has died no longer holds it
        pInfo->Family = slot.family;
        pInfo->FamilyRecord = FamilyRecordAt(*table, slot.family, slot.listIndex);
        return RESULT_OK;
    });
}
