// The model-name table of DRN cameras, indexed by the device type the KSJ camera library reports.
#pragma once

#include <cstdint>

constexpr int32_t kKsjModelNameCount = 121;
extern const char* const g_KsjModelNames[kKsjModelNameCount];

// The model name of a device type; "UNKOWN TYPE" outside the table.
const char* KsjModelName(int32_t deviceType);
