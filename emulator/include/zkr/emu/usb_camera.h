// The emulated USB3 camera: its identity, the control-request protocol of its FPGA and NIOS
// registers, the sensor-register windows, user sets, the two serial channels and the frame
// stream on bulk-in, with fault injection and an ordered log of every request.
// platform/usb's emulated back-end drives it through the transport calls at the bottom; tests
// drive it through the rest.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ZKR_Export.h"
#include "zkr/emu/config.h"

namespace zkr::emu {

inline constexpr uint16_t kUsbVendorId = 0x04B4;

// One row of the product table: the product text, the product id the camera reports, its
// sensor type and the NIOS device id it answers at 0xFF00.
struct UsbProduct {
    const char* text;
    uint16_t productId;
    uint32_t sensorType;
    uint32_t niosDeviceId;
};

ZKR_API std::span<const UsbProduct> UsbProducts();
ZKR_API const UsbProduct* FindUsbProduct(std::string_view text);

// How one camera is built. Zero fields take the product table's or the sensor's values.
struct UsbCameraConfig {
    std::string serial;
    std::string product;              // the product string, e.g. "PX_K0310M"
    uint16_t vendorId = kUsbVendorId;
    uint16_t productId = 0;
    uint16_t release = 0x1105;        // bcdDevice
    uint8_t speed = 3;                // 3 SuperSpeed, 2 high speed, 1 full speed
    uint32_t niosDeviceId = 0;        // 0xFF00
    uint32_t firmware = 0x110A;       // 0xFF01
    uint32_t sensorType = 0;          // 0: from the product text
    int32_t frameRate = -1;           // 0xFF1F at power-on; -1: the sensor's; 0: as fast as read
    uint32_t width = 0, height = 0;   // region at power-on (0: the full sensor)
    int32_t pixelBits = -1;           // 8 or 12 for sensors with a pixel-format register
    bool openFails = false;
};

// A camera from a "usb:serial:model[:key=value...]" entry. Keys: pid, release, speed (3.0, 2.0,
// 1.1), devid, fw, fps, width, height, bits. Unknown keys or bad numbers give nothing.
ZKR_API std::optional<UsbCameraConfig> UsbCameraConfigFromSpec(const CameraSpec& cameraSpec);

// The full sensor size of a sensor type (0 x 0 for unknown types).
struct SensorSize {
    uint32_t width;
    uint32_t height;
};
ZKR_API SensorSize MaxSensorSize(uint32_t sensorType);

// The image pattern: pixel (x, y) of frame n holds (x + 7y + 13n) masked to the pixel's
// significant bits, little-endian in 16-bit pixels. A torn, shifted or stale image shows.
ZKR_API uint32_t PatternValue(uint32_t x, uint32_t y, uint64_t frame, uint32_t mask);
// Checks a packed image against the pattern. Gives the frame number modulo (mask + 1) read from
// its first pixel, or -1 when any pixel is off. The last skipTail bytes are not checked.
ZKR_API int64_t CheckPattern(const uint8_t* image, uint32_t width, uint32_t height,
                             uint32_t bytesPerPixel, uint32_t mask, uint32_t skipTail = 0);

// One request as the camera saw it, in arrival order.
struct UsbRequest {
    enum class Kind : uint8_t { Open, Close, ControlOut, ControlIn, BulkIn, PipeReset, Abort, Unplug, Plug };
    Kind kind = Kind::Open;
    uint64_t timeUs = 0;          // process clock (zkr/os/clock.h)
    uint8_t requestType = 0;      // bmRequestType
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint32_t length = 0;          // asked for
    uint32_t done = 0;            // transferred
    bool ok = false;
    std::vector<uint8_t> data;    // control data, as sent or as answered
};

// A register command decoded from a control request.
struct RegisterCommand {
    bool write = false;
    uint16_t address = 0;
    uint32_t value = 0;
};
// The command that a class request 0x01 carries; nothing for other requests or bad packets.
ZKR_API std::optional<RegisterCommand> DecodeRegisterCommand(const UsbRequest& request);

struct ControlFault {
    enum class Kind : uint8_t {
        Fail,         // the transfer fails (the endpoint stalls the request)
        ReplyLength,  // the reply has `value` bytes (more than asked for fails the transfer)
        BadMagic,     // the reply's byte at `value` is inverted
        Delay,        // the transfer takes `value` ms (process clock)
        Refuse,       // the camera refuses the register command: its reply carries no ack
        Unplug,       // the camera drops off the bus at this request, which fails
    };
    Kind kind = Kind::Fail;
    int32_t request = -1;     // the request code it applies to; -1 any
    int32_t address = -1;     // for replies and Refuse: the register of the pending command
    uint32_t value = 0;
    uint32_t count = 1;       // how many matching transfers it hits
};

struct FrameFault {
    enum class Kind : uint8_t {
        CorruptLeader,   // leader magic damaged
        CorruptTrailer,  // trailer magic damaged
        Truncate,        // the frame ends `value` bytes early
        Extend,          // `value` bytes follow the trailer before the short packet
        WrongWidth,      // the leader reports width + `value`
        WrongHeight,     // the leader reports height + `value`
        Stall,           // bulk-in halts before the frame: reads fail until a pipe reset
        Drop,            // the frame is lost inside the camera
        Delay,           // the frame comes `value` ms late (process clock)
    };
    Kind kind = Kind::CorruptLeader;
    uint32_t value = 0;
    uint32_t count = 1;      // how many frames it hits, from the next one
};

class UsbBus;

class ZKR_API UsbCamera : public std::enable_shared_from_this<UsbCamera> {
public:
    explicit UsbCamera(UsbCameraConfig config);
    ~UsbCamera();
    UsbCamera(const UsbCamera&) = delete;
    UsbCamera& operator=(const UsbCamera&) = delete;

    const UsbCameraConfig& Config() const { return m_config; }
    uint16_t ProductId() const { return m_productId; }
    uint32_t SensorType() const { return m_sensorType; }
    bool Plugged() const;
    uint64_t Token() const;

    // Registers as the camera holds them (no request is logged).
    uint32_t Register(uint16_t address) const;
    void SetRegister(uint16_t address, uint32_t value);
    uint8_t SensorRegister(uint16_t address) const;
    void SetSensorRegister(uint16_t address, uint8_t value);

    // Serial channels 0 and 1: what was sent (and at which baud rate), and bytes that arrive.
    std::vector<uint8_t> SerialSent(int port) const;
    uint32_t SerialBaud(int port) const;
    void SerialArrive(int port, std::span<const uint8_t> bytes);

    // One pulse on the trigger input (trigger modes 2 and above).
    void PulseTriggerLine();
    uint64_t FramesSent() const;
    bool Streaming() const;

    void InjectControlFault(const ControlFault& fault);
    void InjectFrameFault(const FrameFault& fault);
    // The camera drops off the bus after delivering k more bulk-in bytes.
    void UnplugAfterBulkBytes(uint64_t k);
    void SetOpenFails(bool fails);
    void ClearFaults();

    std::vector<UsbRequest> Requests() const;
    void ClearRequests();
    // Called with every request as it is logged, on the requesting thread and under the
    // camera's lock: it must not call into the camera. Null removes it.
    void OnRequest(std::function<void(const UsbRequest&)> hook);
    // Register commands in wire order, decoded from the log.
    std::vector<RegisterCommand> RegisterCommands() const;
    // A register command that arrived while the previous one's reply was still unread.
    uint64_t InterleaveErrors() const;
    // Transfers that came for a session that was closed or belongs to an earlier attachment.
    uint64_t StaleSessionUses() const;
    uint32_t OpenSessions() const;
    // Bulk-in reads waiting inside the camera now (tests wait for a read to block).
    uint32_t PendingBulkReads() const;

    // Attachment by a bus other than the emulated one (a test rig that serves the camera through
    // the kernel's USB device interface): Attach powers the camera on under the token, Detach
    // pulls the cable and gives the attachment's token (0 when it was not attached).
    void Attach(uint64_t token);
    uint64_t Detach();
    // Bulk-in is halted until a pipe reset.
    bool BulkStalled() const;

    // Transport, called by platform/usb's emulated back-end.
    std::optional<uint64_t> OpenSession();
    void CloseSession(uint64_t session);
    bool Control(uint64_t session, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                 uint8_t* data, uint32_t& length);
    // Blocks until a frame's bytes arrive, the time-out (real time), an abort (abortGeneration no
    // longer equals startGeneration), a stall or an unplug. When the read ends a frame,
    // endedFrameBytes (if given) receives that frame's whole length, else 0.
    bool BulkIn(uint64_t session, uint8_t* data, uint32_t length, uint32_t& received, uint32_t timeoutMs,
                const std::atomic<uint64_t>& abortGeneration, uint64_t startGeneration,
                uint64_t* endedFrameBytes = nullptr);
    void Abort(uint64_t session);
    bool ResetPipe(uint64_t session);

private:
    friend class UsbBus;
    struct Frame;
    struct Pattern;

    void PlugLocked(uint64_t token);
    void UnplugLocked();
    void PowerOnLocked();
    void FactorySettingsLocked();
    bool SessionValidLocked(uint64_t session);
    void LogLocked(UsbRequest request);
    bool TakeControlFaultLocked(ControlFault::Kind kind, uint8_t request, int32_t address, ControlFault* out);
    void HandleCommandLocked(const uint8_t* packet);
    void WriteRegisterLocked(uint16_t address, uint32_t value);
    uint32_t ReadRegisterLocked(uint16_t address) const;
    enum class Start { Started, Retry, WaitTime, WaitEvent };
    Start StartFrameLocked();
    uint32_t BytesPerPixelLocked() const;
    uint32_t PixelMaskLocked() const;
    uint32_t PixelFormatLocked() const;
    std::shared_ptr<const Pattern> PatternFor(uint32_t width, uint32_t bytesPerPixel, uint32_t mask);
    bool FreeRun() const;

    const UsbCameraConfig m_config;
    const uint16_t m_productId;
    const uint32_t m_sensorType;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_plugged = false;
    uint64_t m_token = 0;
    std::map<uint64_t, bool> m_sessions;  // id -> open
    uint64_t m_nextSession = 1;
    uint64_t m_staleUses = 0;
    uint32_t m_pendingReads = 0;

    std::map<uint16_t, uint32_t> m_registers;
    std::vector<uint8_t> m_sensorRegisters;
    std::array<std::map<uint16_t, uint32_t>, 3> m_userSets;
    std::array<bool, 3> m_userSetSaved{};
    uint32_t m_powerOnSet = 0;  // non-volatile

    std::optional<std::array<uint8_t, 16>> m_reply;
    uint16_t m_replyAddress = 0;
    uint64_t m_interleaveErrors = 0;

    struct Serial {
        std::vector<uint8_t> sent;
        uint32_t baud = 0;
        std::deque<uint8_t> arrived;
    };
    std::array<Serial, 2> m_serial;

    bool m_streaming = false;
    bool m_stalled = false;
    uint64_t m_triggers = 0;
    uint64_t m_nextDueUs = 0;
    uint64_t m_delayUntilUs = 0;
    uint64_t m_frameNumber = 0;
    uint64_t m_framesSent = 0;
    std::unique_ptr<Frame> m_frame;
    std::unique_ptr<Frame> m_spareFrame;  // a sent frame's record, reused for the next one
    std::shared_ptr<const Pattern> m_pattern;

    std::deque<ControlFault> m_controlFaults;
    std::deque<FrameFault> m_frameFaults;
    std::optional<uint64_t> m_unplugAfter;
    bool m_openFails = false;

    std::deque<UsbRequest> m_log;
    std::function<void(const UsbRequest&)> m_onRequest;
};

} // namespace zkr::emu
