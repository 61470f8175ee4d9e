// Interim per-device settings step: the documents are not read or written yet.
#include "core/DeviceSettings.h"

void GetXMLDevParam(uint32_t, CZKR_TinyXML&) {}
void GetXMLParam(uint32_t) {}
