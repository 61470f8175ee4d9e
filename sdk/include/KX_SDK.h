// The SDK's public interface: include this one header. Result codes, records and callbacks come
// from ZKR_SDKDef.h and ZKR_Share.h; the exports are declared per area below.
#pragma once

#include "ZKR_Export.h"
#include "ZKR_SDKDef.h"
#include "ZKR_Share.h"

#include "KX_SDK_Device.h"
#include "KX_SDK_Param.h"
#include "KX_SDK_Frame.h"
#include "KX_SDK_Display.h"
#include "KX_SDK_Record.h"
#include "KX_SDK_SV.h"
