// The device list, opening and notices over the back-ends. The back-ends are chosen here and
// nowhere else: registered ones first (the emulated cameras, once configured), then the system's
// devices via libusb.
#include "zkr/usb/backend.h"

namespace zkr::usb {
namespace {

std::mutex g_registeredMutex;

std::vector<detail::Backend*>& Registered()
{
    static auto* backends = new std::vector<detail::Backend*>;
    return *backends;
}

// listedOnly: leave out registered back-ends whose devices are not listed now.
std::vector<detail::Backend*> Backends(bool listedOnly = true)
{
    std::vector<detail::Backend*> backends;
    {
        std::lock_guard lock(g_registeredMutex);
        for (detail::Backend* backend : Registered())
            if (!listedOnly || backend->Listed())
                backends.push_back(backend);
    }
    if (detail::Backend* real = detail::LibusbBackend())
        backends.push_back(real);
    return backends;
}

class CombinedRegistration final : public NoticeRegistration {
public:
    std::vector<std::unique_ptr<NoticeRegistration>> parts;
};

} // namespace

namespace detail {

void RegisterBackend(Backend* backend)
{
    if (!backend)
        return;
    std::lock_guard lock(g_registeredMutex);
    Registered().push_back(backend);
}

} // namespace detail

bool LayerReady() { return detail::LibusbBackend() != nullptr; }

std::vector<DeviceIdentity> ListDevices(uint16_t vendorId)
{
    std::vector<DeviceIdentity> all;
    for (detail::Backend* backend : Backends()) {
        std::vector<DeviceIdentity> part = backend->List(vendorId);
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

std::unique_ptr<Device> OpenDevice(uint16_t vendorId, uint32_t index)
{
    for (detail::Backend* backend : Backends()) {
        const std::vector<DeviceIdentity> part = backend->List(vendorId);
        if (index < part.size())
            return backend->Open(part[index]);
        index -= uint32_t(part.size());
    }
    return nullptr;
}

std::unique_ptr<NoticeRegistration> RegisterDeviceNotices(uint16_t vendorId, std::shared_ptr<os::MessageQueue> queue,
                                                          os::HandlerId handler)
{
    if (!queue)
        return nullptr;
    auto combined = std::make_unique<CombinedRegistration>();
    const detail::NoticeFn post = [queue, handler](bool arrived, uint16_t vid, uint64_t token) {
        queue->Post({handler, arrived ? kMsgDeviceArrival : kMsgDeviceRemoveComplete, vid, token});
    };
    // Every back-end is watched, listed or not yet: a camera added later is announced.
    for (detail::Backend* backend : Backends(false))
        if (auto part = backend->Watch(vendorId, post))
            combined->parts.push_back(std::move(part));
    return combined;
}

std::string StringFromUtf16(const uint16_t* units, size_t count, size_t maxBytes)
{
    std::string text;
    for (size_t i = 0; i < count && units; ++i) {
        uint32_t cp = units[i];
        if (cp == 0)
            break;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // a lone surrogate
        }
        char bytes[4];
        size_t n;
        if (cp < 0x80) {
            bytes[0] = char(cp);
            n = 1;
        } else if (cp < 0x800) {
            bytes[0] = char(0xC0 | cp >> 6);
            bytes[1] = char(0x80 | (cp & 0x3F));
            n = 2;
        } else if (cp < 0x10000) {
            bytes[0] = char(0xE0 | cp >> 12);
            bytes[1] = char(0x80 | ((cp >> 6) & 0x3F));
            bytes[2] = char(0x80 | (cp & 0x3F));
            n = 3;
        } else {
            bytes[0] = char(0xF0 | cp >> 18);
            bytes[1] = char(0x80 | ((cp >> 12) & 0x3F));
            bytes[2] = char(0x80 | ((cp >> 6) & 0x3F));
            bytes[3] = char(0x80 | (cp & 0x3F));
            n = 4;
        }
        if (text.size() + n > maxBytes)
            break;
        text.append(bytes, n);
    }
    return text;
}

} // namespace zkr::usb
