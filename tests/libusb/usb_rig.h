// A USB bus of emulated USB3 cameras behind the kernel's USB device interface, for programs that
// reach them through libusb-1.0: a mock sysfs and udev (umockdev) lists each camera with its
// descriptors, and the requests that reach its device node (control and bulk URBs, reap,
// discard, claim, clear-halt) are answered by the same camera model the emulated back-end drives.
// Unplug and replug go through udev remove and add events.
//
// The process must run with umockdev's preload library; RunPreloaded re-executes the program
// with it when it is missing. The rig must exist before libusb starts, and it lives until the
// process ends (libusb's event thread may still call into it while the program exits).
#pragma once

#include <cstdint>
#include <memory>

#include "zkr/emu/usb_camera.h"

namespace usbrig {

// How the device node answers, for the tests of the back-end's error paths.
struct NodeFaults {
    bool denyOpen = false;          // opening the node fails with EACCES
    bool shortDescriptors = false;  // string descriptors come back cut to two bytes
    bool badConfig = false;         // the configuration descriptor claims more bytes than it has
};

class UsbRig {
public:
    // The process's rig, made on the first call.
    static UsbRig& Instance();

    // Builds a camera and plugs it in at the next free address. Null for an unknown product.
    std::shared_ptr<zkr::emu::UsbCamera> Add(const zkr::emu::UsbCameraConfig& config, NodeFaults faults = {});
    // Pulls the cable: udev announces the removal, pending requests fail with ESHUTDOWN and later
    // ones with ENODEV.
    void Unplug(const std::shared_ptr<zkr::emu::UsbCamera>& camera);
    // Plugs it in again at a new address (power-on state).
    void Replug(const std::shared_ptr<zkr::emu::UsbCamera>& camera);
    void RemoveAll();

    // Bulk URBs submitted and not yet reaped at once on the camera's node, the most seen since it
    // was plugged in.
    uint32_t MostBulkInFlight(const std::shared_ptr<zkr::emu::UsbCamera>& camera) const;
    // Requests the camera's nodes answered since it was added.
    uint64_t Requests(const std::shared_ptr<zkr::emu::UsbCamera>& camera) const;

    struct Impl;

private:
    UsbRig();
    Impl* m_impl;
};

// Re-executes the program with umockdev's preload library when it is not loaded yet; returns
// only when it is.
void RunPreloaded(int argc, char** argv);

} // namespace usbrig
