// The device list, opening and notices over the back-ends. The back-ends are chosen here and
// nowhere else: the emulated cameras first (when configured), then real devices via libusb.
#include "backend.h"

namespace zkr::usb {
namespace {

std::vector<detail::Backend*> Backends()
{
    std::vector<detail::Backend*> backends;
    if (detail::EmulatedBusActive())
        backends.push_back(detail::EmulatedBackend());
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

bool TransferGate::Enter()
{
    std::lock_guard lock(m_mutex);
    if (m_closing)
        return false;
    ++m_active;
    return true;
}

void TransferGate::Leave()
{
    std::lock_guard lock(m_mutex);
    if (--m_active == 0)
        m_idle.notify_all();
}

bool TransferGate::BeginClose()
{
    std::lock_guard lock(m_mutex);
    const bool first = !m_closing;
    m_closing = true;
    return first;
}

void TransferGate::WaitIdle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_active == 0; });
}

bool TransferGate::Closing() const
{
    std::lock_guard lock(m_mutex);
    return m_closing;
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
    // The emulated bus is watched even before a camera is configured, so a camera that a test
    // adds later is announced.
    std::vector<detail::Backend*> backends{detail::EmulatedBackend()};
    if (detail::Backend* real = detail::LibusbBackend())
        backends.push_back(real);
    for (detail::Backend* backend : backends)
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
