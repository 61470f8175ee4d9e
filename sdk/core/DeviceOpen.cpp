// KX_DeviceOpen and KX_DeviceClose: an entry of the shared table becomes an open device of this
// process (plug-in loaded, device object made, per-device block built) and back again. Both hold
// the busy word; every way out releases it and everything built so far. The close first ends and
// waits for the calls running on the device, outside the busy word, so other processes' opens and
// closes do not wait for them.
#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "KX_SDK_Device.h"
#include "ZKR_ExportGuard.h"
#include "ZKR_TinyXML.h"
#include "core/BusyWord.h"
#include "core/DeviceLookup.h"
#include "core/DeviceSettings.h"
#include "core/DeviceState.h"
#include "core/HandleCheck.h"
#include "core/OpenDevices.h"
#include "core/PluginLoader.h"
#include "core/SdkContext.h"
#include "core/SharedTable.h"

namespace {

std::string UpperCase(std::string text)
{
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The settings document of an opened device: named after its MAC or serial text (bounded by its
// field; the settings library escapes it for the file name), or after its global index.
std::string DeviceDocumentName(ZKRSHARE& table, uint32_t g, uint32_t l, uint32_t family)
{
    const void* record = FamilyRecordAt(table, family, l);
    switch (family) {
    case FAMILY_GEV: return "GEV_" + UpperCase(FieldText(static_cast<const GevDeviceInfo*>(record)->MacAddress));
    case FAMILY_DRN: return "DRN_" + UpperCase(FieldText(static_cast<const UsbDeviceInfo*>(record)->SerialNumber));
    case FAMILY_USB: return "USB_" + UpperCase(FieldText(static_cast<const UsbDeviceInfo*>(record)->SerialNumber));
    case FAMILY_U3V: return "U3V_" + UpperCase(FieldText(static_cast<const U3vDeviceInfo*>(record)->SerialNumber));
    default: return "DEV_ID" + std::to_string(g);
    }
}

// Clears the entry's process-local pointers again unless the open went through.
struct EntryPointersGuard {
    DeviceEntry& entry;
    bool committed = false;
    ~EntryPointersGuard()
    {
        if (!committed) {
            entry.State = nullptr;
            entry.Device = nullptr;
            entry.Module = nullptr;
        }
    }
};

// Admits calls on the device again unless its close went through: a close that gives up leaves
// the device as it found it, usable and closable.
struct CallsReopenGuard {
    uint32_t g;
    bool closed = false;
    ~CallsReopenGuard()
    {
        if (!closed)
            ReopenDeviceCalls(g);
    }
};

void LogPixelFormat(CZKRSPECIALDEVICE* device) noexcept
{
    const PARAM_ITEM item{1, 0x1122, "PixelFormat"};
    PARAM_ITEM copy = item;
    uint32_t pixCode = PIX_MONO8;
    try {
        device->ParamGetValue(&copy, &pixCode, VALUE_INT);
    } catch (...) {
    }
    SdkLogLine(2, "KX_SDK::KX_DeviceOpen--lPixCode is %x", pixCode);
}

void ApplyDeviceSettings(SdkDeviceState* state, const std::string& documentName, uint32_t g) noexcept
{
    try {
        state->DeviceXml = new CZKR_TinyXML(documentName);
        GetXMLParam(g);
    } catch (...) {
        // The settings step never fails an open.
    }
}

} // namespace

RESULT_CODE KX_DeviceOpen(const void* key, DEVICE_HANDLE* phDevice, uint32_t accessMode, uint32_t family)
{
    return zkr::GuardResult(RESULT_OPEN_FAILED, [&]() -> RESULT_CODE {
        if (!key || !phDevice)
            return RESULT_INVALID_PARAMETER;
        ZKRSHARE* table = SharedTable();
        if (!table)
            return RESULT_OPEN_FAILED;
        DeviceSlot slot;
        if (const RESULT_CODE r = ResolveDeviceKey(*table, key, accessMode, family, slot, SdkLogText))
            return r;

        BusyWordLock busy(*table, "KX_DeviceOpen", SdkLogText);
        if (!busy.Held())
            return RESULT_TIMEOUT;
        const uint32_t g = slot.globalIndex, l = slot.listIndex, f = slot.family;
        DeviceEntry& entry = table->m_DevList[g];
        if (EntryIsOpen(entry) || OpenDeviceAt(g).device) {
            SdkLogLine(4, "KX_SDK::KX_DeviceOpen--Global Index %d already Opened !", int(g));
            return RESULT_ALREADY_OPENED;
        }
        const std::string documentName = DeviceDocumentName(*table, g, l, f);
        DeviceStatePtr state = NewDeviceState(g, f == FAMILY_DRN);
        EntryPointersGuard pointers{entry};
        entry.State = state.get();

        LoadedPlugin plugin;
        const RESULT_CODE loaded = Load_Device(*table, g, l, state.get(), plugin);
        if (f == FAMILY_DRN || f == FAMILY_USB || f == FAMILY_U3V)
            SdkLogLine(2, "KX_SDK::KX_DeviceOpen--Load_Device is %#x", loaded);
        if (loaded != RESULT_OK)
            return loaded; // state freed, entry pointers cleared, busy word released

        entry.Module = plugin.module.Handle();
        entry.Device = plugin.device;
        __atomic_store_n(&entry.reserved, uint64_t(getpid()), __ATOMIC_RELEASE);
        __atomic_store_n(&entry.Opened, 1u, __ATOMIC_RELEASE);
        pointers.committed = true;
        SdkDeviceState* s = state.release();
        RegisterOpenDevice(g, plugin.device, s, plugin.module.Release(), plugin.unload);

        LogPixelFormat(plugin.device);
        if (AppConfigEnabled())
            ApplyDeviceSettings(s, documentName, g);
        *phDevice = plugin.device;
        SdkLogLine(2, "KX_SDK::KX_DeviceOpen--Global Device Index %d Opened", int(g));
        return RESULT_OK;
    });
}

RESULT_CODE KX_DeviceClose(DEVICE_HANDLE* phDevice)
{
    return zkr::GuardResult(RESULT_CLOSE_FAILED, [&]() -> RESULT_CODE {
        if (!phDevice || !*phDevice)
            return RESULT_INVALID_HANDLE;
        DEVICE_HANDLE handle = *phDevice;
        OpenDevice open;
        if (const RESULT_CODE r = CheckDeviceHandle(handle, open))
            return r;
        ZKRSHARE* table = SharedTable();
        const uint32_t g = open.globalIndex;

        // Calls on the device that run now are ended (as a stop ends them) and waited for before
        // anything of the device goes; calls from now on find the handle closed. Of two closes of
        // one handle, the second finds the close begun.
        if (!CloseDeviceCalls(g, open.device, open.call))
            return RESULT_INVALID_HANDLE;
        CallsReopenGuard reopen{g};
        SdkLogLine(1, "KX_SDK::KX_DeviceClose--Close Device Start!");

        BusyWordLock busy(*table, "KX_DeviceClose", SdkLogText);
        if (!busy.Held())
            return RESULT_TIMEOUT; // nothing in the table was written; calls are admitted again
        DeviceEntry& entry = table->m_DevList[g];
        if (__atomic_load_n(&entry.Opened, __ATOMIC_ACQUIRE) == 0)
            return RESULT_NOT_OPENED;
        const OpenDeviceView view = OpenDeviceAt(g);
        if (!view.device)
            return RESULT_CLOSE_FAILED;
        try {
            view.device->ContinueFrameCaptureStop(); // harmless when not acquiring; result not used
        } catch (...) {
        }
        void* module = nullptr;
        ZKR_UnLoadFn unload = nullptr;
        if (!UnregisterOpenDevice(g, module, unload)) // the open always registers both
            return RESULT_CLOSE_FAILED;
        reopen.closed = true; // the handle is gone: a call now finds no device behind the gate
        try {
            unload(view.device);
        } catch (...) {
        }
        entry.Device = nullptr;
        *phDevice = nullptr;
        dlclose(module);
        entry.Module = nullptr;
        DeviceStateDeleter{g}(view.state);
        entry.State = nullptr;
        __atomic_store_n(&entry.reserved, uint64_t(0), __ATOMIC_RELEASE);
        __atomic_store_n(&entry.Opened, 0u, __ATOMIC_RELEASE);
        SdkLogLine(2, "KX_SDK::KX_DeviceClose--Global Device Index %d Closed", int(g));
        return RESULT_OK;
    });
}
