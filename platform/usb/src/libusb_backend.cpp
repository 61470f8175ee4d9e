// The libusb-1.0 back-end for real cameras. Control transfers are synchronous; bulk-in reads
// are asynchronous transfers completed by an event thread, so that an abort from another
// thread cancels a pending read at once. Device-change notices come from libusb's hot-plug
// callbacks where the platform offers them.
#include <libusb.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "backend.h"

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
    // device or registration holds it any more.
    static void Shutdown()
    {
        if (Context* context = s_instance.exchange(nullptr))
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

class LibusbDevice final : public Device {
public:
    LibusbDevice(Context* context, libusb_device_handle* handle, uint8_t endpoint, DeviceIdentity identity)
        : m_context(context), m_handle(handle), m_endpoint(endpoint), m_identity(std::move(identity))
    {
        m_context->AddUser();
    }
    ~LibusbDevice() override { Close(); }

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
        if (!scope || m_endpoint == 0 || length > uint32_t(INT32_MAX))
            return false;
        libusb_transfer* transfer = libusb_alloc_transfer(0);
        if (!transfer)
            return false;
        Pending pending;
        libusb_fill_bulk_transfer(transfer, m_handle, m_endpoint, buffer, int(length), &LibusbDevice::Completed,
                                  &pending, m_timeoutMs.load());
        {
            std::lock_guard lock(m_mutex);
            if (m_gate.Closing() || libusb_submit_transfer(transfer) != 0) {
                libusb_free_transfer(transfer);
                return false;
            }
            m_pending.push_back(transfer);
        }
        {
            std::unique_lock lock(pending.mutex);
            pending.cv.wait(lock, [&] { return pending.done; });
        }
        {
            std::lock_guard lock(m_mutex);
            std::erase(m_pending, transfer);
        }
        received = uint32_t(std::max(transfer->actual_length, 0));
        const bool ok = transfer->status == LIBUSB_TRANSFER_COMPLETED;
        libusb_free_transfer(transfer);
        return ok;
    }

    void SetBulkTimeout(uint32_t timeoutMs) override { m_timeoutMs = timeoutMs ? timeoutMs : 1; }
    uint32_t BulkTimeout() const override { return m_timeoutMs; }

    bool ResetPipe() override
    {
        GateScope scope(m_gate);
        return scope && m_endpoint != 0 && libusb_clear_halt(m_handle, m_endpoint) == 0;
    }

    void Abort() override
    {
        std::lock_guard lock(m_mutex);
        for (libusb_transfer* transfer : m_pending)
            libusb_cancel_transfer(transfer);
    }

    void Close() override
    {
        if (!m_gate.BeginClose())
            return;
        Abort();
        m_gate.WaitIdle();
        libusb_release_interface(m_handle, 0);
        libusb_close(m_handle);
        m_context->RemoveUser();
    }

    bool IsOpen() const override { return !m_gate.Closing(); }

private:
    struct Pending {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };

    static void LIBUSB_CALL Completed(libusb_transfer* transfer)
    {
        auto* pending = static_cast<Pending*>(transfer->user_data);
        std::lock_guard lock(pending->mutex);
        pending->done = true;
        pending->cv.notify_all();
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
    std::mutex m_mutex;
    std::vector<libusb_transfer*> m_pending;  // submitted and not yet completed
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

    std::vector<DeviceIdentity> List(uint16_t vendorId) override
    {
        std::vector<DeviceIdentity> list;
        ForEachDevice(vendorId, [&](libusb_device*, const DeviceIdentity& id) {
            list.push_back(id);
            return false;
        });
        return list;
    }

    std::unique_ptr<Device> Open(const DeviceIdentity& listed) override
    {
        std::unique_ptr<Device> opened;
        ForEachDevice(listed.vendorId, [&](libusb_device* device, const DeviceIdentity& id) {
            if (id.token != listed.token)
                return false;
            libusb_device_handle* own = nullptr;
            if (libusb_open(device, &own) != 0)
                return true;
            libusb_set_auto_detach_kernel_driver(own, 1);
            // Another program holding the interface makes the camera unusable here.
            if (libusb_claim_interface(own, 0) != 0) {
                libusb_close(own);
                return true;
            }
            opened = std::make_unique<LibusbDevice>(m_context, own, BulkInEndpoint(device), id);
            return true;
        });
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
    // Calls fn for each device of the vendor that opens (with its identity) until fn says stop.
    template <class Fn> void ForEachDevice(uint16_t vendorId, Fn fn)
    {
        libusb_device** devices = nullptr;
        const ssize_t count = libusb_get_device_list(m_context->Raw(), &devices);
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor desc{};
            if (libusb_get_device_descriptor(devices[i], &desc) != 0 || desc.idVendor != vendorId)
                continue;
            libusb_device_handle* handle = nullptr;
            if (libusb_open(devices[i], &handle) != 0)
                continue;  // no access: it cannot be used either
            DeviceIdentity id;
            id.vendorId = desc.idVendor;
            id.productId = desc.idProduct;
            id.release = desc.bcdDevice;
            id.serial = ReadString(handle, desc.iSerialNumber);
            id.product = ReadString(handle, desc.iProduct);
            id.speed = SpeedOf(devices[i]);
            id.token = TokenOf(devices[i]);
            libusb_close(handle);
            if (fn(devices[i], id))
                break;
        }
        if (count >= 0)
            libusb_free_device_list(devices, 1);
    }

    Context* const m_context;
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
