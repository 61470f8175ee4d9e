// The product table of the system's USB3 cameras: the vendor and product ids that name a camera.
// The real-device back-end lists, opens and claims only these devices (the vendor id is the USB
// chip maker's and sits on hubs, keypads and boards as well), and udev/70-zkr-cameras.rules
// grants access to exactly these ids.
#pragma once

#include <cstdint>
#include <span>

#include "ZKR_Export.h"

namespace zkr::usb {

struct CameraProduct {
    uint16_t vendorId;
    uint16_t productId;
    const char* model;  // the product text the camera reports
};

ZKR_API std::span<const CameraProduct> CameraProducts();
ZKR_API bool IsCameraProduct(uint16_t vendorId, uint16_t productId);

} // namespace zkr::usb
