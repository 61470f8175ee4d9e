// Loading a device plug-in. Only the SDK's private folder is searched: the path is always
// absolute, never taken from the environment or the working directory.
#include "core/PluginLoader.h"

#include "core/SdkContext.h"
#include "core/SharedTable.h"
#include "genicam/GenICamStartup.h"
#include "zkr/os/debug_sink.h"

namespace {

// Turns an entry of the shared device list into a live plug-in object. The folder is derived from
// the address of Load_Device itself, so it follows the library wherever that is installed. The
// entry's family, and for two families the manufacturer text in its record, select the file, which
// must offer both a load and an unload function before a device is built. The caller's
// LoadedPlugin is filled only after every step has succeeded.
std::string PluginFolder()
{
    return zkr::os::SubfolderIfPresent(zkr::os::FolderOfAddress(reinterpret_cast<const void*>(&Load_Device)),
                                       kSdkPrivateFolder);
}

} // namespace

std::string PluginStem(uint32_t family, const void* record)
{
    auto vendorStem = [](const std::string& manufacturer, const char* svs, const char* other) -> std::string {
        // While the flag is not 1, this manufacturer's cameras fall through to the family's
        // general plug-in, e.g. "ZKR_GEV" for FAMILY_GEV.
        if (manufacturer == "SVS-VISTEK GmbH" && g_bSVSSdkReady == 1)
            return svs;
        if (manufacturer == "ZKR")
            return "ZKR_GXL";
        return other;
    };
    switch (family) {
    case FAMILY_GEV: return vendorStem(FieldText(static_cast<const GevDeviceInfo*>(record)->Manufacturer), "ZKR_SVS", "ZKR_GEV");
    case FAMILY_DRN: return "ZKR_DRN";
    case FAMILY_USB: return "ZKR_USB";
    case FAMILY_U3V: return vendorStem(FieldText(static_cast<const U3vDeviceInfo*>(record)->Manufacturer), "ZKR_SVSU3V", "ZKR_U3V");
    case FAMILY_GRB: return "ZKR_GRB";
    case FAMILY_TPX: return "ZKR_TPX";
    // An empty stem makes Load_Device give up before it touches any file.
    default: return {};
    }
}

RESULT_CODE Load_Device(ZKRSHARE& table, uint32_t g, uint32_t l, SdkDeviceState* state, LoadedPlugin& out)
{
    const std::string folder = PluginFolder();
    // The file name is appended without a separator, so the folder must end in one; the empty test
    // comes first because back() needs a character.
    if (folder.empty() || folder.back() != '/') {
        zkr::os::DebugOutput("ZKRSDK::Load_Device GetModuleFileName Fail !\n");
        return RESULT_OPEN_FAILED;
    }
    const uint32_t family = table.m_DevList[g].Family;
    void* record = FamilyRecordAt(table, family, l);
    // PluginStem reads through the record for some families, so it is not called with null.
    const std::string stem = record ? PluginStem(family, record) : std::string();
    if (stem.empty())
        return RESULT_OPEN_FAILED;
    const std::string file = stem + "64.so";

    zkr::os::Module module;
    if (!module.Load(folder + file)) {
        SdkLogLine(4, "ZKRSDK::Load_Device--LoadLibrary (%s) Fail !", file.c_str());
        return RESULT_OPEN_FAILED;
    }
    auto load = module.Get<ZKR_LoadFn>("ZKR_Load");
    if (!load) {
        SdkLogLine(4, "ZKRSDK::Load_Device--GetProcAddress ZKR_Load(%s) Fail !", file.c_str());
        return RESULT_OPEN_FAILED;
    }
    // Without ZKR_UnLoad the object could never be destroyed again: such a plug-in is refused.
    auto unload = module.Get<ZKR_UnLoadFn>("ZKR_UnLoad");
    if (!unload) {
        SdkLogLine(4, "ZKRSDK::Load_Device--GetProcAddress ZKR_UnLoad(%s) Fail !", file.c_str());
        return RESULT_OPEN_FAILED;
    }
    CZKRSPECIALDEVICE* device = nullptr;
    try {
        device = load(uint8_t(l), record, state);
    } catch (...) {
        device = nullptr; // a plug-in that throws has freed its object (contract)
    }
    if (!device) {
        SdkLogLine(4, "ZKRSDK::Load_Device--ZKR_Load(%s) Fail !", file.c_str());
        return RESULT_OPEN_FAILED;
    }
    // The device's code and the unload function live inside the module, so all three are handed
    // over together and the module must outlast the other two.
    out.module = std::move(module);
    out.device = device;
    out.unload = unload;
    return RESULT_OK;
}
