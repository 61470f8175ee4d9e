// Interim single-frame save and convert: not available yet.
#include "KX_SDK_Frame.h"

RESULT_CODE KX_SingleFrameSavefile(DEVICE_HANDLE, const FrameInfo*, uint32_t, const char*, int32_t) { return RESULT_NOT_SUPPORTED; }
RESULT_CODE KX_SingleFrameConvert(DEVICE_HANDLE, const FrameInfo*, FrameInfo*, uint32_t) { return RESULT_NOT_SUPPORTED; }
