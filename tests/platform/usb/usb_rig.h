// A USB bus of emulated USB3 cameras behind the kernel's USB device interface, for programs that
// reach them through libusb-1.0: a mock sysfs and udev (umockdev) lists each camera with its
// descriptors, and the requests that reach its device node (control and bulk URBs, reap,
// discard, claim, configuration, clear-halt) are answered by the same camera model the emulated
// back-end drives. Unplug and replug go through udev remove and add events.
//
// The node behaves as the kernel's does where programs meet it: bulk-in data comes in
// max-packet units, a short (or zero-length) packet ends each frame and a transfer that ends
// inside a packet overflows; every URB is charged against one usbfs memory budget for the whole
// machine (16 MiB by default) until it is reaped, and a submission over it is refused (ENOMEM);
// control URBs complete on their own time, never holding up bulk traffic; a port reset ends the
// URBs in flight (ESHUTDOWN), drops the interface claim and powers the camera on again at the
// same address, with no udev event.
//
// The process must run with umockdev's preload library; RunPreloaded re-executes the program
// with it when it is missing. The rig must exist before libusb starts, and it lives until the
// process ends (libusb's event threads may still call into it while the program exits).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zkr/emu/usb_camera.h"

namespace usbrig {

// How the device node answers, for the tests of the back-end's error paths and of devices that
// are no cameras.
struct NodeFaults {
    bool denyOpen = false;          // opening the node fails with EACCES
    bool shortDescriptors = false;  // string descriptors come back cut to two bytes
    bool badConfig = false;         // the configuration descriptor claims more bytes than it has
    bool claimBusy = false;         // another program holds interface 0: claims fail with EBUSY
    bool unconfigured = false;      // the device starts in no configuration (sysfs value empty)
    bool wLengthLowByte = false;    // firmware that answers string requests as if wLength were its low byte
    uint8_t interfaceClass = 0xFF;  // of interface 0 (3: HID, as a keypad of the same vendor)
    std::string kernelDriver;       // the driver bound to interface 0 ("usbhid"); empty: none
};

// The usbfs memory budget that all programs share, as the kernel keeps it.
struct UsbfsFigures {
    uint64_t limit = 0;     // usbcore.usbfs_memory_mb
    uint64_t used = 0;      // charged now, other programs' share included
    uint64_t peak = 0;      // most charged since the last ResetUsbfsPeak
    uint64_t refused = 0;   // submissions refused for it since the rig started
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

    // A port reset (xHCI error recovery, another program's USBDEVFS_RESET, a resume): the URBs in
    // flight end with ESHUTDOWN, the interface claim is gone, the camera is in its power-on state
    // at the same address, and udev hears nothing. The node answers as before (the kernel claims
    // an unclaimed interface for a program that uses it). While the camera streams the reset
    // comes when a bulk-in transfer is queued (as a host that reads ahead has one nearly always).
    void ResetPort(const std::shared_ptr<zkr::emu::UsbCamera>& camera);
    // While on, every bulk and control URB of the camera ends in a transaction error (EPROTO),
    // as a flaky cable gives before the port drops the device.
    void SetProtocolErrors(const std::shared_ptr<zkr::emu::UsbCamera>& camera, bool on);
    // The next `count` bulk submissions after the next `pass` are refused with ENOMEM.
    void RefuseBulkSubmissions(const std::shared_ptr<zkr::emu::UsbCamera>& camera, uint32_t pass, uint32_t count);

    // The usbfs budget: its limit (the kernel's default is 16 MiB), a share other programs take,
    // and its figures.
    void SetUsbfsLimit(uint64_t bytes);
    void SetUsbfsOthers(uint64_t bytes);
    UsbfsFigures Usbfs() const;
    void ResetUsbfsPeak();
    // What the camera's node has charged now, and the most since the last ResetUsbfsPeak.
    uint64_t UsbfsCharged(const std::shared_ptr<zkr::emu::UsbCamera>& camera) const;
    uint64_t MostUsbfsCharged(const std::shared_ptr<zkr::emu::UsbCamera>& camera) const;

    // With udevd stopped (a container), no uevent reaches any program: devices come and go in
    // sysfs and /dev only.
    void SetUdevRunning(bool running);

    // Bulk URBs submitted and not yet reaped at once on the camera's node, the most seen since it
    // was plugged in.
    uint32_t MostBulkInFlight(const std::shared_ptr<zkr::emu::UsbCamera>& camera) const;
    // Requests the camera's nodes answered since it was added.
    uint64_t Requests(const std::shared_ptr<zkr::emu::UsbCamera>& camera) const;
    // The driver bound to interface 0 of its node now (empty: none).
    std::string KernelDriver(const std::shared_ptr<zkr::emu::UsbCamera>& camera) const;
    // Whether its node is in a configuration now.
    bool Configured(const std::shared_ptr<zkr::emu::UsbCamera>& camera) const;

    struct Impl;

private:
    UsbRig();
    Impl* m_impl;
};

// Re-executes the program with umockdev's preload library when it is not loaded yet; returns
// only when it is.
void RunPreloaded(int argc, char** argv);

} // namespace usbrig
