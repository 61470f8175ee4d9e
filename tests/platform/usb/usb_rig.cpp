// The umockdev test rig: sysfs records and device nodes for emulated cameras, and the usbdevfs
// requests of their nodes answered from the camera model as the kernel's USB core would.
//
// The ioctl handlers of every node run on umockdev's one worker thread, so none of them waits for
// the device: submissions queue, a worker per attachment and endpoint kind (bulk-in, control)
// serves them in order without the node's lock while it talks to the camera, and reaps hand back
// what finished. An empty reap waits a little for a URB before it answers "nothing yet" (the
// emulated node never blocks poll, so an idle event loop would spin).
#include "usb_rig.h"

#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>
#include <umockdev.h>

#include <algorithm>
#include <atomic>
#include <cctype>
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

constexpr auto kEmptyReapWait = std::chrono::microseconds(300);
// A transaction error takes the bus this long before the URB ends.
constexpr auto kProtocolErrorTime = std::chrono::milliseconds(2);

// What the kernel charges against usbfs_memory_mb for one URB besides its buffer: its struct
// async and struct urb, and for a bulk buffer of more than one 16 KiB piece a scatterlist entry
// per piece (about the sizes an x86-64 kernel has).
constexpr uint64_t kAsyncBytes = 128;
constexpr uint64_t kUrbBytes = 192;
constexpr uint64_t kSgEntryBytes = 32;
constexpr uint64_t kSgPieceBytes = 16384;
constexpr uint64_t kDefaultUsbfsLimit = 16ull << 20;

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

std::vector<uint8_t> DeviceDescriptor(uint16_t bcdUsb, uint8_t maxPacket0, uint16_t vid, uint16_t pid, uint16_t release,
                                      uint8_t deviceClass)
{
    std::vector<uint8_t> d{18, 1};
    Put16(d, bcdUsb);
    d.insert(d.end(), {deviceClass, 0, deviceClass == 9 ? uint8_t(3) : uint8_t(0), maxPacket0});
    Put16(d, vid);
    Put16(d, pid);
    Put16(d, release);
    d.insert(d.end(), {1, 2, 3, 1});
    return d;
}

// One configuration, interface 0 with one IN endpoint 0x81 (bulk for a camera, interrupt for a
// hub or a keypad), with the SuperSpeed companion at USB3 speed.
std::vector<uint8_t> ConfigDescriptor(bool super, uint16_t maxPacket, uint8_t interfaceClass, uint8_t transferType)
{
    std::vector<uint8_t> body{9, 4, 0, 0, 1, interfaceClass, 0, 0, 0, 7, 5, 0x81, transferType};
    Put16(body, maxPacket);
    body.push_back(transferType == 3 ? 12 : 0);
    if (super)
        body.insert(body.end(), {6, 0x30, 0, 0, 0, 0});
    std::vector<uint8_t> c{9, 2};
    Put16(c, uint16_t(9 + body.size()));
    c.insert(c.end(), {1, 1, 0, 0x80, 0x32});
    c.insert(c.end(), body.begin(), body.end());
    return c;
}

std::vector<uint8_t> StringDescriptor(const std::string& text)
{
    std::vector<uint8_t> d{0, 3};
    for (unsigned char ch : text) {
        if (d.size() + 2 > 255)
            break;
        Put16(d, ch);
    }
    d[0] = uint8_t(d.size());
    return d;
}

struct Urb {
    UMockdevIoctlData* urb = nullptr;     // the caller's struct usbdevfs_urb (a reference held)
    UMockdevIoctlData* buffer = nullptr;  // its data buffer (a reference held)
    uint8_t type = 0;
    uint8_t endpoint = 0;
    int length = 0;
    int status = 0;
    int actual = 0;
    uint64_t charge = 0;      // usbfs bytes charged until it is reaped
    std::vector<uint8_t> in;  // bytes read for an IN transfer
};

// The machine's usbfs budget.
struct Usbfs {
    std::mutex mutex;
    uint64_t limit = kDefaultUsbfsLimit;
    uint64_t others = 0;
    uint64_t used = 0;  // by the rig's nodes
    uint64_t peak = 0;
    uint64_t refused = 0;

    bool Take(uint64_t bytes)
    {
        std::lock_guard lock(mutex);
        if (limit > 0 && others + used + bytes > limit) {
            ++refused;
            return false;
        }
        used += bytes;
        peak = std::max(peak, others + used);
        return true;
    }
    void Give(uint64_t bytes)
    {
        std::lock_guard lock(mutex);
        used -= std::min(used, bytes);
    }
};

Usbfs& Budget()
{
    static auto* budget = new Usbfs;
    return *budget;
}

uint64_t ChargeFor(uint8_t type, uint64_t length)
{
    uint64_t charge = length + kAsyncBytes + kUrbBytes;
    if (type == USBDEVFS_URB_TYPE_BULK && length > kSgPieceBytes)
        charge += (length + kSgPieceBytes - 1) / kSgPieceBytes * kSgEntryBytes;
    return charge;
}

} // namespace

// One attachment of a camera: its address, node, handler and URBs.
struct Attachment {
    std::shared_ptr<UsbCamera> camera;
    NodeFaults faults;
    int devnum = 0;
    uint32_t maxPacket = 1024;
    std::string syspath;  // "/sys/devices/usb1/1-N"
    std::string devnode;  // "/dev/bus/usb/001/NNN"
    UMockdevTestbed* testbed = nullptr;
    UMockdevIoctlBase* handler = nullptr;
    std::vector<uint8_t> device;
    std::vector<uint8_t> config;

    std::mutex mutex;
    std::condition_variable wake;         // the bulk worker: a URB queued, a discard, the end
    std::condition_variable controlWake;  // the control worker
    std::condition_variable finished;     // an empty reap: a URB finished
    std::optional<uint64_t> session;      // interface 0 claimed (explicitly or by use)
    bool gone = false;
    bool configured = true;
    std::string driver;                   // bound to interface 0
    std::deque<Urb> queued;               // bulk URBs waiting for the endpoint
    std::optional<Urb> running;           // the bulk URB the worker fills now
    int endRunning = 0;                   // a status the running URB is to end with (a discard, a reset)
    std::deque<Urb> controls;             // control URBs waiting for the device
    std::deque<Urb> done;                 // finished URBs waiting for a reap
    std::atomic<uint64_t> abortGeneration{0};
    uint64_t resets = 0;
    bool zeroPacketDue = false;           // a frame filled its URB exactly: a zero-length packet follows
    bool protocolErrors = false;
    uint32_t refusePass = 0, refuseCount = 0;
    uint32_t mostInFlight = 0;
    uint64_t charged = 0, mostCharged = 0;
    std::atomic<uint64_t> requests{0};
    std::thread worker, controlWorker;

    uint32_t bulkOutstanding = 0;  // bulk URBs submitted and not yet reaped
    bool selfUnplugged = false;
    uint32_t InFlightLocked() const
    {
        return uint32_t(queued.size() + (running ? 1 : 0) + controls.size());
    }
};

struct UsbRig::Impl {
    UMockdevTestbed* testbed = nullptr;
    std::string root;
    std::mutex mutex;
    int nextDevnum = 2;
    int nextPort = 1;
    std::map<UsbCamera*, std::string> ports;                  // camera -> its port's sysfs name
    std::map<UsbCamera*, std::shared_ptr<Attachment>> live;   // the current attachment
    std::map<UsbCamera*, NodeFaults> faults;
    std::map<UsbCamera*, uint64_t> requestsBefore;            // of earlier attachments
    std::vector<std::shared_ptr<Attachment>> all;             // kept for the process's life
    std::vector<std::shared_ptr<UsbCamera>> cameras;

    void Attach(const std::shared_ptr<UsbCamera>& camera);
    void Detach(UsbCamera* camera);
    std::shared_ptr<Attachment> Live(const std::shared_ptr<UsbCamera>& camera) const
    {
        const auto it = live.find(camera.get());
        return it == live.end() ? nullptr : it->second;
    }
    // A field of the camera's current attachment, read under both locks; the field's empty value
    // while the camera is not plugged in.
    template <class T>
    T Read(const std::shared_ptr<UsbCamera>& camera, T Attachment::*field)
    {
        std::lock_guard lock(mutex);
        const std::shared_ptr<Attachment> a = Live(camera);
        if (!a)
            return T{};
        std::lock_guard node(a->mutex);
        return (*a).*field;
    }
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
    std::thread([camera = a.camera] { UsbRig::Instance().Unplug(camera); }).detach();
}

void FinishLocked(Attachment& a, Urb urb)
{
    a.done.push_back(std::move(urb));
    a.finished.notify_all();
}

// A program uses interface 0 without having claimed it: the kernel claims it for the program
// (and warns). False when the device is in no configuration.
bool ClaimByUseLocked(Attachment& a)
{
    if (a.session)
        return true;
    if (!a.configured)
        return false;
    a.session = a.camera->OpenSession();
    return a.session.has_value();
}

// Hands a finished URB back: its status, length and bytes go to the caller with this reap, and
// its usbfs charge is given back.
void DeliverLocked(Attachment& a, UMockdevIoctlData* slot)
{
    Urb urb = std::move(a.done.front());
    a.done.pop_front();
    if (urb.type == USBDEVFS_URB_TYPE_BULK)
        --a.bulkOutstanding;
    a.charged -= std::min(a.charged, urb.charge);
    Budget().Give(urb.charge);
    if (urb.buffer && !urb.in.empty())
        umockdev_ioctl_data_update(urb.buffer, 0, urb.in.data(), int(urb.in.size()));
    int status = urb.status;
    int actual = urb.actual;
    umockdev_ioctl_data_update(urb.urb, offsetof(usbdevfs_urb, status), reinterpret_cast<guint8*>(&status),
                               sizeof status);
    umockdev_ioctl_data_update(urb.urb, offsetof(usbdevfs_urb, actual_length), reinterpret_cast<guint8*>(&actual),
                               sizeof actual);
    umockdev_ioctl_data_set_ptr(slot, 0, urb.urb);
    g_object_unref(urb.urb);
    if (urb.buffer)
        g_object_unref(urb.buffer);
}

// A control URB: 8 setup bytes, then the data stage. Runs on the control worker without the
// node's lock: the camera may take its time (a late reply), and bulk traffic goes on meanwhile.
void Control(Attachment& a, Urb& urb, std::optional<uint64_t> session)
{
    uint8_t* buf = urb.buffer ? urb.buffer->data : nullptr;
    if (!buf || urb.length < 8) {
        urb.status = -EINVAL;
        return;
    }
    const uint8_t requestType = buf[0];
    const uint8_t request = buf[1];
    const uint16_t value = uint16_t(buf[2] | buf[3] << 8);
    const uint16_t index = uint16_t(buf[4] | buf[5] << 8);
    uint32_t length = uint32_t(buf[6] | buf[7] << 8);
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
                // Firmware that keeps wLength in a byte: 256 reads as 0.
                if (a.faults.wLengthLowByte)
                    length &= 0xFF;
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
    if (!session) {
        urb.status = -EPIPE;
        return;
    }
    std::vector<uint8_t> data(buf + 8, buf + 8 + length);
    uint32_t got = length;
    const bool ok = a.camera->Control(*session, uint8_t(requestType & 0xE0), request, value, index, data.data(), got);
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

void ControlWorker(Attachment* a)
{
    std::unique_lock lock(a->mutex);
    for (;;) {
        a->controlWake.wait(lock, [&] { return a->gone || !a->controls.empty(); });
        if (a->controls.empty())
            return;
        Urb urb = std::move(a->controls.front());
        a->controls.pop_front();
        const uint64_t resets = a->resets;
        if (a->protocolErrors) {
            lock.unlock();
            std::this_thread::sleep_for(kProtocolErrorTime);
            lock.lock();
            urb.status = -EPROTO;
            FinishLocked(*a, std::move(urb));
            continue;
        }
        // Vendor and class requests go to the device: an unclaimed interface is claimed by use.
        const bool standard = urb.buffer && urb.length >= 8 && (urb.buffer->data[0] & 0x60) == 0;
        std::optional<uint64_t> session;
        if (!standard && ClaimByUseLocked(*a))
            session = a->session.value_or(0);
        lock.unlock();
        Control(*a, urb, session);
        lock.lock();
        NoticeSelfUnplugLocked(*a);
        if (a->gone || a->selfUnplugged || a->resets != resets)
            urb.status = -ESHUTDOWN;
        FinishLocked(*a, std::move(urb));
    }
}

// Reads up to `length` bytes of the camera's stream into `out`. Ends at the end of a frame
// (endedFrame: its length), when `length` bytes came, or with an error status.
int ReadStream(Attachment& a, uint64_t session, uint8_t* out, uint32_t length, uint64_t generation,
               uint32_t& received, uint64_t& endedFrame)
{
    received = 0;
    endedFrame = 0;
    while (received < length) {
        uint32_t got = 0;
        uint64_t ended = 0;
        const bool ok = a.camera->BulkIn(session, out + received, length - received, got, 200, a.abortGeneration,
                                         generation, &ended);
        received += got;
        if (ok) {
            endedFrame = ended;
            return 0;
        }
        std::lock_guard check(a.mutex);
        NoticeSelfUnplugLocked(a);
        if (a.gone || a.selfUnplugged)
            return -ESHUTDOWN;
        if (a.endRunning)
            return a.endRunning;
        if (a.camera->BulkStalled())
            return -EPIPE;
        // Nothing to send yet: the device answers NAK until the host gives up.
    }
    return 0;
}

// Fills one bulk-in URB as a host controller does: packets of the endpoint's size go in until
// the URB is full or a short packet (the end of a frame) comes; a zero-length packet ends a frame
// whose length is a whole number of packets. A packet that does not fit in the room left
// overflows the URB (babble): what fits is kept, the rest of the packet is lost.
int FillBulk(Attachment& a, uint64_t session, Urb& urb, uint64_t generation, uint32_t& total)
{
    const uint32_t mp = a.maxPacket;
    const uint32_t length = uint32_t(urb.length);
    const uint32_t whole = length / mp * mp;
    total = 0;
    uint64_t ended = 0;
    int status = ReadStream(a, session, urb.in.data(), whole, generation, total, ended);
    if (status != 0)
        return status;
    if (ended) {
        // The frame ended in this URB. At a packet boundary a zero-length packet follows: it ends
        // this URB when there is room left, else it is the next URB's.
        if (ended % mp == 0 && total == length) {
            std::lock_guard lock(a.mutex);
            a.zeroPacketDue = true;
        }
        return 0;
    }
    if (total < whole || whole == length)
        return 0;  // full
    // Room for less than a packet: the next packet decides.
    std::vector<uint8_t> packet(mp);
    uint32_t got = 0;
    status = ReadStream(a, session, packet.data(), mp, generation, got, ended);
    const uint32_t room = length - whole;
    std::memcpy(urb.in.data() + total, packet.data(), std::min(got, room));
    total += std::min(got, room);
    if (status != 0)
        return status;
    if (got > room)
        return -EOVERFLOW;
    if (ended && ended % mp == 0) {
        std::lock_guard lock(a.mutex);
        a.zeroPacketDue = true;
    }
    return 0;
}

// The bulk-in endpoint: URBs are filled from the camera one after another.
void Worker(Attachment* a)
{
    std::unique_lock lock(a->mutex);
    for (;;) {
        a->wake.wait(lock, [&] { return a->gone || !a->queued.empty(); });
        if (a->queued.empty())
            return;  // gone, nothing left
        a->running = std::move(a->queued.front());
        a->queued.pop_front();
        a->endRunning = 0;
        Urb& urb = *a->running;
        const uint64_t generation = a->abortGeneration.load();
        const std::optional<uint64_t> session = a->session;
        urb.in.assign(size_t(urb.length), 0);
        uint32_t total = 0;
        int status = 0;
        if (a->zeroPacketDue) {
            a->zeroPacketDue = false;
        } else if (a->protocolErrors) {
            lock.unlock();
            std::this_thread::sleep_for(kProtocolErrorTime);
            lock.lock();
            status = -EPROTO;
        } else if (!session) {
            status = -EPIPE;
        } else {
            lock.unlock();
            status = FillBulk(*a, *session, urb, generation, total);
            lock.lock();
        }
        urb.in.resize(total);
        urb.actual = int(total);
        urb.status = status;
        FinishLocked(*a, std::move(urb));
        a->running.reset();
    }
}

// Ends the URBs waiting in the node with a status (an unplug, a reset).
void EndQueuedLocked(Attachment& a, int status)
{
    for (std::deque<Urb>* queue : {&a.queued, &a.controls}) {
        for (Urb& urb : *queue) {
            urb.status = status;
            a.done.push_back(std::move(urb));
        }
        queue->clear();
    }
    if (a.running) {
        a.endRunning = status;
        a.abortGeneration.fetch_add(1);
        if (a.session)
            a.camera->Abort(*a.session);
    }
    a.finished.notify_all();
    a.wake.notify_all();
}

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
        for (std::deque<Urb>* queue : {&a.queued, &a.controls}) {
            for (auto it = queue->begin(); it != queue->end(); ++it) {
                if (it->urb->client_addr == address) {
                    Urb urb = std::move(*it);
                    queue->erase(it);
                    urb.status = -ECONNRESET;
                    FinishLocked(a, std::move(urb));
                    Complete(client, 0, 0);
                    return TRUE;
                }
            }
        }
        if (a.running && a.running->urb->client_addr == address && a.endRunning == 0) {
            a.endRunning = -ECONNRESET;
            a.abortGeneration.fetch_add(1);
            a.camera->Abort(a.session.value_or(0));
            Complete(client, 0, 0);
            return TRUE;
        }
        Complete(client, -1, EINVAL);  // already finished
        return TRUE;
    }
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
    case USBDEVFS_GETDRIVER: {
        auto* query = reinterpret_cast<usbdevfs_getdriver*>(data->data);
        if (query->interface != 0 || a.driver.empty())
            return finish(-1, ENODATA);
        usbdevfs_getdriver answer{};
        answer.interface = 0;
        std::snprintf(answer.driver, sizeof answer.driver, "%s", a.driver.c_str());
        umockdev_ioctl_data_update(data, 0, reinterpret_cast<guint8*>(&answer), sizeof answer);
        return finish(0, 0);
    }
    case USBDEVFS_IOCTL: {
        // Detach (or attach) the kernel driver of an interface.
        auto* command = reinterpret_cast<usbdevfs_ioctl*>(data->data);
        if (command->ifno != 0)
            return finish(-1, EINVAL);
        if (unsigned(command->ioctl_code) == USBDEVFS_DISCONNECT) {
            if (a.driver.empty())
                return finish(-1, ENODATA);
            a.driver.clear();
            return finish(0, 0);
        }
        return finish(-1, ENOTTY);
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM: {
        const uint32_t interface = *reinterpret_cast<const uint32_t*>(data->data);
        if (interface != 0)
            return finish(-1, EINVAL);
        if (!a.configured)
            return finish(-1, ENOENT);  // no interface 0 without a configuration
        if (a.faults.claimBusy)
            return finish(-1, EBUSY);   // another program's claim
        if (!a.driver.empty()) {
            if (request == USBDEVFS_CLAIMINTERFACE)
                return finish(-1, EBUSY);
            a.driver.clear();
        }
        if (!a.session) {
            a.session = a.camera->OpenSession();
            if (!a.session)
                return finish(-1, EBUSY);
        }
        return finish(0, 0);
    }
    case USBDEVFS_RELEASEINTERFACE:
        if (!a.session)
            return finish(-1, EINVAL);
        a.camera->CloseSession(*a.session);
        a.session.reset();
        return finish(0, 0);
    case USBDEVFS_SETCONFIGURATION: {
        const int value = *reinterpret_cast<const int*>(data->data);
        if (value != 0 && value != 1)
            return finish(-1, EINVAL);
        if (a.session)
            return finish(-1, EBUSY);
        a.configured = value == 1;
        umockdev_testbed_set_attribute(a.testbed, a.syspath.c_str(), "bConfigurationValue", a.configured ? "1" : "");
        return finish(0, 0);
    }
    case USBDEVFS_CLEAR_HALT:
        if (!ClaimByUseLocked(a))
            return finish(-1, EHOSTUNREACH);
        return finish(a.camera->ResetPipe(*a.session) ? 0 : -1, a.gone ? ENODEV : 0);
    case USBDEVFS_SETINTERFACE:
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
        if (urb.type == USBDEVFS_URB_TYPE_BULK) {
            if (urb.endpoint != 0x81)
                return finish(-1, ENOENT);
            if (!ClaimByUseLocked(a))
                return finish(-1, EHOSTUNREACH);
            if (a.refusePass > 0) {
                --a.refusePass;
            } else if (a.refuseCount > 0) {
                --a.refuseCount;
                return finish(-1, ENOMEM);
            }
        }
        // The kernel charges the data stage: wLength for a control URB, the buffer for bulk.
        const uint64_t stage = urb.type == USBDEVFS_URB_TYPE_CONTROL && urb.length >= 8
                                   ? std::min<uint64_t>(uint64_t(urb.length) - 8, 0xFFFF)
                                   : uint64_t(urb.length);
        urb.charge = ChargeFor(urb.type, stage);
        if (!Budget().Take(urb.charge))
            return finish(-1, ENOMEM);
        if (urb.length > 0) {
            urb.buffer = umockdev_ioctl_data_resolve(data, offsetof(usbdevfs_urb, buffer), size_t(urb.length), &error);
            if (!urb.buffer) {
                g_clear_error(&error);
                Budget().Give(urb.charge);
                return finish(-1, EFAULT);
            }
        }
        a.charged += urb.charge;
        a.mostCharged = std::max(a.mostCharged, a.charged);
        urb.urb = data;
        data = nullptr;  // held by the URB now
        if (urb.type == USBDEVFS_URB_TYPE_CONTROL) {
            a.controls.push_back(std::move(urb));
            a.controlWake.notify_all();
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

void UsbRig::Impl::Attach(const std::shared_ptr<UsbCamera>& camera)
{
    auto a = std::make_shared<Attachment>();
    a->testbed = testbed;
    a->camera = camera;
    a->faults = faults[camera.get()];
    a->devnum = nextDevnum++;
    a->configured = !a->faults.unconfigured;
    a->driver = a->faults.kernelDriver;
    const std::string port = ports[camera.get()];
    a->syspath = "/sys/devices/usb1/" + port;
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", a->devnum);
    a->devnode = node;
    const UsbCameraConfig& c = camera->Config();
    const bool super = c.speed >= 3;
    const uint16_t bcd = super ? 0x0300 : c.speed == 2 ? 0x0200 : 0x0110;
    a->maxPacket = super ? 1024 : c.speed == 2 ? 512 : 64;
    const bool hid = a->faults.interfaceClass == 3;
    a->device = DeviceDescriptor(bcd, super ? 9 : 64, c.vendorId, camera->ProductId(), c.release, 0);
    a->config = ConfigDescriptor(super, hid ? 8 : uint16_t(a->maxPacket), a->faults.interfaceClass, hid ? 3 : 2);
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
                  "A: busnum=1\nA: devnum=%d\nA: speed=%s\nA: bConfigurationValue=%s\nA: idVendor=%04x\n"
                  "A: idProduct=%04x\nH: descriptors=%s\n",
                  port.c_str(), a->devnum, a->devnode.c_str(), a->devnum, a->devnum,
                  super ? "5000" : c.speed == 2 ? "480" : "12", a->configured ? "1" : "", c.vendorId,
                  camera->ProductId(), Hex(descriptors).c_str());
    camera->Attach(uint64_t(a->devnum));
    a->worker = std::thread(Worker, a.get());
    a->controlWorker = std::thread(ControlWorker, a.get());
    if (!umockdev_testbed_add_from_string(testbed, record, &error)) {
        std::fprintf(stderr, "usb rig: add %s: %s\n", port.c_str(), error ? error->message : "?");
        g_clear_error(&error);
    }
    if (a->faults.denyOpen)
        chmod((root + a->devnode).c_str(), 0);
    live[camera.get()] = a;
    all.push_back(a);
}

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
        a->gone = true;
        EndQueuedLocked(*a, -ESHUTDOWN);
        a->session.reset();
        a->controlWake.notify_all();
    }
    a->camera->Detach();
    umockdev_testbed_uevent(testbed, a->syspath.c_str(), "remove");
    umockdev_testbed_remove_device(testbed, a->syspath.c_str());
    a->worker.join();
    a->controlWorker.join();
}

UsbRig::UsbRig() : m_impl(new Impl)
{
    m_impl->testbed = umockdev_testbed_new();
    gchar* root = umockdev_testbed_get_root_dir(m_impl->testbed);
    m_impl->root = root;
    g_free(root);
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
    // Never destroyed: libusb's event threads may call into the nodes while the program ends.
    static UsbRig* rig = new UsbRig;
    return *rig;
}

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

void UsbRig::ResetPort(const std::shared_ptr<UsbCamera>& camera)
{
    std::lock_guard lock(m_impl->mutex);
    const std::shared_ptr<Attachment> a = m_impl->Live(camera);
    if (!a)
        return;
    // The host keeps bulk-in transfers queued ahead while it streams: the reset meets one. The
    // one being filled may get the rest of its frame before the reset ends it, and then it is
    // given back whole, as a host controller does with a transfer that completed first; so a
    // waiting one is met when there is one, the one being filled only when it stays alone.
    std::unique_lock node(a->mutex);
    if (!a->wake.wait_for(node, std::chrono::milliseconds(500), [&] { return !a->queued.empty(); }))
        a->wake.wait_for(node, std::chrono::milliseconds(500), [&] { return !a->queued.empty() || a->running; });
    ++a->resets;
    EndQueuedLocked(*a, -ESHUTDOWN);
    // The claim goes with the reset; the old session stays closed (the device powers on anew).
    a->session.reset();
    a->zeroPacketDue = false;
    const uint64_t token = a->camera->Detach();
    a->camera->Attach(token);
}

void UsbRig::SetProtocolErrors(const std::shared_ptr<UsbCamera>& camera, bool on)
{
    std::lock_guard lock(m_impl->mutex);
    if (const std::shared_ptr<Attachment> a = m_impl->Live(camera)) {
        std::lock_guard node(a->mutex);
        a->protocolErrors = on;
        if (on)
            EndQueuedLocked(*a, -EPROTO);
    }
}

void UsbRig::RefuseBulkSubmissions(const std::shared_ptr<UsbCamera>& camera, uint32_t pass, uint32_t count)
{
    std::lock_guard lock(m_impl->mutex);
    if (const std::shared_ptr<Attachment> a = m_impl->Live(camera)) {
        std::lock_guard node(a->mutex);
        a->refusePass = pass;
        a->refuseCount = count;
    }
}

void UsbRig::SetUsbfsLimit(uint64_t bytes)
{
    std::lock_guard lock(Budget().mutex);
    Budget().limit = bytes;
}

void UsbRig::SetUsbfsOthers(uint64_t bytes)
{
    std::lock_guard lock(Budget().mutex);
    Budget().others = bytes;
    Budget().peak = std::max(Budget().peak, Budget().others + Budget().used);
}

UsbfsFigures UsbRig::Usbfs() const
{
    std::lock_guard lock(Budget().mutex);
    return {Budget().limit, Budget().others + Budget().used, Budget().peak, Budget().refused};
}

void UsbRig::ResetUsbfsPeak()
{
    std::lock_guard lock(m_impl->mutex);
    {
        std::lock_guard budget(Budget().mutex);
        Budget().peak = Budget().others + Budget().used;
    }
    for (const auto& [camera, a] : m_impl->live) {
        std::lock_guard node(a->mutex);
        a->mostCharged = a->charged;
    }
}

uint64_t UsbRig::UsbfsCharged(const std::shared_ptr<UsbCamera>& camera) const
{
    return m_impl->Read(camera, &Attachment::charged);
}

uint64_t UsbRig::MostUsbfsCharged(const std::shared_ptr<UsbCamera>& camera) const
{
    return m_impl->Read(camera, &Attachment::mostCharged);
}

void UsbRig::SetUdevRunning(bool running)
{
    // umockdev hands uevents to the sockets named event<N> in the testbed's root; with their
    // names changed, no listener hears of a device change.
    std::lock_guard lock(m_impl->mutex);
    DIR* dir = opendir(m_impl->root.c_str());
    if (!dir)
        return;
    const std::string from = running ? "quiet-event" : "event";
    const std::string to = running ? "event" : "quiet-event";
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind(from, 0) == 0 && name.size() > from.size() && std::isdigit(uint8_t(name[from.size()])))
            names.push_back(name);
    }
    closedir(dir);
    for (const std::string& name : names) {
        const std::string number = name.substr(from.size());
        std::rename((m_impl->root + "/" + name).c_str(), (m_impl->root + "/" + to + number).c_str());
    }
}

uint32_t UsbRig::MostBulkInFlight(const std::shared_ptr<UsbCamera>& camera) const
{
    return m_impl->Read(camera, &Attachment::mostInFlight);
}

uint64_t UsbRig::Requests(const std::shared_ptr<UsbCamera>& camera) const
{
    std::lock_guard lock(m_impl->mutex);
    uint64_t n = m_impl->requestsBefore[camera.get()];
    if (const std::shared_ptr<Attachment> a = m_impl->Live(camera))
        n += a->requests.load();
    return n;
}

std::string UsbRig::KernelDriver(const std::shared_ptr<UsbCamera>& camera) const
{
    return m_impl->Read(camera, &Attachment::driver);
}

bool UsbRig::Configured(const std::shared_ptr<UsbCamera>& camera) const
{
    return m_impl->Read(camera, &Attachment::configured);
}

void RunPreloaded(int argc, char** argv)
{
    (void)argc;
    const char* old = std::getenv("LD_PRELOAD");
    if (old && std::strstr(old, "libumockdev-preload"))
        return;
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
    options += "verify_asan_link_order=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::perror("usb rig: re-executing with umockdev's preload");
    std::_Exit(127);
}

} // namespace usbrig
