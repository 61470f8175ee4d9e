// The back-end interface behind zkr/usb/usb.h: each back-end lists, opens and watches its own
// devices; usb.cpp puts their lists together.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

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
};

// The emulated bus, and whether it takes part in the device list: once the environment named
// an emulated usb camera or a test added one.
Backend* EmulatedBackend();
bool EmulatedBusActive();
// Real devices through libusb-1.0; null when libusb cannot start.
Backend* LibusbBackend();

// Counts the transfers running on a device, so that a close can wait for them and no transfer
// starts once the close has begun.
class TransferGate {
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
