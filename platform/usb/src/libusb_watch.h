// Device-change notices of the real-device back-end. Arrivals and removals come from libusb's
// hot-plug callbacks on the watching context where the platform delivers them, and removals also
// from the devices themselves: a device that answers "no device" is reported gone at once, and a
// second look is asked for, since a device reset by the host or another program comes back at the
// same address without any hot-plug event.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "zkr/usb/backend.h"

namespace zkr::usb::detail {

// Who is told of device changes, by registration id. It lives for the process (made at first
// use, never destroyed), so the watching context's event thread can always look a registration
// up, also while the library unloads; a registration that ended is never called into.
class Watchers {
public:
    static Watchers& Instance();

    uintptr_t Add(uint16_t vendorId, NoticeFn notify);
    void Remove(uintptr_t id);
    // Tells one registration (a hot-plug callback names its own).
    void NotifyOne(uintptr_t id, bool arrived, uint16_t vendorId, uint64_t token);
    // Tells every registration of the vendor.
    void NotifyAll(bool arrived, uint16_t vendorId, uint64_t token);

private:
    Watchers() = default;
    struct Entry {
        uint16_t vendorId;
        NoticeFn notify;
    };
    std::mutex m_mutex;
    std::map<uintptr_t, Entry> m_entries;
    uintptr_t m_next = 1;
};

// A device answered "no device": its removal is told, then an arrival, so that whoever lost it
// looks for it again (a reset device answers again at once, an unplugged one is not found).
void ReportDeviceGone(uint16_t vendorId, uint64_t token);

// Watches the vendor's devices: through libusb's hot-plug callbacks when the platform has them,
// and in every case through the removals that devices report.
std::unique_ptr<NoticeRegistration> WatchDevices(uint16_t vendorId, NoticeFn notify);

} // namespace zkr::usb::detail
