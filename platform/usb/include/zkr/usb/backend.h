// The back-end interface behind zkr/usb/usb.h: each back-end lists, opens and watches its own
// devices; usb.cpp puts their lists together. The system's devices come from the libusb-1.0
// back-end inside platform/usb; a back-end that lives elsewhere (the emulated cameras, beside the
// emulator) registers itself and is listed first.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ZKR_Export.h"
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

// Counts the transfers running on a device, so that a close can wait for them and no transfer
// starts once the close has begun.
class ZKR_API TransferGate {
public:
    // False once closing has begun.
    bool Enter();
    void Leave();
    // Refuses new transfers; returns whether this call began the close.
    bool BeginClose();
    // Waits until running transfers have left.
    void WaitIdle();
    bool Closing() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    uint32_t m_active = 0;
    bool m_closing = false;
};

class GateScope {
public:
    explicit GateScope(TransferGate& gate) : m_gate(gate), m_entered(gate.Enter()) {}
    ~GateScope()
    {
        if (m_entered)
            m_gate.Leave();
    }
    explicit operator bool() const { return m_entered; }
    GateScope(const GateScope&) = delete;
    GateScope& operator=(const GateScope&) = delete;

private:
    TransferGate& m_gate;
    bool m_entered;
};

} // namespace zkr::usb::detail
