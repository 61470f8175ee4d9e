// The libusb-1.0 back-end for real cameras: the device list, opening (configuration, interface
// claim, endpoint) and the device-change notices. Only devices of the camera product table are
// ever looked at beyond their device descriptor: the cameras' vendor id is a chip maker's, whose
// chips sit on hubs, keypads and boards too, which are never opened, claimed or detached here.
//
// Each list enumerates the bus afresh, and each opened device gets a context of its own made from
// a fresh enumeration: a context's own device list follows the bus only through hot-plug events,
// which never come where no udevd runs (containers).
#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "libusb_context.h"
#include "libusb_device.h"
#include "libusb_watch.h"
#include "usb_log.h"
#include "zkr/usb/backend.h"
#include "zkr/usb/camera_products.h"

namespace zkr::usb::detail {
namespace {

// The file of the udev rule that gives users access to the cameras.
constexpr const char* kUdevRule = "70-zkr-cameras.rules";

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

std::string NameOf(libusb_device* device, const libusb_device_descriptor& desc)
{
    char name[48];
    std::snprintf(name, sizeof name, "%03u/%03u (%04x:%04x)", libusb_get_bus_number(device),
                  libusb_get_device_address(device), desc.idVendor, desc.idProduct);
    return name;
}

// A string descriptor as UTF-8. Asked for with wLength 255, as libusb's own string helper does:
// firmware that keeps only the low byte of wLength answers 256 with nothing.
std::string ReadString(libusb_device_handle* handle, uint8_t index)
{
    if (index == 0)
        return {};
    uint8_t langs[4] = {};
    uint16_t lang = 0x0409;
    if (libusb_get_string_descriptor(handle, 0, 0, langs, sizeof langs) >= 4)
        lang = uint16_t(langs[2] | langs[3] << 8);
    uint8_t raw[255] = {};
    const int n = libusb_get_string_descriptor(handle, index, lang, raw, sizeof raw);
    if (n < 2 || raw[1] != LIBUSB_DT_STRING)
        return {};
    const size_t bytes = std::min<size_t>(size_t(n), raw[0]);
    uint16_t units[127] = {};
    size_t count = 0;
    for (size_t i = 2; i + 1 < bytes && count < 127; i += 2)
        units[count++] = uint16_t(raw[i] | raw[i + 1] << 8);
    return StringFromUtf16(units, count);
}

struct Endpoint {
    uint8_t address = 0;
    uint32_t maxPacket = 0;
};

// The first bulk-in endpoint of interface 0 in the active configuration.
Endpoint BulkInEndpoint(libusb_device* device)
{
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0 || !config)
        return {};
    Endpoint found;
    if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
        const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
        for (int i = 0; i < alt.bNumEndpoints && !found.address; ++i) {
            const libusb_endpoint_descriptor& ep = alt.endpoint[i];
            if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) &&
                (ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_BULK) {
                found.address = ep.bEndpointAddress;
                found.maxPacket = ep.wMaxPacketSize & 0x7FF;
            }
        }
    }
    libusb_free_config_descriptor(config);
    return found;
}

const char* CauseText(int rc)
{
    switch (rc) {
    case LIBUSB_ERROR_BUSY:
        return "EBUSY: another program or a kernel driver holds it";
    case LIBUSB_ERROR_NOT_FOUND:
        return "ENOENT: the device has no such interface in its present configuration";
    case LIBUSB_ERROR_ACCESS:
        return "EACCES: no permission";
    case LIBUSB_ERROR_NO_DEVICE:
        return "ENODEV: the device is gone";
    case LIBUSB_ERROR_INVALID_PARAM:
        return "EINVAL";
    default:
        return libusb_error_name(rc);
    }
}

// Gives an unconfigured device its first configuration. False (and told) when that fails.
bool Configure(libusb_device* device, libusb_device_handle* handle, const std::string& name)
{
    int active = 0;
    if (libusb_get_configuration(handle, &active) != 0 || active != 0)
        return true;  // configured (or not to be told): the claim says the rest
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_config_descriptor(device, 0, &config) != 0 || !config) {
        Notice(kNoticeError, "USB %s: the camera is not configured and has no configuration to set", name.c_str());
        return false;
    }
    const uint8_t value = config->bConfigurationValue;
    libusb_free_config_descriptor(config);
    const int rc = libusb_set_configuration(handle, value);
    if (rc != 0) {
        Notice(kNoticeError, "USB %s: the camera is not configured, and configuration %u cannot be set (%s)",
               name.c_str(), value, CauseText(rc));
        return false;
    }
    return true;
}

class Libusb final : public Backend {
public:
    // The vendor's cameras. Each attachment is opened once, to read its strings; later lists
    // take them from what the first one read.
    std::vector<DeviceIdentity> List(uint16_t vendorId) override
    {
        std::vector<DeviceIdentity> list;
        ListContext context;
        if (!context)
            return list;
        DeviceList devices(context.Raw());
        std::lock_guard lock(m_mutex);
        std::map<uint64_t, DeviceIdentity> seen;
        for (size_t i = 0; i < devices.size(); ++i) {
            libusb_device_descriptor desc{};
            if (libusb_get_device_descriptor(devices[i], &desc) != 0 || desc.idVendor != vendorId ||
                !IsCameraProduct(desc.idVendor, desc.idProduct))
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
            if (rc == LIBUSB_ERROR_ACCESS)
                ReportNoAccessLocked(token, NameOf(devices[i], desc));
            if (rc != 0)
                continue;  // a device that does not open is passed over
            id.serial = ReadString(handle, desc.iSerialNumber);
            id.product = ReadString(handle, desc.iProduct);
            libusb_close(handle);
            // Strings that did not read are tried again by the next list.
            if ((desc.iSerialNumber == 0 || !id.serial.empty()) && (desc.iProduct == 0 || !id.product.empty()))
                seen.emplace(token, id);
            list.push_back(id);
        }
        // Forget attachments that went; keep those of the other vendors.
        for (auto it = m_known.begin(); it != m_known.end();)
            it = it->second.vendorId == vendorId && !seen.count(it->first) ? m_known.erase(it) : std::next(it);
        m_known.insert(seen.begin(), seen.end());
        return list;
    }

    // Opens the one camera that List gave, by its attachment; no other device is touched.
    std::unique_ptr<Device> Open(const DeviceIdentity& listed) override
    {
        if (!IsCameraProduct(listed.vendorId, listed.productId))
            return nullptr;
        EventContext* const context = EventContext::Fresh();
        if (!context)
            return nullptr;
        context->AddUser();
        std::unique_ptr<Device> opened;
        {
            DeviceList devices(context->Raw());
            for (size_t i = 0; i < devices.size() && !opened; ++i) {
                if (TokenOf(devices[i]) != listed.token)
                    continue;
                libusb_device_descriptor desc{};
                if (libusb_get_device_descriptor(devices[i], &desc) != 0 || desc.idVendor != listed.vendorId ||
                    desc.idProduct != listed.productId)
                    break;
                opened = OpenCamera(context, devices[i], desc, listed);
                break;
            }
        }
        if (!opened)
            context->RemoveUser();
        return opened;
    }

    std::unique_ptr<NoticeRegistration> Watch(uint16_t vendorId, NoticeFn notify) override
    {
        return WatchDevices(vendorId, std::move(notify));
    }

private:
    std::unique_ptr<Device> OpenCamera(EventContext* context, libusb_device* device,
                                       const libusb_device_descriptor& desc, const DeviceIdentity& listed)
    {
        const std::string name = NameOf(device, desc);
        libusb_device_handle* handle = nullptr;
        const int rc = libusb_open(device, &handle);
        if (rc != 0) {
            if (rc == LIBUSB_ERROR_ACCESS) {
                std::lock_guard lock(m_mutex);
                ReportNoAccessLocked(listed.token, name);
            }
            return nullptr;
        }
        if (!Configure(device, handle, name)) {
            libusb_close(handle);
            return nullptr;
        }
        // A kernel driver bound to the camera's interface is set aside while it is claimed.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        const int claimed = libusb_claim_interface(handle, 0);
        if (claimed != 0) {
            Notice(kNoticeError, "USB %s: interface 0 of the camera cannot be claimed (%s)", name.c_str(),
                   CauseText(claimed));
            libusb_close(handle);
            return nullptr;
        }
        const Endpoint endpoint = BulkInEndpoint(device);
        return std::make_unique<LibusbDevice>(context, handle, endpoint.address, endpoint.maxPacket, listed, name);
    }

    // Told once per attachment in the process, not at every scan.
    void ReportNoAccessLocked(uint64_t token, const std::string& name)
    {
        if (!m_noAccessTold.insert(token).second)
            return;
        Notice(kNoticeWarning,
               "USB: no permission to open camera %s; it is passed over. Install the udev rule %s into "
               "/etc/udev/rules.d or /lib/udev/rules.d and plug the camera in again",
               name.c_str(), kUdevRule);
    }

    std::mutex m_mutex;
    std::map<uint64_t, DeviceIdentity> m_known;  // by attachment, as first read
    std::set<uint64_t> m_noAccessTold;           // attachments whose missing access was told
};

} // namespace

Backend* LibusbBackend()
{
    static Libusb* backend = EventContext::Watching() ? new Libusb : nullptr;
    return backend;
}

} // namespace zkr::usb::detail
