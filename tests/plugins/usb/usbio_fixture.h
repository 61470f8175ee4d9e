// Shared pieces of the USB3 input/output tests: the emulated camera fixture of tests/common, the
// cameras they use, and files in the test's work folder.
#pragma once

#include <chrono>
#include <string>

#include "emulated_usb_camera.h"

namespace usbio {

using namespace std::chrono_literals;

// A small camera: 8-bit pixels except on the PX_K0310M, which keeps its own depth.
zkr::emu::UsbCameraConfig Camera(const std::string& serial, const std::string& product);

using UsbIoTest = zkr::test::EmulatedUsbCameraTest;

// A file path inside the test's work folder.
std::string WorkPath(const std::string& name);
std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);
size_t Occurrences(const std::string& text, const std::string& fragment);

} // namespace usbio
