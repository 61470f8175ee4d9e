// Shared fixture of the USB3 input/output tests: one emulated camera opened through the SDK's
// exports on the test's thread (which then owns its device-change notices), the camera's wire
// log as register writes and serial requests, and the plug-in's lines on the debug sink.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KX_SDK.h"
#include "log_watch.h"
#include "zkr/emu/usb_bus.h"
#include "zkr/emu/usb_camera.h"

namespace usbio {

using namespace std::chrono_literals;

// Small cameras keep the tests quick.
zkr::emu::UsbCameraConfig Camera(const std::string& serial, const std::string& product);

class UsbIoTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Adds the camera, lets `prepare` set its power-on registers, scans and opens it by serial.
    void Open(const zkr::emu::UsbCameraConfig& config,
              const std::function<void(zkr::emu::UsbCamera&)>& prepare = {});
    void Close();

    // Register writes of the camera's wire log from request `from` on, as (address, value).
    std::vector<std::pair<uint16_t, uint32_t>> Writes(size_t from = 0) const;
    // Control requests of the log with this request code.
    std::vector<zkr::emu::UsbRequest> RequestsOf(uint8_t request) const;
    // Lines of the debug sink that contain the fragment.
    size_t LogCount(const std::string& fragment) const;
    std::vector<std::string> LogLines() const;

    std::shared_ptr<zkr::emu::UsbCamera> m_camera;
    DEVICE_HANDLE m_device = nullptr;

private:
    std::optional<zkr::test::LogWatch> m_log;
};

// A file path inside the test's work folder.
std::string WorkPath(const std::string& name);
std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);
size_t Occurrences(const std::string& text, const std::string& fragment);

} // namespace usbio
