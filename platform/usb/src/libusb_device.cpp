// One camera opened through libusb-1.0.
#include "libusb_device.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "libusb_watch.h"

namespace zkr::usb::detail {
namespace {

constexpr unsigned kControlTimeoutMs = 1000;
// How long past its own time-out a control transfer is waited for before it is cancelled, and
// then for the cancel to land: only a stopped event thread (the library unloading) gets there.
constexpr auto kControlGrace = std::chrono::milliseconds(1000);

// One control transfer in flight. The device's event thread completes it; the caller waits on
// the completion here, under a lock the completion takes too, so that everything the event
// thread did with the transfer is ordered before the caller frees it. (libusb's synchronous
// call instead reads its completion flag without such an order while another thread handles
// events.) A caller that gives up leaves the call to the completion, which frees it.
struct ControlCall {
    libusb_transfer* transfer = nullptr;
    std::vector<uint8_t> buffer;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;

    ~ControlCall() { libusb_free_transfer(transfer); }

    static void LIBUSB_CALL Completed(libusb_transfer* transfer)
    {
        auto* call = static_cast<ControlCall*>(transfer->user_data);
        bool abandoned;
        {
            std::lock_guard lock(call->mutex);
            call->done = true;
            abandoned = call->abandoned;
            call->finished.notify_all();
        }
        if (abandoned)
            delete call;
    }

    bool WaitFor(std::chrono::milliseconds patience)
    {
        std::unique_lock lock(mutex);
        return finished.wait_for(lock, patience, [this] { return done; });
    }
};

int ResultOf(const libusb_transfer& transfer)
{
    switch (transfer.status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return transfer.actual_length;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL:
        return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW:
        return LIBUSB_ERROR_OVERFLOW;
    default:
        return LIBUSB_ERROR_IO;
    }
}

// A control transfer through the event thread of the handle's context; what libusb's
// synchronous call answers (bytes moved, or a libusb error).
int RunControl(libusb_device_handle* handle, uint8_t requestType, const ControlSetup& setup, uint8_t* data,
               uint16_t length)
{
    auto call = std::make_unique<ControlCall>();
    call->buffer.resize(LIBUSB_CONTROL_SETUP_SIZE + size_t(length));
    call->transfer = libusb_alloc_transfer(0);
    if (!call->transfer)
        return LIBUSB_ERROR_NO_MEM;
    const bool in = (requestType & LIBUSB_ENDPOINT_IN) != 0;
    libusb_fill_control_setup(call->buffer.data(), requestType, setup.request, setup.value, setup.index, length);
    if (!in && length)
        std::memcpy(call->buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, data, length);
    libusb_fill_control_transfer(call->transfer, handle, call->buffer.data(), &ControlCall::Completed, call.get(),
                                 kControlTimeoutMs);
    if (const int rc = libusb_submit_transfer(call->transfer); rc != 0)
        return rc;
    if (!call->WaitFor(std::chrono::milliseconds(kControlTimeoutMs) + kControlGrace)) {
        libusb_cancel_transfer(call->transfer);
        if (!call->WaitFor(kControlGrace)) {
            std::lock_guard lock(call->mutex);
            if (!call->done) {
                call->abandoned = true;
                call.release(); // the completion frees it, if it ever comes
                return LIBUSB_ERROR_TIMEOUT;
            }
        }
    }
    const int result = ResultOf(*call->transfer);
    if (in && result > 0)
        std::memcpy(data, libusb_control_transfer_get_data(call->transfer), size_t(result));
    return result;
}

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
    const int n = RunControl(m_handle, requestType, setup, data, uint16_t(length));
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
