// The camera product table. A product added here needs its line in udev/70-zkr-cameras.rules.
#include "zkr/usb/camera_products.h"

namespace zkr::usb {
namespace {

constexpr CameraProduct kCameras[] = {
    {0x04B4, 0x4100, "PX_K4100M"},
    {0x04B4, 0x4101, "PX_K4100C"},
    {0x04B4, 0x0310, "PX_K0310M"},
    {0x04B4, 0x0860, "PX_K0860M"},
    {0x04B4, 0x0861, "PX_K0860C"},
    {0x04B4, 0x0862, "PX_K0860N"},
    {0x04B4, 0x8600, "TRN-8600-45qsNIR"},
};

} // namespace

std::span<const CameraProduct> CameraProducts() { return kCameras; }

bool IsCameraProduct(uint16_t vendorId, uint16_t productId)
{
    for (const CameraProduct& c : kCameras)
        if (c.vendorId == vendorId && c.productId == productId)
            return true;
    return false;
}

} // namespace zkr::usb
