// The umockdev test rig: sysfs records and device nodes for emulated cameras, and the usbdevfs
// requests of their nodes answered from the camera model.
//
// Control URBs are answered at once on umockdev's handler thread (standard descriptor requests by
// the rig, vendor and class requests by the camera). Bulk-in URBs queue on the endpoint and a
// worker per attachment reads them from the camera in order, as the host controller would; reaps
// hand back finished URBs, discards end queued ones or break the running read.
#include "usb_rig.h"

#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sys/stat.h>
#include <unistd.h>
#include <umockdev.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace usbrig {
namespace {

using zkr::emu::UsbCamera;
using zkr::emu::UsbCameraConfig;

// An idle event loop reaps without pause (the emulated node never blocks poll); an empty reap
// waits this long for a bulk URB to finish before it answers "nothing yet".
constexpr auto kEmptyReapWait = std::chrono::microseconds(300);

std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        text += two;
    }
    return text;
}

void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// Builds the 18 bytes that the first length byte promises: 2 of header, 2 of bcdUsb, 4 of class
// and packet size, 6 of ids and release, 4 at the end. A change to one part must keep that sum.
std::vector<uint8_t> DeviceDescriptor(uint16_t bcdUsb, uint8_t maxPacket0, uint16_t vid, uint16_t pid, uint16_t release,
                                      uint8_t deviceClass)
{
    std::vector<uint8_t> d{18, 1};
    Put16(d, bcdUsb);
    d.insert(d.end(), {deviceClass, 0, deviceClass == 9 ? uint8_t(3) : uint8_t(0), maxPacket0});
    Put16(d, vid);
    Put16(d, pid);
    Put16(d, release);
    // String indexes 1, 2 and 3 are the ones ControlLocked answers with maker, product and serial,
    // so the two places must agree; the last byte is the number of configurations.
    d.insert(d.end(), {1, 2, 3, 1});
    return d;
}

// One configuration, interface 0 with one IN endpoint 0x81 (bulk for a camera, interrupt for a
// hub), with the SuperSpeed companion at USB3 speed.
std::vector<uint8_t> ConfigDescriptor(bool super, uint16_t maxPacket, uint8_t interfaceClass, uint8_t transferType)
{
    std::vector<uint8_t> body{9, 4, 0, 0, 1, interfaceClass, 0, 0, 0, 7, 5, 0x81, transferType};
    Put16(body, maxPacket);
    body.push_back(transferType == 3 ? 12 : 0);
    if (super)
        body.insert(body.end(), {6, 0x30, 0, 0, 0, 0});
    std::vector<uint8_t> c{9, 2};
    // The total covers this 9-byte header and the body: 9 + 16 = 25 bytes, or 31 with the 6-byte
    // companion.
    Put16(c, uint16_t(9 + body.size()));
    c.insert(c.end(), {1, 1, 0, 0x80, 0x32});
    c.insert(c.end(), body.begin(), body.end());
    return c;
}

// Each byte of the text becomes one 16-bit unit, which is right for plain ASCII. "ZKR" gives 8
// bytes: 08 03 5a 00 4b 00 52 00.
std::vector<uint8_t> StringDescriptor(const std::string& text)
{
    std::vector<uint8_t> d{0, 3};
    for (unsigned char ch : text) {
        // The length must fit one byte: 126 characters make 254 bytes, and a 127th would make 256,
        // so longer text is cut.
        if (d.size() + 2 > 255)
            break;
        Put16(d, ch);
    }
    d[0] = uint8_t(d.size());
    return d;
}

// One submitted request, from its submit until its reap. A bulk one moves from queued through
// running to done, unless a discard or an unplug ends it while queued; DeliverLocked drops the two
// references.
struct Urb {
    UMockdevIoctlData* urb = nullptr;     // the caller's struct usbdevfs_urb (a reference held)
    UMockdevIoctlData* buffer = nullptr;  // its data buffer (a reference held)
    uint8_t type = 0;
    uint8_t endpoint = 0;
    int length = 0;
    int status = 0;
    int actual = 0;
    // For a control transfer the 8 setup bytes come first, because the bytes are written back from
    // the start of the buffer; the actual count leaves them out.
    std::vector<uint8_t> in;  // bytes read for an IN transfer
};

} // namespace

// One attachment of a camera: its address, node, handler and URBs.
struct Attachment {
    std::shared_ptr<UsbCamera> camera;
    NodeFaults faults;
    int devnum = 0;
    std::string syspath;  // "/sys/devices/usb1/1-N"
    std::string devnode;  // "/dev/bus/usb/001/NNN"
    UMockdevIoctlBase* handler = nullptr;
    std::vector<uint8_t> device;
    std::vector<uint8_t> config;

    // Guards the session, the flags, the queues and the counters that are not atomic; the worker
    // lets go of it while it reads from the camera.
    std::mutex mutex;
    std::condition_variable wake;      // the worker: a URB queued, a discard, the end
    std::condition_variable finished;  // an empty reap: a URB finished
    // Set when interface 0 is claimed and empty again after a release or an unplug; vendor and
    // class requests and bulk reads fail without it.
    std::optional<uint64_t> session;
    bool gone = false;
    std::deque<Urb> queued;         // bulk URBs waiting for the endpoint
    std::optional<Urb> running;     // the bulk URB the worker reads now
    bool discardRunning = false;
    std::deque<Urb> done;           // finished URBs waiting for a reap
    // Atomic because the worker hands it to BulkIn while the mutex is free; a discard of the
    // running URB raises it above the value the worker noted.
    std::atomic<uint64_t> abortGeneration{0};
    uint32_t mostInFlight = 0;
    std::atomic<uint64_t> requests{0};
    std::thread worker;

    uint32_t bulkOutstanding = 0;   // bulk URBs submitted and not yet reaped
    bool selfUnplugged = false;
    uint32_t InFlightLocked() const { return uint32_t(queued.size() + (running ? 1 : 0)); }
};

// Lock order is this mutex first, then an attachment's: Detach and MostBulkInFlight take them so.
// Code that holds an attachment's mutex must not wait for this one.
struct UsbRig::Impl {
    UMockdevTestbed* testbed = nullptr;
    std::mutex mutex;
    // Number 1 belongs to the root hub. An attach takes the next number, so a replugged camera
    // gets a new node on its old port.
    int nextDevnum = 2;
    int nextPort = 1;
    std::map<UsbCamera*, std::string> ports;                  // camera -> its port's sysfs name
    std::map<UsbCamera*, std::shared_ptr<Attachment>> live;   // the current attachment
    std::map<UsbCamera*, NodeFaults> faults;
    std::map<UsbCamera*, uint64_t> requestsBefore;            // of earlier attachments
    // The ioctl handler and the worker hold plain pointers to an Attachment, so it must outlive
    // them. It also keeps its camera alive, so the camera addresses used as keys in the maps are
    // not given to a later camera.
    std::vector<std::shared_ptr<Attachment>> all;             // kept for the process's life
    std::vector<std::shared_ptr<UsbCamera>> cameras;

    void Attach(const std::shared_ptr<UsbCamera>& camera);
    void Detach(UsbCamera* camera);
};

namespace {

void Complete(UMockdevIoctlClient* client, long result, int error) { umockdev_ioctl_client_complete(client, result, error); }

// The camera dropped off the bus by itself (a fault of the model): udev hears of it as of any
// unplug, from another thread since this one holds the attachment.
void NoticeSelfUnplugLocked(Attachment& a)
{
    if (a.gone || a.selfUnplugged || a.camera->Plugged())
        return;
    a.selfUnplugged = true;
    // Unplug waits for the rig's mutex, then this attachment's, and joins the worker, which may be
    // the very thread running here; done in place it would deadlock. The captured shared pointer
    // keeps the camera alive until then.
    std::thread([camera = a.camera] { UsbRig::Instance().Unplug(camera); }).detach();
}

// Hands a finished URB back: its status, length and bytes go to the caller with this reap.
void DeliverLocked(Attachment& a, UMockdevIoctlData* slot)
{
    Urb urb = std::move(a.done.front());
    a.done.pop_front();
    if (urb.type == USBDEVFS_URB_TYPE_BULK)
        --a.bulkOutstanding;
    if (urb.buffer && !urb.in.empty())
        umockdev_ioctl_data_update(urb.buffer, 0, urb.in.data(), int(urb.in.size()));
    int status = urb.status;
    int actual = urb.actual;
    umockdev_ioctl_data_update(urb.urb, offsetof(usbdevfs_urb, status), reinterpret_cast<guint8*>(&status),
                               sizeof status);
    umockdev_ioctl_data_update(urb.urb, offsetof(usbdevfs_urb, actual_length), reinterpret_cast<guint8*>(&actual),
                               sizeof actual);
    // The reap's argument is a pointer to a pointer: it receives the address of the caller's own
    // URB, by which the caller knows which transfer ended.
    umockdev_ioctl_data_set_ptr(slot, 0, urb.urb);
    g_object_unref(urb.urb);
    if (urb.buffer)
        g_object_unref(urb.buffer);
}

// A control URB: 8 setup bytes, then the data stage.
void ControlLocked(Attachment& a, Urb& urb)
{
    uint8_t* buf = urb.buffer ? urb.buffer->data : nullptr;
    if (!buf || urb.length < 8) {
        urb.status = -EINVAL;
        return;
    }
    const uint8_t requestType = buf[0];
    const uint8_t request = buf[1];
    // Setup fields are low byte first: bytes 02 03 give 0x0302, descriptor type 3 (string) with
    // index 2, the product text.
    const uint16_t value = uint16_t(buf[2] | buf[3] << 8);
    const uint16_t index = uint16_t(buf[4] | buf[5] << 8);
    uint32_t length = uint32_t(buf[6] | buf[7] << 8);
    // The length asked for is cut to what the buffer holds after the setup bytes, so the copy from
    // buf below stays inside it: a 64-byte URB carries at most 56.
    length = std::min<uint32_t>(length, uint32_t(urb.length - 8));
    const bool in = requestType & 0x80;
    if ((requestType & 0x60) == 0) {
        // Standard requests: the rig is the device's firmware here.
        std::vector<uint8_t> reply;
        if (request == 6 && in) {
            const UsbCameraConfig& c = a.camera->Config();
            switch (value >> 8) {
            case 1: reply = a.device; break;
            case 2: reply = a.config; break;
            case 3:
                switch (value & 0xFF) {
                case 0: reply = {4, 3, 0x09, 0x04}; break;
                case 1: reply = StringDescriptor("ZKR"); break;
                case 2: reply = StringDescriptor(c.product); break;
                case 3: reply = StringDescriptor(c.serial); break;
                default: urb.status = -EPIPE; return;
                }
                if (a.faults.shortDescriptors && (value & 0xFF) != 0)
                    reply.resize(2);
                break;
            default: urb.status = -EPIPE; return;
            }
        } else if (in) {
            reply.assign(length, 0);
        }
        const uint32_t n = std::min<uint32_t>(length, uint32_t(reply.size()));
        if (in) {
            urb.in.assign(buf, buf + 8);
            urb.in.insert(urb.in.end(), reply.begin(), reply.begin() + n);
        }
        urb.actual = int(in ? n : length);
        urb.status = 0;
        return;
    }
    if (!a.session) {
        urb.status = -EPIPE;
        return;
    }
    std::vector<uint8_t> data(buf + 8, buf + 8 + length);
    uint32_t got = length;
    const bool ok = a.camera->Control(*a.session, uint8_t(requestType & 0xE0), request, value, index, data.data(), got);
    NoticeSelfUnplugLocked(a);
    // Looked at before ok: a camera that dropped off during this request must give ESHUTDOWN and
    // not look like a stall.
    if (a.gone || a.selfUnplugged) {
        urb.status = -ESHUTDOWN;
        return;
    }
    if (!ok) {
        urb.status = -EPIPE;
        return;
    }
    if (in) {
        urb.in.assign(buf, buf + 8);
        urb.in.insert(urb.in.end(), data.begin(), data.begin() + std::min<uint32_t>(got, length));
    }
    urb.actual = int(std::min<uint32_t>(got, length));
    urb.status = 0;
}

// The endpoint: bulk-in URBs are read from the camera one after another.
void Worker(Attachment* a)
{
    std::unique_lock lock(a->mutex);
    for (;;) {
        a->wake.wait(lock, [&] { return a->gone || !a->queued.empty(); });
        if (a->queued.empty())
            return;  // gone, nothing left
        // Kept in the attachment, not in a local, so that a discard can find the URB being read by
        // its address.
        a->running = std::move(a->queued.front());
        a->queued.pop_front();
        a->discardRunning = false;
        Urb& urb = *a->running;
        // Noted under the lock: a discard also needs the lock, so one for this URB comes after and
        // makes the two values differ. Noted after the unlock, the raise could be missed.
        const uint64_t generation = a->abortGeneration.load();
        const std::optional<uint64_t> session = a->session;
        const std::shared_ptr<UsbCamera> camera = a->camera;
        urb.in.assign(size_t(urb.length), 0);
        uint32_t total = 0;
        int status = 0;
        // Unlocked, so that submits, reaps and discards go on during the read. Nothing else
        // touches urb.in until the URB moves to done.
        lock.unlock();
        for (;;) {
            uint32_t got = 0;
            // Each round goes on behind the bytes already held: with 1000 of 16384 read, the next
            // asks for 15384 at offset 1000.
            const bool ok = session && camera->BulkIn(*session, urb.in.data() + total, uint32_t(urb.length) - total,
                                                      got, 200, a->abortGeneration, generation);
            total += got;
            if (ok)
                break;
            std::lock_guard check(a->mutex);
            NoticeSelfUnplugLocked(*a);
            if (a->gone || a->selfUnplugged) {
                status = -ESHUTDOWN;
                break;
            }
            if (a->discardRunning) {
                status = -ECONNRESET;
                break;
            }
            if (!session || camera->BulkStalled()) {
                status = -EPIPE;
                break;
            }
            // Nothing to send yet: the device answers NAK until the host gives up.
        }
        lock.lock();
        // Bytes read before an error or a discard are kept and handed back with the status.
        urb.in.resize(total);
        urb.actual = int(total);
        urb.status = status;
        a->done.push_back(std::move(urb));
        a->running.reset();
        a->finished.notify_all();
    }
}

// Runs once for a request on the node. Every path completes the client exactly once and returns
// TRUE, which tells umockdev that the request is answered.
gboolean HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user)
{
    Attachment& a = *static_cast<Attachment*>(user);
    a.requests.fetch_add(1);
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    const size_t size = (request >> _IOC_SIZESHIFT) & ((1u << _IOC_SIZEBITS) - 1);
    std::unique_lock lock(a.mutex);

    if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) {
        if (a.done.empty() && !a.gone)
            a.finished.wait_for(lock, kEmptyReapWait, [&] { return !a.done.empty() || a.gone; });
        if (a.done.empty()) {
            // ENODEV tells the caller that nothing more will come. While the worker still holds
            // the running URB after an unplug the answer is EAGAIN, so that URB is reaped as well.
            Complete(client, -1, a.gone && a.InFlightLocked() == 0 ? ENODEV : EAGAIN);
            return TRUE;
        }
        GError* error = nullptr;
        UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
        if (!slot) {
            g_clear_error(&error);
            Complete(client, -1, EFAULT);
            return TRUE;
        }
        DeliverLocked(a, slot);
        g_object_unref(slot);
        Complete(client, 0, 0);
        return TRUE;
    }
    if (request == USBDEVFS_DISCARDURB) {
        const gulong address = *reinterpret_cast<const gulong*>(arg->data);
        for (auto it = a.queued.begin(); it != a.queued.end(); ++it) {
            if (it->urb->client_addr == address) {
                // A URB still waiting never reached the camera, so it ends here. It goes to done
                // and has to be reaped like the others.
                Urb urb = std::move(*it);
                a.queued.erase(it);
                urb.status = -ECONNRESET;
                a.done.push_back(std::move(urb));
                Complete(client, 0, 0);
                return TRUE;
            }
        }
        if (a.running && a.running->urb->client_addr == address && !a.discardRunning) {
            // The worker may be inside BulkIn, so the URB is not ended here: the flag tells the
            // worker why the read broke off, the raised generation and Abort break it. A second
            // discard gets EINVAL.
            a.discardRunning = true;
            a.abortGeneration.fetch_add(1);
            a.camera->Abort(a.session.value_or(0));
            Complete(client, 0, 0);
            return TRUE;
        }
        Complete(client, -1, EINVAL);  // already finished
        return TRUE;
    }
    // Placed after reap and discard, so that after an unplug the finished URBs can still be
    // collected, as USBDEVFS_CAP_REAP_AFTER_DISCONNECT promises.
    if (a.gone) {
        Complete(client, -1, ENODEV);
        return TRUE;
    }

    GError* error = nullptr;
    UMockdevIoctlData* data = size ? umockdev_ioctl_data_resolve(arg, 0, size, &error) : nullptr;
    if (size && !data) {
        g_clear_error(&error);
        Complete(client, -1, EFAULT);
        return TRUE;
    }
    // Drops the reference on the argument unless SUBMITURB has passed it to a URB and set data to
    // null.
    const auto finish = [&](long result, int err) {
        if (data)
            g_object_unref(data);
        Complete(client, result, err);
        return TRUE;
    };

    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        uint32_t caps = USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_BULK_CONTINUATION |
                        USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT |
                        USBDEVFS_CAP_ZERO_PACKET;
        umockdev_ioctl_data_update(data, 0, reinterpret_cast<guint8*>(&caps), sizeof caps);
        return finish(0, 0);
    }
    case USBDEVFS_GETDRIVER:
        return finish(-1, ENODATA);
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM: {
        // Both argument structs begin with the interface number, so one read serves both requests.
        const uint32_t interface = *reinterpret_cast<const uint32_t*>(data->data);
        if (interface != 0)
            return finish(-1, EINVAL);
        if (!a.session) {
            a.session = a.camera->OpenSession();
            if (!a.session)
                return finish(-1, EBUSY);
        }
        return finish(0, 0);
    }
    case USBDEVFS_RELEASEINTERFACE:
        if (a.session) {
            a.camera->CloseSession(*a.session);
            a.session.reset();
        }
        return finish(0, 0);
    case USBDEVFS_CLEAR_HALT:
        if (!a.session)
            return finish(-1, EINVAL);
        return finish(a.camera->ResetPipe(*a.session) ? 0 : -1, a.gone ? ENODEV : 0);
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_RESETEP:
        return finish(0, 0);
    case USBDEVFS_SUBMITURB: {
        auto* raw = reinterpret_cast<usbdevfs_urb*>(data->data);
        Urb urb;
        urb.type = raw->type;
        urb.endpoint = raw->endpoint;
        urb.length = raw->buffer_length;
        if (urb.length < 0 || (urb.type != USBDEVFS_URB_TYPE_CONTROL && urb.type != USBDEVFS_URB_TYPE_BULK))
            return finish(-1, EINVAL);
        if (urb.type == USBDEVFS_URB_TYPE_BULK && urb.endpoint != 0x81)
            return finish(-1, ENOENT);
        if (urb.length > 0) {
            urb.buffer = umockdev_ioctl_data_resolve(data, offsetof(usbdevfs_urb, buffer), size_t(urb.length), &error);
            if (!urb.buffer) {
                g_clear_error(&error);
                return finish(-1, EFAULT);
            }
        }
        urb.urb = data;
        data = nullptr;  // held by the URB now
        if (urb.type == USBDEVFS_URB_TYPE_CONTROL) {
            // Answered before the submit returns and put straight into done, so it may overtake
            // bulk URBs that were submitted earlier.
            ControlLocked(a, urb);
            a.done.push_back(std::move(urb));
            a.finished.notify_all();
        } else {
            a.queued.push_back(std::move(urb));
            a.mostInFlight = std::max(a.mostInFlight, ++a.bulkOutstanding);
            a.wake.notify_all();
        }
        Complete(client, 0, 0);
        return TRUE;
    }
    default:
        return finish(-1, ENOTTY);
    }
}

} // namespace

// The caller holds the rig's mutex. The handler, the camera and the worker are made ready before
// the device is added to the testbed, because a listener may open the node as soon as it appears.
void UsbRig::Impl::Attach(const std::shared_ptr<UsbCamera>& camera)
{
    auto a = std::make_shared<Attachment>();
    a->camera = camera;
    a->faults = faults[camera.get()];
    a->devnum = nextDevnum++;
    const std::string port = ports[camera.get()];
    a->syspath = "/sys/devices/usb1/" + port;
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", a->devnum);
    a->devnode = node;
    const UsbCameraConfig& c = camera->Config();
    const bool super = c.speed >= 3;
    const uint16_t bcd = super ? 0x0300 : c.speed == 2 ? 0x0200 : 0x0110;
    const uint16_t bulkPacket = super ? 1024 : c.speed == 2 ? 512 : 64;
    // At USB 3 the size for endpoint 0 is a power of two, so 9 means 512 bytes; the lower speeds
    // give 64 as it stands.
    a->device = DeviceDescriptor(bcd, super ? 9 : 64, c.vendorId, camera->ProductId(), c.release, 0);
    a->config = ConfigDescriptor(super, bulkPacket, 0xFF, 2);
    // Replaces the low byte of the total, so the 31 bytes (25 below USB 3) claim to be 240.
    if (a->faults.badConfig)
        a->config[2] = 0xF0;  // wTotalLength far past the end
    std::vector<uint8_t> descriptors = a->device;
    descriptors.insert(descriptors.end(), a->config.begin(), a->config.end());

    a->handler = umockdev_ioctl_base_new();
    g_signal_connect(a->handler, "handle-ioctl", G_CALLBACK(HandleIoctl), a.get());
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed, a->devnode.c_str(), a->handler, &error)) {
        std::fprintf(stderr, "usb rig: attach_ioctl %s: %s\n", a->devnode.c_str(), error ? error->message : "?");
        g_clear_error(&error);
    }
    char record[2048];
    std::snprintf(record, sizeof record,
                  "P: /devices/usb1/%s\n"
                  "N: bus/usb/001/%03d\n"
                  "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=%s\nE: BUSNUM=001\nE: DEVNUM=%03d\n"
                  "A: busnum=1\nA: devnum=%d\nA: speed=%s\nA: bConfigurationValue=1\nA: idVendor=%04x\n"
                  "A: idProduct=%04x\nH: descriptors=%s\n",
                  port.c_str(), a->devnum, a->devnode.c_str(), a->devnum, a->devnum,
                  super ? "5000" : c.speed == 2 ? "480" : "12", c.vendorId, camera->ProductId(),
                  Hex(descriptors).c_str());
    camera->Attach(uint64_t(a->devnum));
    a->worker = std::thread(Worker, a.get());
    if (!umockdev_testbed_add_from_string(testbed, record, &error)) {
        std::fprintf(stderr, "usb rig: add %s: %s\n", port.c_str(), error ? error->message : "?");
        g_clear_error(&error);
    }
    // The node's file lies under the testbed's root and exists only after the add, so its mode
    // cannot be taken away earlier.
    if (a->faults.denyOpen) {
        gchar* root = umockdev_testbed_get_root_dir(testbed);
        const std::string path = std::string(root) + a->devnode;
        g_free(root);
        chmod(path.c_str(), 0);
    }
    live[camera.get()] = a;
    all.push_back(a);
}

// The caller holds the rig's mutex. A camera that is not attached is left alone, so a late unplug
// from NoticeSelfUnplugLocked after another one does no harm.
void UsbRig::Impl::Detach(UsbCamera* camera)
{
    const auto it = live.find(camera);
    if (it == live.end())
        return;
    std::shared_ptr<Attachment> a = it->second;
    live.erase(it);
    requestsBefore[camera] += a->requests.load();
    {
        std::lock_guard lock(a->mutex);
        // Set before the camera is detached, so that the worker finds it when its read fails and
        // ends the running URB with ESHUTDOWN. The queued ones get the same status here.
        a->gone = true;
        for (Urb& urb : a->queued) {
            urb.status = -ESHUTDOWN;
            a->done.push_back(std::move(urb));
        }
        a->queued.clear();
        a->session.reset();
        a->wake.notify_all();
        a->finished.notify_all();
    }
    a->camera->Detach();
    umockdev_testbed_uevent(testbed, a->syspath.c_str(), "remove");
    umockdev_testbed_remove_device(testbed, a->syspath.c_str());
    // The attachment's mutex is free again by now; the worker needs it to finish its last URB
    // before it can end.
    a->worker.join();
}

// The cameras' sysfs paths lie below usb1, so the root hub has to be in the testbed before the
// first of them.
UsbRig::UsbRig() : m_impl(new Impl)
{
    m_impl->testbed = umockdev_testbed_new();
    const std::vector<uint8_t> hub = [] {
        std::vector<uint8_t> d = DeviceDescriptor(0x0300, 9, 0x1d6b, 0x0003, 0x0601, 9);
        const std::vector<uint8_t> c = ConfigDescriptor(true, 4, 9, 3);
        d.insert(d.end(), c.begin(), c.end());
        return d;
    }();
    const std::string record = "P: /devices/usb1\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: BUSNUM=001\nE: DEVNUM=001\n"
                               "A: busnum=1\nA: devnum=1\nA: speed=5000\nA: bConfigurationValue=1\nH: descriptors=" +
                               Hex(hub) + "\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(m_impl->testbed, record.c_str(), &error)) {
        std::fprintf(stderr, "usb rig: root hub: %s\n", error ? error->message : "?");
        g_clear_error(&error);
    }
}

UsbRig& UsbRig::Instance()
{
    // Never destroyed: libusb's event thread may call into the nodes while the program ends.
    static UsbRig* rig = new UsbRig;
    return *rig;
}

// Returns null for a product that the table lacks, unless the config sets a sensorType. The port
// and the faults are stored first because Attach reads them, also at a later replug.
std::shared_ptr<UsbCamera> UsbRig::Add(const UsbCameraConfig& config, NodeFaults faults)
{
    if (!zkr::emu::FindUsbProduct(config.product) && !config.sensorType)
        return nullptr;
    auto camera = std::make_shared<UsbCamera>(config);
    std::lock_guard lock(m_impl->mutex);
    m_impl->ports[camera.get()] = "1-" + std::to_string(m_impl->nextPort++);
    m_impl->faults[camera.get()] = faults;
    m_impl->cameras.push_back(camera);
    m_impl->Attach(camera);
    return camera;
}

void UsbRig::Unplug(const std::shared_ptr<UsbCamera>& camera)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->Detach(camera.get());
}

void UsbRig::Replug(const std::shared_ptr<UsbCamera>& camera)
{
    std::lock_guard lock(m_impl->mutex);
    // Ignores a camera that the rig never added and one that is still attached, which would
    // otherwise get a second node and worker.
    if (!m_impl->ports.count(camera.get()) || m_impl->live.count(camera.get()))
        return;
    m_impl->Attach(camera);
}

void UsbRig::RemoveAll()
{
    std::lock_guard lock(m_impl->mutex);
    for (const auto& camera : m_impl->cameras)
        m_impl->Detach(camera.get());
    m_impl->cameras.clear();
}

// Speaks for the current attachment alone: 0 while unplugged, and a replug starts anew.
uint32_t UsbRig::MostBulkInFlight(const std::shared_ptr<UsbCamera>& camera) const
{
    std::lock_guard lock(m_impl->mutex);
    const auto it = m_impl->live.find(camera.get());
    if (it == m_impl->live.end())
        return 0;
    std::lock_guard attachment(it->second->mutex);
    return it->second->mostInFlight;
}

// Adds the requests of earlier attachments to those of the current one, so an unplug does not
// reset the count. Reaps and refused requests count too.
uint64_t UsbRig::Requests(const std::shared_ptr<UsbCamera>& camera) const
{
    std::lock_guard lock(m_impl->mutex);
    uint64_t n = m_impl->requestsBefore[camera.get()];
    const auto it = m_impl->live.find(camera.get());
    if (it != m_impl->live.end())
        n += it->second->requests.load();
    return n;
}

// The dynamic loader reads LD_PRELOAD when a process starts, so the program sets it and runs
// itself again with the same arguments. This returns only in a process that has the library in its
// list.
void RunPreloaded(int argc, char** argv)
{
    (void)argc;
    const char* old = std::getenv("LD_PRELOAD");
    if (old && std::strstr(old, "libumockdev-preload"))
        return;
    // The marker set before the exec stops an endless loop if the new process comes up without the
    // library in LD_PRELOAD.
    if (std::getenv("ZKR_RIG_REEXEC")) {
        std::fprintf(stderr, "usb rig: umockdev's preload library did not load\n");
        std::_Exit(127);
    }
    setenv("ZKR_RIG_REEXEC", "1", 1);
    std::string preload = "libumockdev-preload.so.0";
    if (old && *old)
        preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    // Under AddressSanitizer the preload comes before the sanitizer's runtime in the list.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = asan && *asan ? std::string(asan) + ":" : std::string();
    // Joined to the caller's own options by a colon: detect_leaks=0 becomes
    // detect_leaks=0:verify_asan_link_order=0.
    options += "verify_asan_link_order=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::perror("usb rig: re-executing with umockdev's preload");
    std::_Exit(127);
}

} // namespace usbrig
