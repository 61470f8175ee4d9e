// platform/usb: USB devices by vendor id, the stand-in for the platform's USB driver interface.
// One interface with two back-ends (the emulated bus and libusb-1.0), chosen in one place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZKR_Export.h"

namespace zkr::usb {

// What the device list says of one device.
struct DeviceIdentity {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t release = 0;   // bcdDevice
    std::string serial;     // serial-number string descriptor
    std::string product;    // product string descriptor
};

// The devices of a vendor, in the order the bus lists them (their index is the device number).
ZKR_API std::vector<DeviceIdentity> ListDevices(uint16_t vendorId);

} // namespace zkr::usb
