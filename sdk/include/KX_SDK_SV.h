// Exports of the SDK library: the GenICam pass-through (SV-prefixed exports).
#pragma once

#include "ZKR_Export.h"
#include "ZKR_SDKDef.h"
#include "ZKR_Share.h"
