// The fixture of the tests that drive the USB3 plug-in through the SDK's exports: one emulated
// camera plugged in and opened on the test's thread (which then owns its device-change notices),
// its wire log read back as register writes and requests, and the libraries' lines on the debug
// sink, printed when a test fails.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KX_SDK.h"
#include "log_watch.h"
#include "zkr/emu/usb_bus.h"
#include "zkr/emu/usb_camera.h"

namespace zkr::test {

// A camera of the product with a small region, which keeps tests quick; `bits` -1 keeps the
// product's own pixel depth.
inline emu::UsbCameraConfig SmallUsbCamera(const std::string& serial, const std::string& product,
                                           uint32_t width = 64, uint32_t height = 32, int32_t bits = -1)
{
    emu::UsbCameraConfig c;
    c.serial = serial;
    c.product = product;
    c.width = width;
    c.height = height;
    c.pixelBits = bits;
    c.frameRate = 200;
    return c;
}

// The two cameras most tests use: a PX_K0310M (sensor 0xC001, 12 bits in 16) at 64x32, and a
// PX_K0860M (sensor 0xC004, 8 bits) at 96x40.
inline emu::UsbCameraConfig Mono12Camera(const std::string& serial) { return SmallUsbCamera(serial, "PX_K0310M"); }
inline emu::UsbCameraConfig Mono8Camera(const std::string& serial)
{
    return SmallUsbCamera(serial, "PX_K0860M", 96, 40, 8);
}

// The pattern check of a frame from a camera with this sensor type: the frame number the pattern
// encodes, or -1 for a torn or shifted image.
inline int64_t FramePattern(const FrameInfo& frame, uint32_t sensorType)
{
    const uint32_t bytesPerPixel = frame.Bits > 8 ? 2 : 1;
    const uint32_t mask = (1u << frame.Bits) - 1;
    const uint32_t tail = sensorType == 0xC001 ? 4 : 0; // a status word the plug-in clears
    return emu::CheckPattern(frame.Buffer, frame.Width, frame.Height, bytesPerPixel, mask, tail);
}

// One emulated camera opened through the exports (linked from zkr_test_support).
class EmulatedUsbCameraTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Where cameras are plugged in and pulled out: the emulated bus, unless a test drives
    // another (the kernel's USB device interface as umockdev emulates it).
    virtual std::shared_ptr<emu::UsbCamera> Plug(const emu::UsbCameraConfig& config);
    virtual void UnplugAll();
    virtual const char* BusName() const { return "emulated"; }

    // Plugs the camera in, lets `prepare` set its power-on registers, scans and opens it by
    // serial; the camera's request log starts empty after that.
    void Open(const emu::UsbCameraConfig& config, const std::function<void(emu::UsbCamera&)>& prepare = {});
    void Close();

    // Register writes of the camera's wire log from request `from` on, as (address, value).
    std::vector<std::pair<uint16_t, uint32_t>> Writes(size_t from = 0) const;
    // Control requests of the wire log with this request code.
    std::vector<emu::UsbRequest> RequestsOf(uint8_t request) const;
    // Lines of the debug sink so far that hold the fragment; all of them.
    size_t LogCount(const std::string& fragment) const;
    std::vector<std::string> LogLines() const;

    std::shared_ptr<emu::UsbCamera> m_camera;
    DEVICE_HANDLE m_device = nullptr;
    std::optional<LogWatch> m_log;
};

} // namespace zkr::test
