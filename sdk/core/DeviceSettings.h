// Where the device exports hand over to the per-device settings documents while ConfigEnable is
// on: the scan for each new device, the open for each opened device.
#pragma once

#include <cstdint>

class CZKR_TinyXML;

// Scan: reads the device's PARAM values from `document` into its family record, or writes their
// defaults there.
void GetXMLDevParam(uint32_t globalIndex, CZKR_TinyXML& document);
// Open: applies the device's stored values (from its state's DeviceXml) through the device
// object that this process holds open at `globalIndex`.
void GetXMLParam(uint32_t globalIndex);
