// Interim handle check: no device is open yet.
#include "core/HandleCheck.h"

RESULT_CODE CheckDeviceHandle(DEVICE_HANDLE handle, OpenDevice&)
{
    return handle ? RESULT_NOT_OPENED : RESULT_INVALID_HANDLE;
}
