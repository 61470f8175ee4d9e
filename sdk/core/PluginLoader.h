// The device plug-in loader: the plug-in library of an entry's family, loaded by absolute path
// from the SDK's private folder, and its device object made through ZKR_Load.
#pragma once

#include <cstdint>
#include <string>

#include "ZKR_SDKDef.h"
#include "ZKR_Share.h"
#include "ZKR_SpecialDevice.h"
#include "zkr/os/module.h"

struct LoadedPlugin {
    zkr::os::Module module;
    CZKRSPECIALDEVICE* device = nullptr;
    ZKR_UnLoadFn unload = nullptr;
};

// The folder below the SDK library's own that holds its plug-ins, recorder and the other
// libraries of ours in an installed tree, where the public library sits in a shared folder (the
// install rules use the same name). A build tree has no such folder and keeps them beside it.
inline constexpr char kSdkPrivateFolder[] = "kx-sdk";

// The plug-in file stem of entry family `family` whose record is `record` (e.g. "ZKR_DRN").
std::string PluginStem(uint32_t family, const void* record);

// Loads the plug-in of entry `g` (list index `l`) and has it build its device object for
// `state`. RESULT_OK with `out` filled, or RESULT_OPEN_FAILED with nothing left loaded.
RESULT_CODE Load_Device(ZKRSHARE& table, uint32_t g, uint32_t l, SdkDeviceState* state, LoadedPlugin& out);
