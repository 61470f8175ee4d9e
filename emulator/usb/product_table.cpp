// The product table of the emulated USB3 cameras, sensor sizes, and cameras from the
// ZKR_EMULATED_CAMERAS entries.
#include <string>

#include "zkr/emu/usb_camera.h"

namespace zkr::emu {
namespace {

// Two products may share a sensor type, as the last two rows do, so a sensor type does not
// identify a product.
constexpr UsbProduct kProducts[] = {
    {"PX_K4100M", 0x4100, 0xC003, 0xC003},
    {"PX_K4100C", 0x4101, 0xC002, 0xC002},
    {"PX_K0310M", 0x0310, 0xC001, 0xC001},
    {"PX_K0860M", 0x0860, 0xC004, 0xC004},
    {"PX_K0860C", 0x0861, 0xC005, 0xC005},
    {"PX_K0860N", 0x0862, 0xC006, 0xC006},
    {"TRN-8600-45qsNIR", 0x8600, 0xC006, 0xC006},
};

// The NIOS registers a user set holds.

std::optional<uint32_t> ParseNumber(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    size_t used = 0;
    unsigned long v = 0;
    try {
        // Base 0 lets the prefix choose the base: "0x10" is 16, "010" is 8 and "10" is 10. Text
        // without a number, or one too large for unsigned long, throws and ends as nullopt.
        v = std::stoul(text, &used, 0);
    } catch (...) {
        return std::nullopt;
    }
    // stoul stops at the first character it cannot use, so "12abc" would otherwise pass as 12. The
    // range test matters where unsigned long has 64 bits.
    if (used != text.size() || v > 0xFFFFFFFFul)
        return std::nullopt;
    return uint32_t(v);
}

} // namespace

std::span<const UsbProduct> UsbProducts() { return kProducts; }

// The match is exact, including case. The pointer leads into the static table, so it stays valid
// and must not be freed.
const UsbProduct* FindUsbProduct(std::string_view text)
{
    for (const UsbProduct& p : kProducts)
        if (text == p.text)
            return &p;
    return nullptr;
}

SensorSize MaxSensorSize(uint32_t sensorType)
{
    switch (sensorType) {
    case 0xC001:
        return {1600, 1088};
    case 0xC002:
    case 0xC003:
    case 0xC007:
    case 0xC008:
        return {5472, 3648};
    case 0xC004:
    case 0xC005:
    case 0xC006:
        return {2592, 2056};
    default:
        return {0, 0};
    }
}

// One bad option discards the whole camera; options not given keep the config's defaults. The
// model text is not looked up here, so an unknown product still yields a config.
std::optional<UsbCameraConfig> UsbCameraConfigFromSpec(const CameraSpec& cameraSpec)
{
    if (cameraSpec.family != "usb")
        return std::nullopt;
    UsbCameraConfig config;
    config.serial = cameraSpec.serial;
    config.product = cameraSpec.model;
    for (const auto& [key, text] : cameraSpec.options) {
        // Handled ahead of the numeric keys because ParseNumber refuses "3.0": parsing stops at
        // the dot.
        if (key == "speed") {
            if (text == "3.0")
                config.speed = 3;
            else if (text == "2.0")
                config.speed = 2;
            else if (text == "1.1")
                config.speed = 1;
            else
                return std::nullopt;
            continue;
        }
        const std::optional<uint32_t> v = ParseNumber(text);
        if (!v)
            return std::nullopt;
        // Each range test is part of its key's condition, so a known key with a bad value, such as
        // pid=0x10000, falls through to the final else and is refused like an unknown key.
        if (key == "pid" && *v <= 0xFFFF)
            config.productId = uint16_t(*v);
        else if (key == "release" && *v <= 0xFFFF)
            config.release = uint16_t(*v);
        else if (key == "devid")
            config.niosDeviceId = *v;
        else if (key == "fw")
            config.firmware = *v;
        else if (key == "fps" && *v <= 100000)
            config.frameRate = int32_t(*v);
        else if (key == "width")
            config.width = *v;
        else if (key == "height")
            config.height = *v;
        else if (key == "bits" && (*v == 8 || *v == 12))
            config.pixelBits = int32_t(*v);
        else
            return std::nullopt;
    }
    return config;
}

} // namespace zkr::emu
