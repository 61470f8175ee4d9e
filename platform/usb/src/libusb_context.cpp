// libusb-1.0 contexts and their event threads.
#include "libusb_context.h"

#include <unistd.h>

#include <set>
#include <utility>

namespace zkr::usb::detail {
namespace {

// The contexts whose threads the library's unload must end. Never destroyed: a device or a
// registration a program leaves open at its end may still go away after the unload began.
struct LiveContexts {
    std::mutex mutex;
    std::set<EventContext*> contexts;
    bool shutDown = false;
};

LiveContexts& Live()
{
    static auto* live = new LiveContexts;
    return *live;
}

// Ends the event threads as the library unloads (at a program's end or a dlclose).
struct Shutdown {
    ~Shutdown() { EventContext::ShutdownAll(); }
} g_shutdown;

} // namespace

EventContext* EventContext::Make(bool kept)
{
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0)
        return nullptr;
    auto* made = new EventContext(ctx, kept);
    std::lock_guard lock(Live().mutex);
    Live().contexts.insert(made);
    made->m_shutDown = Live().shutDown;
    return made;
}

EventContext* EventContext::Watching()
{
    static EventContext* const watching = Make(true);
    return watching;
}

EventContext* EventContext::Fresh() { return Make(false); }

void EventContext::ShutdownAll()
{
    std::lock_guard lock(Live().mutex);
    Live().shutDown = true;
    // A forked child shares its parent's contexts but not their event threads: it ends without
    // touching them, and ends only the threads of contexts it made itself.
    for (EventContext* context : Live().contexts)
        if (context->m_owner == getpid())
            context->Shutdown();
}

void EventContext::AddUser()
{
    std::lock_guard lock(m_mutex);
    if (m_users++ == 0 && !m_shutDown) {
        // Each thread has a stop flag of its own: one that is still ending is never revived.
        auto stop = std::make_shared<std::atomic<bool>>(false);
        m_stop = stop;
        libusb_context* const ctx = m_ctx;
        m_thread = std::thread([ctx, stop] {
            while (!stop->load()) {
                timeval tv{0, 100000};
                libusb_handle_events_timeout_completed(ctx, &tv, nullptr);
            }
        });
    }
}

void EventContext::RemoveUser()
{
    std::thread thread;
    bool release;
    {
        std::lock_guard lock(m_mutex);
        if (--m_users != 0)
            return;
        if (!m_shutDown) {
            m_stop->store(true);
            thread = std::move(m_thread);
        }
        // A thread that is ending itself (the last user went inside a callback) still runs
        // inside the context: then it is kept.
        release = !m_kept && !m_shutDown && thread.get_id() != std::this_thread::get_id();
    }
    EndThread(m_ctx, std::move(thread));
    if (!release)
        return;
    {
        std::lock_guard lock(Live().mutex);
        Live().contexts.erase(this);
    }
    libusb_exit(m_ctx);
    delete this;
}

void EventContext::Shutdown()
{
    std::thread thread;
    bool idle;
    {
        std::lock_guard lock(m_mutex);
        if (m_shutDown)
            return;
        m_shutDown = true;
        if (m_stop)
            m_stop->store(true);
        thread = std::move(m_thread);
        idle = m_users == 0;
    }
    EndThread(m_ctx, std::move(thread));
    if (idle)
        libusb_exit(m_ctx);
}

void EventContext::EndThread(libusb_context* ctx, std::thread thread)
{
    if (!thread.joinable())
        return;
    libusb_interrupt_event_handler(ctx);
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();  // the last user went away inside a callback on the event thread
    else
        thread.join();
}

ListContext::ListContext()
{
    if (libusb_init(&m_ctx) != 0)
        m_ctx = nullptr;
}

ListContext::~ListContext()
{
    if (m_ctx)
        libusb_exit(m_ctx);
}

DeviceList::DeviceList(libusb_context* ctx)
{
    const ssize_t n = ctx ? libusb_get_device_list(ctx, &m_devices) : -1;
    if (n < 0) {
        m_devices = nullptr;
        return;
    }
    m_count = size_t(n);
}

DeviceList::~DeviceList()
{
    if (m_devices)
        libusb_free_device_list(m_devices, 1);
}

uint64_t TokenOf(libusb_device* device)
{
    constexpr uint64_t kTokenTag = 1ull << 62;
    return kTokenTag | uint64_t(libusb_get_bus_number(device)) << 8 | libusb_get_device_address(device);
}

} // namespace zkr::usb::detail
