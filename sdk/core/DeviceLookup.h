// Finding a device of the shared table by key: FindDevListIndex, and the checked turn of its
// answer into a global index and a list index that device information and open share.
#pragma once

#include <cstdint>

#include "ZKR_SDKDef.h"
#include "ZKR_Share.h"

// Where the look-up's log lines go (level, text); null: nowhere.
using LogLineFn = void (*)(uint32_t level, const char* text);

// The index that `key` designates under `accessMode` (an index as given, or the entry or list
// index of the first entry whose MAC or serial text matches), or -1. Logs through `log`.
int32_t FindDevListIndex(const ZKRSHARE& table, const void* key, uint32_t accessMode, uint32_t family,
                         LogLineFn log);

struct DeviceSlot {
    uint32_t globalIndex = 0;
    uint32_t listIndex = 0;
    uint32_t family = 0; // the entry's own family
};

// RESULT_OK with `slot` filled when the key names an entry in use whose entry, list index and
// family record agree; RESULT_INVALID_PARAMETER for a null key, a family argument that cannot
// be opened (1, 4, 5, 6, above 6), a key that matches nothing or any index out of range.
RESULT_CODE ResolveDeviceKey(ZKRSHARE& table, const void* key, uint32_t accessMode, uint32_t family,
                             DeviceSlot& slot, LogLineFn log);
