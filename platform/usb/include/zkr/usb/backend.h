// The back-end interface behind zkr/usb/usb.h: each back-end lists, opens and watches its own
// devices; usb.cpp puts their lists together. The system's devices come from the libusb-1.0
// back-end inside platform/usb; a back-end that lives elsewhere (the emulated cameras, beside the
// emulator) registers itself and is listed first.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "ZKR_Export.h"
#include "zkr/os/call_gate.h"
#include "zkr/usb/usb.h"

namespace zkr::usb::detail {

using NoticeFn = std::function<void(bool arrived, uint16_t vendorId, uint64_t token)>;

class Backend {
public:
    virtual ~Backend() = default;
    virtual std::vector<DeviceIdentity> List(uint16_t vendorId) = 0;
    // Opens the device that List gave as `listed` (matched by its token).
    virtual std::unique_ptr<Device> Open(const DeviceIdentity& listed) = 0;
    virtual std::unique_ptr<NoticeRegistration> Watch(uint16_t vendorId, NoticeFn notify) = 0;
    // Whether its devices take part in the device list now (it is watched in any case).
    virtual bool Listed() { return true; }
};

// Adds a back-end, listed before the system's devices in the order added. It must live for the
// rest of the process; called as the library that holds it loads.
ZKR_API void RegisterBackend(Backend* backend);

// Real devices through libusb-1.0; null when libusb cannot start.
Backend* LibusbBackend();

// A device's running transfers count themselves through the device's gate, so that a close can
// wait for them and no transfer starts once the close has begun.
using TransferGate = zkr::os::CallGate;
using GateScope = zkr::os::CallScope;

} // namespace zkr::usb::detail
