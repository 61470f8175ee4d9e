// The plug-in's two entry points and the library's table of device objects by list index.
#include <memory>
#include <mutex>

#include "CZKRUSB.h"
#include "ZKR_Export.h"
#include "ZKR_ExportGuard.h"

namespace zkr::usbcam {

namespace {
std::mutex g_devicesMutex;
CZKRUSB* g_UsbDevices[kMaxListIndexes] = {};
} // namespace

void RegisterDevice(uint8_t listIndex, CZKRUSB* device)
{
    if (listIndex >= kMaxListIndexes)
        return;
    std::lock_guard lock(g_devicesMutex);
    g_UsbDevices[listIndex] = device;
}

void UnregisterDevice(uint8_t listIndex, CZKRUSB* device)
{
    if (listIndex >= kMaxListIndexes)
        return;
    std::lock_guard lock(g_devicesMutex);
    if (g_UsbDevices[listIndex] == device)
        g_UsbDevices[listIndex] = nullptr;
}

} // namespace zkr::usbcam

// Builds the device object for the camera of the record, or gives null. Nothing thrown while
// building it leaves here: the SDK holds the shared table's busy word around this call.
ZKR_EXPORT CZKRSPECIALDEVICE* ZKR_Load(uint8_t listIndex, void* pFamilyRecord, SdkDeviceState* pState)
{
    if (pFamilyRecord == nullptr || pState == nullptr || listIndex >= zkr::usbcam::kMaxListIndexes)
        return nullptr;
    // The constructor catches what its steps throw; only the allocation itself can throw here.
    return zkr::GuardValue<CZKRSPECIALDEVICE*>(nullptr, [&]() -> CZKRSPECIALDEVICE* {
        int32_t success = 1;
        std::unique_ptr<CZKRUSB> device(
            new CZKRUSB(listIndex, static_cast<UsbDeviceInfo*>(pFamilyRecord), pState, &success));
        return success ? device.release() : nullptr;
    });
}

ZKR_EXPORT void ZKR_UnLoad(CZKRSPECIALDEVICE* pDevice)
{
    if (pDevice == nullptr)
        return;
    delete static_cast<CZKRUSB*>(pDevice);
}
