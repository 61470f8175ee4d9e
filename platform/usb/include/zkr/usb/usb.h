// platform/usb: USB devices by vendor id, the stand-in for the platform's USB driver interface.
// One interface with two back-ends (the emulated bus and libusb-1.0), chosen in one place
// (src/usb.cpp): the emulated cameras come first in the list, then real devices.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZKR_Export.h"
#include "zkr/os/message_queue.h"

namespace zkr::usb {

enum class Speed : uint8_t { Unknown, Full, High, Super };

// What the device list says of one device.
struct DeviceIdentity {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t release = 0;   // bcdDevice
    std::string serial;     // serial-number string descriptor (UTF-8, at most 255 bytes)
    std::string product;    // product string descriptor (UTF-8, at most 255 bytes)
    Speed speed = Speed::Unknown;
    // Names this attachment of the device: a removal notice carries it, and a device that is
    // unplugged and plugged in again comes back under another one.
    uint64_t token = 0;
};

// Whether the USB layer started: false when the system's USB library could not be initialised,
// so that no real device can be listed (a scan then reports a device error, not "no cameras").
ZKR_API bool LayerReady();

// The devices of a vendor, in the order the bus lists them (their index is the device number).
ZKR_API std::vector<DeviceIdentity> ListDevices(uint16_t vendorId);

enum class RequestType : uint8_t { Standard = 0x00, Class = 0x20, Vendor = 0x40 };

// The setup fields of a control request to the device (recipient: the device).
struct ControlSetup {
    RequestType type = RequestType::Vendor;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
};

// One opened device: its control endpoint and its bulk-in endpoint. Every call is safe from
// any thread; transfers on a closed or unplugged device fail at once.
class ZKR_API Device {
public:
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    virtual const DeviceIdentity& Identity() const = 0;

    // Host to device; length in: bytes to send, out: bytes sent. True on success.
    virtual bool ControlOut(const ControlSetup& setup, const uint8_t* data, uint32_t& length) = 0;
    // Device to host; length in: bytes asked for, out: bytes received. True on success.
    virtual bool ControlIn(const ControlSetup& setup, uint8_t* data, uint32_t& length) = 0;

    // Reads up to length bytes from bulk-in. Ends when length bytes arrived or at a short packet
    // (true), or fails on the time-out, an abort, a stall or a lost device (false). received is
    // set to the bytes that arrived in every case.
    virtual bool BulkIn(uint8_t* buffer, uint32_t length, uint32_t& received) = 0;
    // The bulk-in time-out in milliseconds; 0 is taken as 1 (never "wait for ever").
    virtual void SetBulkTimeout(uint32_t timeoutMs) = 0;
    virtual uint32_t BulkTimeout() const = 0;
    // Clears a halt on bulk-in.
    virtual bool ResetPipe() = 0;
    // Makes a pending bulk-in read end at once as failed. Reads started later are not affected.
    virtual void Abort() = 0;
    // The reader is done for now (the camera's stream is off): whatever bulk-in keeps queued
    // ahead of the reader is given back, so an idle camera holds no transfer memory. The next
    // read queues afresh. Called by the reading thread, between reads.
    virtual void StopReading() {}
    // The device answered that it is not there any more (unplugged, or reset by the host or by
    // another program). Every transfer fails from then on, and the device-change notices report
    // its removal; the device may be found and opened again as a new one.
    virtual bool Gone() const { return false; }

    // Releases the device; every later transfer fails. Safe to call more than once.
    virtual void Close() = 0;
    // False once Close has begun (an unplugged device stays "open" but fails its transfers).
    virtual bool IsOpen() const = 0;

protected:
    Device() = default;
};

// Opens the device at an index of ListDevices(vendorId); null when it is gone or will not open.
ZKR_API std::unique_ptr<Device> OpenDevice(uint16_t vendorId, uint32_t index);

// Device-change notices, posted to a message queue as messages with these ids.
// wParam: the vendor id; lParam: the token of the attachment that arrived or went.
enum : uint32_t {
    kMsgDeviceArrival = 0x8000,
    kMsgDeviceRemoveComplete = 0x8004,
};

// While it lives, arrivals and removals of the vendor's devices are posted to the queue for the
// handler. Destroying it stops the notices; it may be destroyed on any thread.
class ZKR_API NoticeRegistration {
public:
    virtual ~NoticeRegistration() = default;

protected:
    NoticeRegistration() = default;
};

ZKR_API std::unique_ptr<NoticeRegistration> RegisterDeviceNotices(
    uint16_t vendorId, std::shared_ptr<os::MessageQueue> queue, os::HandlerId handler);

// Where the USB layer's own notices go besides the debug sink: a camera passed over for want of
// access, an interface that cannot be claimed, transfers the kernel refuses. The SDK library
// points it at its log; null (the default) leaves only the debug sink.
using LogSink = void (*)(uint32_t level, const char* text);
ZKR_API void SetLogSink(LogSink sink);

// Texts of a USB string descriptor (UTF-16LE code units) as UTF-8, cut to at most maxBytes bytes
// on a character boundary. Shared by the back-ends so that every caller sees the same text.
ZKR_API std::string StringFromUtf16(const uint16_t* units, size_t count, size_t maxBytes = 255);

} // namespace zkr::usb
