// Exports of the SDK library: video recording.
#pragma once

#include "ZKR_Export.h"
#include "ZKR_SDKDef.h"
#include "ZKR_Share.h"
