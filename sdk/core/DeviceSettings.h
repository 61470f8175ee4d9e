// The per-device settings documents: the transport values the scan reads into a device's family
// record (element PARAM), and the colour gains and camera start-up values that opening a device,
// or switching ConfigEnable on through its handle, applies (PARAM_COMMON, PARAM_SFNC,
// PARAM_CUSTOM). Every element looked for and not found is created, so each document describes
// its device after its first use.
#pragma once

#include <cstdint>

class CZKR_TinyXML;

// Scan: reads the device's PARAM values from `document` into its family record, or writes
// their defaults there. The entry at `globalIndex` and its record may not be counted yet.
void GetXMLDevParam(uint32_t globalIndex, CZKR_TinyXML& document);
// Open and switch: applies the device's stored values (from its state's DeviceXml) through the
// device object that this process holds open at `globalIndex`. Does nothing without a document.
void GetXMLParam(uint32_t globalIndex);
