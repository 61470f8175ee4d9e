// Interim device list: no devices.
#include "zkr/usb/usb.h"

namespace zkr::usb {
std::vector<DeviceIdentity> ListDevices(uint16_t) { return {}; }
} // namespace zkr::usb
