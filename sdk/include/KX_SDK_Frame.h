// Exports of the SDK library: single-frame save and convert.
#pragma once

#include "ZKR_Export.h"
#include "ZKR_SDKDef.h"
#include "ZKR_Share.h"
