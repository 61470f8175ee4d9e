// Device-change notices of the real-device back-end: the registrations and libusb's hot-plug
// callbacks.
#include "libusb_watch.h"

#include <optional>
#include <utility>

#include "libusb_context.h"

namespace zkr::usb::detail {
namespace {

int LIBUSB_CALL HotplugCallback(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* user)
{
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(device, &desc) == 0)
        Watchers::Instance().NotifyOne(reinterpret_cast<uintptr_t>(user),
                                       event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, desc.idVendor, TokenOf(device));
    return 0;
}

class Registration final : public NoticeRegistration {
public:
    Registration(uintptr_t id, EventContext* context, std::optional<libusb_hotplug_callback_handle> hotplug)
        : m_id(id), m_context(context), m_hotplug(hotplug)
    {
    }
    ~Registration() override
    {
        Watchers::Instance().Remove(m_id);
        if (m_hotplug) {
            libusb_hotplug_deregister_callback(m_context->Raw(), *m_hotplug);
            m_context->RemoveUser();
        }
    }

private:
    const uintptr_t m_id;
    EventContext* const m_context;
    const std::optional<libusb_hotplug_callback_handle> m_hotplug;
};

} // namespace

Watchers& Watchers::Instance()
{
    static auto* watchers = new Watchers;
    return *watchers;
}

uintptr_t Watchers::Add(uint16_t vendorId, NoticeFn notify)
{
    std::lock_guard lock(m_mutex);
    const uintptr_t id = m_next++;
    m_entries.emplace(id, Entry{vendorId, std::move(notify)});
    return id;
}

void Watchers::Remove(uintptr_t id)
{
    std::lock_guard lock(m_mutex);
    m_entries.erase(id);
}

void Watchers::NotifyOne(uintptr_t id, bool arrived, uint16_t vendorId, uint64_t token)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(id);
    if (it != m_entries.end() && it->second.vendorId == vendorId)
        it->second.notify(arrived, vendorId, token);
}

void Watchers::NotifyAll(bool arrived, uint16_t vendorId, uint64_t token)
{
    std::lock_guard lock(m_mutex);
    for (auto& [id, entry] : m_entries)
        if (entry.vendorId == vendorId)
            entry.notify(arrived, vendorId, token);
}

void ReportDeviceGone(uint16_t vendorId, uint64_t token)
{
    Watchers::Instance().NotifyAll(false, vendorId, token);
    Watchers::Instance().NotifyAll(true, vendorId, token);
}

std::unique_ptr<NoticeRegistration> WatchDevices(uint16_t vendorId, NoticeFn notify)
{
    const uintptr_t id = Watchers::Instance().Add(vendorId, std::move(notify));
    EventContext* const context = EventContext::Watching();
    std::optional<libusb_hotplug_callback_handle> hotplug;
    if (context && libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
        libusb_hotplug_callback_handle handle = 0;
        const int rc = libusb_hotplug_register_callback(
            context->Raw(),
            libusb_hotplug_event(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            LIBUSB_HOTPLUG_NO_FLAGS, vendorId, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, HotplugCallback,
            reinterpret_cast<void*>(id), &handle);
        if (rc == LIBUSB_SUCCESS) {
            hotplug = handle;
            context->AddUser();
        }
    }
    return std::make_unique<Registration>(id, context, hotplug);
}

} // namespace zkr::usb::detail
