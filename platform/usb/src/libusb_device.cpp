// One camera opened through libusb-1.0.
#include "libusb_device.h"

#include <utility>

#include "libusb_watch.h"

namespace zkr::usb::detail {
namespace {

constexpr unsigned kControlTimeoutMs = 1000;

} // namespace

LibusbDevice::LibusbDevice(EventContext* context, libusb_device_handle* handle, uint8_t endpoint, uint32_t maxPacket,
                           DeviceIdentity identity, std::string name)
    : m_context(context), m_handle(handle), m_endpoint(endpoint), m_identity(std::move(identity)),
      m_name(std::move(name))
{
    if (m_endpoint != 0)
        m_bulk = std::make_unique<BulkInQueue>(m_handle, m_endpoint, maxPacket, m_name, [this] { MarkGone(); });
}

LibusbDevice::~LibusbDevice() { Close(); }

bool LibusbDevice::ControlOut(const ControlSetup& setup, const uint8_t* data, uint32_t& length)
{
    return Control(uint8_t(LIBUSB_ENDPOINT_OUT | uint8_t(setup.type) | LIBUSB_RECIPIENT_DEVICE), setup,
                   const_cast<uint8_t*>(data), length);
}

bool LibusbDevice::ControlIn(const ControlSetup& setup, uint8_t* data, uint32_t& length)
{
    return Control(uint8_t(LIBUSB_ENDPOINT_IN | uint8_t(setup.type) | LIBUSB_RECIPIENT_DEVICE), setup, data, length);
}

bool LibusbDevice::Control(uint8_t requestType, const ControlSetup& setup, uint8_t* data, uint32_t& length)
{
    GateScope scope(m_gate);
    if (!scope || m_gone || length > 0xFFFF) {
        length = 0;
        return false;
    }
    const int n = libusb_control_transfer(m_handle, requestType, setup.request, setup.value, setup.index, data,
                                          uint16_t(length), kControlTimeoutMs);
    length = n < 0 ? 0 : uint32_t(n);
    if (n == LIBUSB_ERROR_NO_DEVICE)
        MarkGone();
    return n >= 0;
}

bool LibusbDevice::BulkIn(uint8_t* buffer, uint32_t length, uint32_t& received)
{
    received = 0;
    GateScope scope(m_gate);
    if (!scope || !m_bulk || !buffer || m_gone)
        return false;
    return m_bulk->Read(buffer, length, received, m_timeoutMs.load(), [this] { return m_gate.Closing(); });
}

bool LibusbDevice::ResetPipe()
{
    GateScope scope(m_gate);
    if (!scope || !m_bulk || m_gone)
        return false;
    m_bulk->Drop();
    const int rc = libusb_clear_halt(m_handle, m_endpoint);
    if (rc == LIBUSB_ERROR_NO_DEVICE)
        MarkGone();
    return rc == 0;
}

void LibusbDevice::Abort()
{
    if (m_bulk)
        m_bulk->Abort();
}

void LibusbDevice::StopReading()
{
    GateScope scope(m_gate);
    if (scope && m_bulk)
        m_bulk->Drop();
}

void LibusbDevice::MarkGone()
{
    if (m_gone.exchange(true))
        return;
    ReportDeviceGone(m_identity.vendorId, m_identity.token);
}

void LibusbDevice::Close()
{
    if (!m_gate.BeginClose())
        return;
    Abort();
    m_gate.WaitIdle();
    // The transfers go before the handle and the context they belong to (the queue itself stays,
    // so a late abort finds nothing to cancel).
    if (m_bulk)
        m_bulk->Close();
    libusb_release_interface(m_handle, 0);
    libusb_close(m_handle);
    m_context->RemoveUser();
}

} // namespace zkr::usb::detail
