// Pieces the USB3 plug-in's register-level fixtures share: the device record a scan would have
// made for an emulated camera, its connection to the plug-in's camera side, and a capture of the
// debug sink.
#pragma once

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CZKRUSB_Camera.h"
#include "zkr/emu/usb_bus.h"
#include "zkr/os/debug_sink.h"

namespace zkr::test {

// Adds the emulated camera "SN1" of `product`, fills `record` as the scan would and attaches
// `camera` (a test class that makes AttachUsbDevice public) to it. Null when the camera or its
// USB device cannot be had.
template <class Camera>
std::shared_ptr<emu::UsbCamera> AttachEmulatedCamera(const char* product, emu::UsbCameraConfig config,
                                                     UsbDeviceInfo& record, Camera& camera)
{
    config.serial = "SN1";
    config.product = product;
    std::shared_ptr<emu::UsbCamera> model = emu::UsbBus::Instance().Add(config);
    if (!model)
        return nullptr;
    std::memset(&record, 0, sizeof record);
    std::snprintf(record.Name, sizeof record.Name, "%s", product);
    std::snprintf(record.SerialNumber, sizeof record.SerialNumber, "%s", "SN1");
    record.VendorId = 0x04B4;
    record.DeviceType = model->ProductId();
    record.Version = config.release;
    record.TimeoutImageRequest = 5000;
    auto usb = usbcam::CZKRUSBCamera::OpenRecordedDevice(record);
    if (!usb)
        return nullptr;
    camera.AttachUsbDevice(std::move(usb));
    return model;
}

// Every text that reaches the debug sink while it is installed.
class DebugCapture {
public:
    void Install()
    {
        os::SetDebugSink([this](const char* text) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(text);
        });
    }
    static void Remove() { os::SetDebugSink({}); }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }
    bool Logged(const std::string& text) const
    {
        std::lock_guard lock(m_mutex);
        for (const std::string& line : m_lines)
            if (line == text)
                return true;
        return false;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace zkr::test
