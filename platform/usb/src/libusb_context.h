// libusb-1.0 contexts of the real-device back-end and the threads that handle their events.
//
// The back-end uses three kinds: the watching context, made once for the process, which runs the
// hot-plug callbacks; a context of its own for each opened device, made from a fresh enumeration
// of the bus when the device opens (so a device plugged in where no hot-plug events reach libusb,
// as in a container without udevd, can still be opened); and short-lived contexts that a device
// list makes and ends (see ListContext).
#pragma once

#include <libusb.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace zkr::usb::detail {

// A context with an event thread that runs while it has users. Contexts in use when the library
// unloads keep their library state (devices and registrations a program leaves open still point
// at them); only their threads are ended then.
class EventContext {
public:
    // The process's watching context; null when libusb cannot start.
    static EventContext* Watching();
    // A new context for one device; null when libusb cannot start. Ended with its last user.
    static EventContext* Fresh();
    // Ends every event thread (the library unloads).
    static void ShutdownAll();

    libusb_context* Raw() const { return m_ctx; }

    void AddUser();
    // The last user of a fresh context ends it (the object is gone when this returns).
    void RemoveUser();

    EventContext(const EventContext&) = delete;
    EventContext& operator=(const EventContext&) = delete;

private:
    EventContext(libusb_context* ctx, bool kept) : m_ctx(ctx), m_kept(kept) {}
    // A new context with its place in the list of those the library's unload ends.
    static EventContext* Make(bool kept);
    ~EventContext() = default;

    void Shutdown();
    static void EndThread(libusb_context* ctx, std::thread thread);

    libusb_context* const m_ctx;
    const bool m_kept;  // the watching context lives for the process
    const pid_t m_owner = getpid();  // the process whose threads serve it
    std::mutex m_mutex;
    uint32_t m_users = 0;
    bool m_shutDown = false;
    std::shared_ptr<std::atomic<bool>> m_stop;
    std::thread m_thread;
};

// A context for one look at the bus: it enumerates the devices as they are now and is ended
// with the object. Synchronous transfers need no event thread.
class ListContext {
public:
    ListContext();
    ~ListContext();
    ListContext(const ListContext&) = delete;
    ListContext& operator=(const ListContext&) = delete;

    libusb_context* Raw() const { return m_ctx; }
    explicit operator bool() const { return m_ctx != nullptr; }

private:
    libusb_context* m_ctx = nullptr;
};

// The device list of a context, freed with the object.
class DeviceList {
public:
    explicit DeviceList(libusb_context* ctx);
    ~DeviceList();
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    size_t size() const { return m_count; }
    libusb_device* operator[](size_t i) const { return m_devices[i]; }

private:
    libusb_device** m_devices = nullptr;
    size_t m_count = 0;
};

// Names one attachment of a device: its bus and address. The same in every context, so that a
// hot-plug notice of the watching context names a device opened through another.
uint64_t TokenOf(libusb_device* device);

} // namespace zkr::usb::detail
