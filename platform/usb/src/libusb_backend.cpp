// The libusb-1.0 back-end for real cameras. Control transfers are synchronous; bulk-in reads
// are asynchronous transfers completed by an event thread, so that an abort from another
// thread cancels a pending read at once. Device-change notices come from libusb's hot-plug
// callbacks where the platform offers them.
#include <libusb.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "zkr/usb/backend.h"
#include "zkr/os/debug_sink.h"

namespace zkr::usb::detail {
namespace {

constexpr unsigned kControlTimeoutMs = 1000;
constexpr uint64_t kTokenTag = 1ull << 62;

uint64_t TokenOf(libusb_device* device)
{
    return kTokenTag | uint64_t(libusb_get_bus_number(device)) << 8 | libusb_get_device_address(device);
}

Speed SpeedOf(libusb_device* device)
{
    switch (libusb_get_device_speed(device)) {
    case LIBUSB_SPEED_SUPER:
    case LIBUSB_SPEED_SUPER_PLUS:
        return Speed::Super;
    case LIBUSB_SPEED_HIGH:
        return Speed::High;
    case LIBUSB_SPEED_FULL:
    case LIBUSB_SPEED_LOW:
        return Speed::Full;
    default:
        return Speed::Unknown;
    }
}

std::string ReadString(libusb_device_handle* handle, uint8_t index)
{
    if (index == 0)
        return {};
    uint8_t langs[4] = {};
    uint16_t lang = 0x0409;
    if (libusb_get_string_descriptor(handle, 0, 0, langs, sizeof langs) >= 4)
        lang = uint16_t(langs[2] | langs[3] << 8);
    uint8_t raw[256] = {};
    const int n = libusb_get_string_descriptor(handle, index, lang, raw, sizeof raw);
    if (n < 2 || raw[1] != LIBUSB_DT_STRING)
        return {};
    const size_t bytes = std::min<size_t>(size_t(n), raw[0]);
    uint16_t units[128] = {};
    size_t count = 0;
    for (size_t i = 2; i + 1 < bytes && count < 128; i += 2)
        units[count++] = uint16_t(raw[i] | raw[i + 1] << 8);
    return StringFromUtf16(units, count);
}

// The library context and the event thread that completes asynchronous transfers and runs
// hot-plug callbacks. The thread runs while a device is open or a registration lives.
//
// The context is made once and never destroyed: devices and registrations that a program leaves
// open at its end still point at it. What must end with the library is the event thread, so the
// library's unload stops it (see ContextShutdown below); users that go away later only count down.
class Context {
public:
    static Context* Get()
    {
        static Context* const context = [] {
            auto* made = new Context;
            if (!made->m_ctx) {
                delete made;
                return static_cast<Context*>(nullptr);
            }
            s_instance.store(made);
            return made;
        }();
        return context;
    }

    // Called as the library unloads: the event thread ends and the context is released when no
    // device or registration holds it any more. Only in the process that made the context: a
    // forked child shares its parent's context and event thread, and ends without touching them.
    static void Shutdown()
    {
        Context* context = s_instance.load();
        if (context && context->m_owner == getpid() && s_instance.compare_exchange_strong(context, nullptr))
            context->Stop();
    }

    libusb_context* Raw() const { return m_ctx; }

    void AddUser()
    {
        std::lock_guard lock(m_mutex);
        if (m_users++ == 0 && !m_shutDown) {
            // Each thread has a stop flag of its own: one that is still ending is never revived.
            auto stop = std::make_shared<std::atomic<bool>>(false);
            m_stop = stop;
            m_thread = std::thread([this, stop] {
                while (!stop->load()) {
                    timeval tv{0, 100000};
                    libusb_handle_events_timeout_completed(m_ctx, &tv, nullptr);
                }
            });
        }
    }

    void RemoveUser()
    {
        std::thread thread;
        {
            std::lock_guard lock(m_mutex);
            if (--m_users != 0 || m_shutDown)
                return;
            m_stop->store(true);
            thread = std::move(m_thread);
        }
        EndThread(std::move(thread));
    }

private:
    Context()
    {
        if (libusb_init(&m_ctx) != 0)
            m_ctx = nullptr;
    }
    ~Context() = default;

    void Stop()
    {
        std::thread thread;
        bool idle;
        {
            std::lock_guard lock(m_mutex);
            m_shutDown = true;
            if (m_stop)
                m_stop->store(true);
            thread = std::move(m_thread);
            idle = m_users == 0;
        }
        EndThread(std::move(thread));
        if (idle)
            libusb_exit(m_ctx);
    }

    void EndThread(std::thread thread)
    {
        if (!thread.joinable())
            return;
        libusb_interrupt_event_handler(m_ctx);
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();  // the last user went away inside a callback on the event thread
        else
            thread.join();
    }

    static inline std::atomic<Context*> s_instance{nullptr};

    const pid_t m_owner = getpid();
    libusb_context* m_ctx = nullptr;
    std::mutex m_mutex;
    uint32_t m_users = 0;
    bool m_shutDown = false;
    std::shared_ptr<std::atomic<bool>> m_stop;
    std::thread m_thread;
};

// Stops the event thread as the library unloads (at a program's end or a dlclose).
struct ContextShutdown {
    ~ContextShutdown() { Context::Shutdown(); }
} g_contextShutdown;

// Bulk-in reads go through a ring of transfers kept in flight, so the bus never idles between a
// frame's pieces or between frames: a read copies from the oldest piece and gives it back to the
// bus at once. A short piece (a short or zero-length packet) ends the read; the pieces behind it
// already hold the next frame's bytes. A time-out, an abort, a stall or a lost device drops the
// ring: every piece is cancelled and its bytes are forgotten.
class LibusbDevice final : public Device {
public:
    LibusbDevice(Context* context, libusb_device_handle* handle, uint8_t endpoint, DeviceIdentity identity)
        : m_context(context), m_handle(handle), m_endpoint(endpoint), m_identity(std::move(identity))
    {
        m_context->AddUser();
        for (Piece& piece : m_ring) {
            piece.owner = this;
            piece.transfer = libusb_alloc_transfer(0);
        }
    }
    ~LibusbDevice() override
    {
        Close();
        for (Piece& piece : m_ring)
            if (piece.transfer)
                libusb_free_transfer(piece.transfer);
    }

    const DeviceIdentity& Identity() const override { return m_identity; }

    bool ControlOut(const ControlSetup& setup, const uint8_t* data, uint32_t& length) override
    {
        return Control(uint8_t(LIBUSB_ENDPOINT_OUT | uint8_t(setup.type) | LIBUSB_RECIPIENT_DEVICE), setup,
                       const_cast<uint8_t*>(data), length);
    }

    bool ControlIn(const ControlSetup& setup, uint8_t* data, uint32_t& length) override
    {
        return Control(uint8_t(LIBUSB_ENDPOINT_IN | uint8_t(setup.type) | LIBUSB_RECIPIENT_DEVICE), setup, data, length);
    }

    bool BulkIn(uint8_t* buffer, uint32_t length, uint32_t& received) override
    {
        received = 0;
        GateScope scope(m_gate);
        if (!scope || m_endpoint == 0 || !buffer)
            return false;
        std::lock_guard reader(m_readMutex);
        std::unique_lock lock(m_mutex);
        const uint64_t generation = m_abortGeneration;
        if (m_dropRing)
            DropLocked(lock);
        const uint64_t drops = m_drops;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timeoutMs.load());
        while (received < length) {
            Piece& head = m_ring[m_head];
            if (!head.inFlight && !head.done && !SubmitLocked(head)) {
                DropLocked(lock);
                return false;
            }
            for (size_t i = 1; i < kRingDepth; ++i) {  // keep the bus busy behind the head, in order
                Piece& piece = m_ring[(m_head + i) % kRingDepth];
                if (!piece.inFlight && !piece.done && !SubmitLocked(piece))
                    break;
            }
            const bool arrived = m_cv.wait_until(lock, deadline, [&] {
                return head.done || m_abortGeneration != generation || m_drops != drops || m_gate.Closing();
            });
            if (m_drops != drops)
                return false;  // a pipe reset dropped the ring under this read
            if (!arrived || !head.done || head.status != LIBUSB_TRANSFER_COMPLETED) {
                // A time-out, an abort, a stall or a lost device: the stream is broken here.
                DropLocked(lock);
                return false;
            }
            const uint32_t n = std::min<uint32_t>(length - received, head.actual - head.consumed);
            std::memcpy(buffer + received, head.bytes.data() + head.consumed, n);
            head.consumed += n;
            received += n;
            if (head.consumed == head.actual) {
                const bool shortPiece = head.actual < kPieceBytes;
                head.done = false;
                m_head = (m_head + 1) % kRingDepth;
                // A piece that cannot go back to the bus would break the order: start afresh.
                if (!m_gate.Closing() && !SubmitLocked(head))
                    m_dropRing = true;
                if (shortPiece)
                    return true;  // the end of the device's transfer
            }
        }
        return true;
    }

    void SetBulkTimeout(uint32_t timeoutMs) override { m_timeoutMs = timeoutMs ? timeoutMs : 1; }
    uint32_t BulkTimeout() const override { return m_timeoutMs; }

    bool ResetPipe() override
    {
        GateScope scope(m_gate);
        if (!scope || m_endpoint == 0)
            return false;
        {
            std::unique_lock lock(m_mutex);
            DropLocked(lock);
        }
        return libusb_clear_halt(m_handle, m_endpoint) == 0;
    }

    void Abort() override
    {
        std::lock_guard lock(m_mutex);
        ++m_abortGeneration;
        m_dropRing = true;
        for (Piece& piece : m_ring)
            if (piece.inFlight)
                libusb_cancel_transfer(piece.transfer);
        m_cv.notify_all();
    }

    void Close() override
    {
        if (!m_gate.BeginClose())
            return;
        Abort();
        m_gate.WaitIdle();
        {
            std::unique_lock lock(m_mutex);
            DropLocked(lock);
        }
        libusb_release_interface(m_handle, 0);
        libusb_close(m_handle);
        m_context->RemoveUser();
    }

    bool IsOpen() const override { return !m_gate.Closing(); }

private:
    static constexpr uint32_t kPieceBytes = 1u << 20;
    static constexpr size_t kRingDepth = 4;

    struct Piece {
        LibusbDevice* owner = nullptr;
        libusb_transfer* transfer = nullptr;
        std::vector<uint8_t> bytes;
        bool inFlight = false;  // submitted, the callback has not run
        bool done = false;      // completed and not yet consumed
        int status = 0;
        uint32_t actual = 0;
        uint32_t consumed = 0;
    };

    bool SubmitLocked(Piece& piece)
    {
        if (!piece.transfer)
            return false;
        if (piece.bytes.size() != kPieceBytes)
            piece.bytes.resize(kPieceBytes);
        // No time-out on the bus: the reader's own deadline decides, and cancels.
        libusb_fill_bulk_transfer(piece.transfer, m_handle, m_endpoint, piece.bytes.data(), int(kPieceBytes),
                                  &LibusbDevice::Completed, &piece, 0);
        piece.done = false;
        piece.consumed = 0;
        piece.actual = 0;
        if (libusb_submit_transfer(piece.transfer) != 0)
            return false;
        piece.inFlight = true;
        return true;
    }

    // Cancels every piece in flight, waits until each one's callback ran and forgets their bytes.
    void DropLocked(std::unique_lock<std::mutex>& lock)
    {
        for (Piece& piece : m_ring)
            if (piece.inFlight)
                libusb_cancel_transfer(piece.transfer);
        m_cv.wait(lock, [&] {
            return std::none_of(m_ring.begin(), m_ring.end(), [](const Piece& p) { return p.inFlight; });
        });
        for (Piece& piece : m_ring) {
            piece.done = false;
            piece.consumed = 0;
            piece.actual = 0;
        }
        m_head = 0;
        m_dropRing = false;
        ++m_drops;
    }

    static void LIBUSB_CALL Completed(libusb_transfer* transfer)
    {
        auto* piece = static_cast<Piece*>(transfer->user_data);
        LibusbDevice* self = piece->owner;
        std::lock_guard lock(self->m_mutex);
        piece->inFlight = false;
        piece->done = true;
        piece->status = transfer->status;
        piece->actual = uint32_t(std::max(transfer->actual_length, 0));
        self->m_cv.notify_all();
    }

    bool Control(uint8_t requestType, const ControlSetup& setup, uint8_t* data, uint32_t& length)
    {
        GateScope scope(m_gate);
        if (!scope || length > 0xFFFF) {
            length = 0;
            return false;
        }
        const int n = libusb_control_transfer(m_handle, requestType, setup.request, setup.value, setup.index, data,
                                              uint16_t(length), kControlTimeoutMs);
        length = n < 0 ? 0 : uint32_t(n);
        return n >= 0;
    }

    Context* const m_context;
    libusb_device_handle* const m_handle;
    const uint8_t m_endpoint;
    const DeviceIdentity m_identity;
    TransferGate m_gate;
    std::mutex m_readMutex;  // one reader of the ring at a time
    std::mutex m_mutex;      // the ring's state
    std::condition_variable m_cv;
    std::array<Piece, kRingDepth> m_ring;
    size_t m_head = 0;
    uint64_t m_abortGeneration = 0;
    bool m_dropRing = false;  // an abort came while no read ran
    uint64_t m_drops = 0;
    std::atomic<uint32_t> m_timeoutMs{1000};
};

// The first bulk-in endpoint of interface 0.
uint8_t BulkInEndpoint(libusb_device* device)
{
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0 || !config)
        return 0;
    uint8_t endpoint = 0;
    if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
        const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
        for (int i = 0; i < alt.bNumEndpoints && !endpoint; ++i) {
            const libusb_endpoint_descriptor& ep = alt.endpoint[i];
            if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) &&
                (ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_BULK)
                endpoint = ep.bEndpointAddress;
        }
    }
    libusb_free_config_descriptor(config);
    return endpoint;
}

// Hot-plug registrations by id: a callback looks its registration up, so one that ended is never
// called into.
std::mutex g_registrationsMutex;
std::map<uintptr_t, NoticeFn> g_registrations;
uintptr_t g_nextRegistration = 1;

int LIBUSB_CALL HotplugCallback(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* user)
{
    std::lock_guard lock(g_registrationsMutex);
    const auto it = g_registrations.find(reinterpret_cast<uintptr_t>(user));
    if (it != g_registrations.end()) {
        libusb_device_descriptor desc{};
        libusb_get_device_descriptor(device, &desc);
        it->second(event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, desc.idVendor, TokenOf(device));
    }
    return 0;
}

class HotplugRegistration final : public NoticeRegistration {
public:
    HotplugRegistration(Context* context, uintptr_t id, libusb_hotplug_callback_handle handle)
        : m_context(context), m_id(id), m_handle(handle)
    {
    }
    ~HotplugRegistration() override
    {
        {
            std::lock_guard lock(g_registrationsMutex);
            g_registrations.erase(m_id);
        }
        libusb_hotplug_deregister_callback(m_context->Raw(), m_handle);
        m_context->RemoveUser();
    }

private:
    Context* const m_context;
    const uintptr_t m_id;
    const libusb_hotplug_callback_handle m_handle;
};

class Libusb final : public Backend {
public:
    explicit Libusb(Context* context) : m_context(context) {}

    // The vendor's devices. Each attachment is opened once, to read its strings; later lists
    // take them from what the first one read.
    std::vector<DeviceIdentity> List(uint16_t vendorId) override
    {
        std::vector<DeviceIdentity> list;
        libusb_device** devices = nullptr;
        const ssize_t count = libusb_get_device_list(m_context->Raw(), &devices);
        std::lock_guard lock(m_mutex);
        std::map<uint64_t, DeviceIdentity> seen;
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor desc{};
            if (libusb_get_device_descriptor(devices[i], &desc) != 0 || desc.idVendor != vendorId)
                continue;
            const uint64_t token = TokenOf(devices[i]);
            const auto known = m_known.find(token);
            if (known != m_known.end() && known->second.productId == desc.idProduct) {
                seen.emplace(token, known->second);
                list.push_back(known->second);
                continue;
            }
            DeviceIdentity id;
            id.vendorId = desc.idVendor;
            id.productId = desc.idProduct;
            id.release = desc.bcdDevice;
            id.speed = SpeedOf(devices[i]);
            id.token = token;
            libusb_device_handle* handle = nullptr;
            const int rc = libusb_open(devices[i], &handle);
            if (rc == LIBUSB_ERROR_ACCESS) {
                // Listed without its strings, so that an open can say why it fails.
                ReportNoAccess(devices[i], desc);
                list.push_back(id);
                continue;
            }
            if (rc != 0)
                continue;
            id.serial = ReadString(handle, desc.iSerialNumber);
            id.product = ReadString(handle, desc.iProduct);
            libusb_close(handle);
            // Strings that did not read are tried again by the next list.
            if ((desc.iSerialNumber == 0 || !id.serial.empty()) && (desc.iProduct == 0 || !id.product.empty()))
                seen.emplace(token, id);
            list.push_back(id);
        }
        if (count >= 0) {
            libusb_free_device_list(devices, 1);
            // Forget attachments that went; keep those of the other vendors.
            for (auto it = m_known.begin(); it != m_known.end();)
                it = it->second.vendorId == vendorId && !seen.count(it->first) ? m_known.erase(it) : std::next(it);
            m_known.insert(seen.begin(), seen.end());
        }
        return list;
    }

    // Opens the one device that List gave, by its attachment; no other device is touched.
    std::unique_ptr<Device> Open(const DeviceIdentity& listed) override
    {
        libusb_device** devices = nullptr;
        const ssize_t count = libusb_get_device_list(m_context->Raw(), &devices);
        std::unique_ptr<Device> opened;
        for (ssize_t i = 0; i < count; ++i) {
            if (TokenOf(devices[i]) != listed.token)
                continue;
            libusb_device_descriptor desc{};
            if (libusb_get_device_descriptor(devices[i], &desc) != 0 || desc.idVendor != listed.vendorId ||
                desc.idProduct != listed.productId)
                break;
            libusb_device_handle* own = nullptr;
            const int rc = libusb_open(devices[i], &own);
            if (rc != 0) {
                if (rc == LIBUSB_ERROR_ACCESS)
                    ReportNoAccess(devices[i], desc);
                break;
            }
            libusb_set_auto_detach_kernel_driver(own, 1);
            // Another program holding the interface makes the camera unusable here.
            if (libusb_claim_interface(own, 0) != 0) {
                libusb_close(own);
                break;
            }
            opened = std::make_unique<LibusbDevice>(m_context, own, BulkInEndpoint(devices[i]), listed);
            break;
        }
        if (count >= 0)
            libusb_free_device_list(devices, 1);
        return opened;
    }

    std::unique_ptr<NoticeRegistration> Watch(uint16_t vendorId, NoticeFn notify) override
    {
        if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
            return nullptr;
        uintptr_t id;
        {
            std::lock_guard lock(g_registrationsMutex);
            id = g_nextRegistration++;
            g_registrations[id] = std::move(notify);
        }
        libusb_hotplug_callback_handle handle = 0;
        const int rc = libusb_hotplug_register_callback(
            m_context->Raw(),
            libusb_hotplug_event(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            LIBUSB_HOTPLUG_NO_FLAGS, vendorId, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, HotplugCallback,
            reinterpret_cast<void*>(id), &handle);
        if (rc != LIBUSB_SUCCESS) {
            std::lock_guard lock(g_registrationsMutex);
            g_registrations.erase(id);
            return nullptr;
        }
        m_context->AddUser();
        return std::make_unique<HotplugRegistration>(m_context, id, handle);
    }

private:
    static void ReportNoAccess(libusb_device* device, const libusb_device_descriptor& desc)
    {
        os::DebugPrintf("USB: no permission to open device %03u/%03u (%04x:%04x); install the udev rule "
                        "70-zkr-cameras.rules into /etc/udev/rules.d or /lib/udev/rules.d and plug the camera in "
                        "again\n",
                        libusb_get_bus_number(device), libusb_get_device_address(device), desc.idVendor,
                        desc.idProduct);
    }

    Context* const m_context;
    std::mutex m_mutex;
    std::map<uint64_t, DeviceIdentity> m_known;  // by attachment, as first read
};

} // namespace

Backend* LibusbBackend()
{
    static Libusb* backend = [] {
        Context* context = Context::Get();
        return context ? new Libusb(context) : nullptr;
    }();
    return backend;
}

} // namespace zkr::usb::detail
