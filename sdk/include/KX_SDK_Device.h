// Exports of the SDK library: device scan, information, open and close; capture control and pass-through.
#pragma once

#include "ZKR_Export.h"
#include "ZKR_SDKDef.h"
#include "ZKR_Share.h"
