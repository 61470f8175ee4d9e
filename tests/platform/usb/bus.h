// The camera bus a test run drives: the emulated bus, or the umockdev rig behind libusb-1.0,
// chosen for the whole process by ZKR_TEST_BACKEND (emulated / libusb).
#pragma once

#include <memory>

#include "usb_rig.h"
#include "zkr/emu/usb_camera.h"

namespace libusbtest {

class Bus {
public:
    virtual ~Bus() = default;
    virtual const char* Name() const = 0;
    virtual std::shared_ptr<zkr::emu::UsbCamera> Add(const zkr::emu::UsbCameraConfig& config,
                                                     usbrig::NodeFaults faults = {}) = 0;
    virtual void Unplug(const std::shared_ptr<zkr::emu::UsbCamera>& camera) = 0;
    virtual void Replug(const std::shared_ptr<zkr::emu::UsbCamera>& camera) = 0;
    virtual void RemoveAll() = 0;
    bool Libusb() const;
};

Bus& TheBus();

} // namespace libusbtest
