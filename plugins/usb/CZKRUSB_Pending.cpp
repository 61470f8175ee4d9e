// Contract operations this plug-in does not serve yet; each says what will answer there.
#include "CZKRUSB.h"

// Parameter set and get through the camera's registers and the sensor state.
RESULT_CODE CZKRUSB::ParamSetValue(PARAM_ITEM*, const void*, uint32_t) { return RESULT_NOT_SUPPORTED; }
RESULT_CODE CZKRUSB::ParamGetValue(PARAM_ITEM*, void*, uint32_t) { return RESULT_NOT_SUPPORTED; }

// Parameter metadata: ranges, classes, access, texts and enumerations.
RESULT_CODE CZKRUSB::ParamGetRange(PARAM_ITEM*, int32_t*, int32_t*) { return RESULT_NOT_SUPPORTED; }
RESULT_CODE CZKRUSB::ParamGetClass(PARAM_ITEM*, uint32_t*) { return RESULT_NOT_SUPPORTED; }
RESULT_CODE CZKRUSB::ParamGetValid(PARAM_ITEM*, uint32_t*) { return RESULT_NOT_SUPPORTED; }
RESULT_CODE CZKRUSB::ParamGetDescription(PARAM_ITEM*, char*) { return RESULT_NOT_SUPPORTED; }
RESULT_CODE CZKRUSB::ParamGetUnit(PARAM_ITEM*, char*) { return RESULT_NOT_SUPPORTED; }
RESULT_CODE CZKRUSB::ParamGetInfo(PARAM_ITEM*, PARAM_ENUM_INFO*) { return RESULT_NOT_SUPPORTED; }
RESULT_CODE CZKRUSB::ParamGetEntrys(PARAM_ITEM*, uint32_t*) { return RESULT_NOT_SUPPORTED; }
