// One camera opened through libusb-1.0: its control endpoint (one transfer at a time) and its
// bulk-in endpoint (asynchronous transfers queued ahead of the reader), both completed by the
// event thread of the device's own context, so that an abort from another thread ends a read at
// once.
#pragma once

#include <libusb.h>

#include <atomic>
#include <memory>
#include <string>

#include "bulk_in_queue.h"
#include "libusb_context.h"
#include "zkr/usb/backend.h"

namespace zkr::usb::detail {

class LibusbDevice final : public Device {
public:
    // Takes over the handle, with interface 0 claimed, and a user of the context.
    LibusbDevice(EventContext* context, libusb_device_handle* handle, uint8_t endpoint, uint32_t maxPacket,
                 DeviceIdentity identity, std::string name);
    ~LibusbDevice() override;

    const DeviceIdentity& Identity() const override { return m_identity; }
    bool ControlOut(const ControlSetup& setup, const uint8_t* data, uint32_t& length) override;
    bool ControlIn(const ControlSetup& setup, uint8_t* data, uint32_t& length) override;
    bool BulkIn(uint8_t* buffer, uint32_t length, uint32_t& received) override;
    void SetBulkTimeout(uint32_t timeoutMs) override { m_timeoutMs = timeoutMs ? timeoutMs : 1; }
    uint32_t BulkTimeout() const override { return m_timeoutMs; }
    bool ResetPipe() override;
    void Abort() override;
    void StopReading() override;
    bool Gone() const override { return m_gone.load(); }
    void Close() override;
    bool IsOpen() const override { return !m_gate.Closing(); }

private:
    bool Control(uint8_t requestType, const ControlSetup& setup, uint8_t* data, uint32_t& length);
    // The device answered "no device": told once, and every transfer fails from now on.
    void MarkGone();

    EventContext* const m_context;
    libusb_device_handle* const m_handle;
    const uint8_t m_endpoint;
    const DeviceIdentity m_identity;
    const std::string m_name;  // "bus/address (vendor:product)", for notices
    TransferGate m_gate;
    std::atomic<bool> m_gone{false};
    std::atomic<uint32_t> m_timeoutMs{1000};
    std::unique_ptr<BulkInQueue> m_bulk;  // null without a bulk-in endpoint
};

} // namespace zkr::usb::detail
