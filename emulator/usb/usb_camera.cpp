// The emulated USB3 camera: registers, control requests, serial channels, the frame stream on
// bulk-in, faults and the request log.
#include "zkr/emu/usb_camera.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "zkr/emu/usb_bus.h"
#include "zkr/os/clock.h"

namespace zkr::emu {
namespace {

constexpr uint32_t kLeaderBytes = 52;
constexpr uint32_t kTrailerBytes = 32;
constexpr size_t kLogLimit = 200000;   // oldest entries go first in long demo runs
constexpr uint32_t kSerialSendLimit = 512;

constexpr UsbProduct kProducts[] = {
    {"PX_K4100M", 0x4100, 0xC003, 0xC003},
    {"PX_K4100C", 0x4101, 0xC002, 0xC002},
    {"PX_K0310M", 0x0310, 0xC001, 0xC001},
    {"PX_K0860M", 0x0860, 0xC004, 0xC004},
    {"PX_K0860C", 0x0861, 0xC005, 0xC005},
    {"PX_K0860N", 0x0862, 0xC006, 0xC006},
    {"TRN-8600-45qsNIR", 0x8600, 0xC006, 0xC006},
};

// The NIOS registers a user set holds.
constexpr uint16_t kUserSetRegisters[] = {
    0xFF11, 0xFF12, 0xFF13, 0xFF14, 0xFF15, 0xFF16, 0xFF17, 0xFF1C, 0xFF1D, 0xFF1F, 0xFF21, 0xFF22, 0xFF23,
    0xFF3F, 0xFF40, 0xFF42, 0xFF43, 0xFF44, 0xFF45, 0xFF4A, 0xFF4B, 0xFF4C, 0xFF4D, 0xFF62, 0xFF65,
};

bool IsWindowType(uint32_t sensorType)
{
    return sensorType == 0xC002 || sensorType == 0xC003 || sensorType == 0xC007 || sensorType == 0xC008;
}

bool IsColour(uint32_t sensorType)
{
    return sensorType == 0xC002 || sensorType == 0xC005 || sensorType == 0xC006 || sensorType == 0xC008;
}

int32_t DefaultFrameRate(uint32_t sensorType)
{
    if (sensorType == 0xC001)
        return 60;
    if (IsWindowType(sensorType))
        return 8;
    return 30;
}

void PutLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void PutLe64(uint8_t* p, uint64_t v)
{
    PutLe32(p, uint32_t(v));
    PutLe32(p + 4, uint32_t(v >> 32));
}

std::optional<uint32_t> ParseNumber(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    size_t used = 0;
    unsigned long v = 0;
    try {
        v = std::stoul(text, &used, 0);
    } catch (...) {
        return std::nullopt;
    }
    if (used != text.size() || v > 0xFFFFFFFFul)
        return std::nullopt;
    return uint32_t(v);
}

UsbRequest Entry(UsbRequest::Kind kind, bool ok)
{
    UsbRequest r;
    r.kind = kind;
    r.ok = ok;
    return r;
}

uint32_t ModularInverse(uint32_t a, uint32_t modulus)
{
    for (uint32_t i = 1; i < modulus; ++i)
        if ((uint64_t(a) * i) % modulus == 1)
            return i;
    return 1;
}

} // namespace

std::span<const UsbProduct> UsbProducts() { return kProducts; }

const UsbProduct* FindUsbProduct(std::string_view text)
{
    for (const UsbProduct& p : kProducts)
        if (text == p.text)
            return &p;
    return nullptr;
}

SensorSize MaxSensorSize(uint32_t sensorType)
{
    switch (sensorType) {
    case 0xC001:
        return {1600, 1088};
    case 0xC002:
    case 0xC003:
    case 0xC007:
    case 0xC008:
        return {5472, 3648};
    case 0xC004:
    case 0xC005:
    case 0xC006:
        return {2592, 2056};
    default:
        return {0, 0};
    }
}

std::optional<UsbCameraConfig> UsbCameraConfigFromSpec(const CameraSpec& spec)
{
    if (spec.family != "usb")
        return std::nullopt;
    UsbCameraConfig config;
    config.serial = spec.serial;
    config.product = spec.model;
    for (const auto& [key, text] : spec.options) {
        if (key == "speed") {
            if (text == "3.0")
                config.speed = 3;
            else if (text == "2.0")
                config.speed = 2;
            else if (text == "1.1")
                config.speed = 1;
            else
                return std::nullopt;
            continue;
        }
        const std::optional<uint32_t> v = ParseNumber(text);
        if (!v)
            return std::nullopt;
        if (key == "pid" && *v <= 0xFFFF)
            config.productId = uint16_t(*v);
        else if (key == "release" && *v <= 0xFFFF)
            config.release = uint16_t(*v);
        else if (key == "devid")
            config.niosDeviceId = *v;
        else if (key == "fw")
            config.firmware = *v;
        else if (key == "fps" && *v <= 100000)
            config.frameRate = int32_t(*v);
        else if (key == "width")
            config.width = *v;
        else if (key == "height")
            config.height = *v;
        else if (key == "bits" && (*v == 8 || *v == 12))
            config.pixelBits = int32_t(*v);
        else
            return std::nullopt;
    }
    return config;
}

uint32_t PatternValue(uint32_t x, uint32_t y, uint64_t frame, uint32_t mask)
{
    const uint64_t period = uint64_t(mask) + 1;
    return uint32_t((x + 7ull * y + 13ull * (frame % period)) % period);
}

int64_t CheckPattern(const uint8_t* image, uint32_t width, uint32_t height, uint32_t bytesPerPixel,
                     uint32_t mask, uint32_t skipTail)
{
    if (!image || width == 0 || height == 0 || (bytesPerPixel != 1 && bytesPerPixel != 2))
        return -1;
    const uint32_t period = mask + 1;
    const auto pixel = [&](uint64_t i) -> uint32_t {
        return bytesPerPixel == 1 ? image[i] : uint32_t(image[2 * i]) | uint32_t(image[2 * i + 1]) << 8;
    };
    const uint32_t first = pixel(0);
    const uint64_t frame = (uint64_t(first) * ModularInverse(13 % period, period)) % period;
    const uint64_t checked = uint64_t(width) * height * bytesPerPixel - std::min<uint64_t>(skipTail, uint64_t(width) * height * bytesPerPixel);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint64_t i = uint64_t(y) * width + x;
            if ((i + 1) * bytesPerPixel > checked)
                return int64_t(frame);
            if (pixel(i) != PatternValue(x, y, frame, mask))
                return -1;
        }
    }
    return int64_t(frame);
}

std::optional<RegisterCommand> DecodeRegisterCommand(const UsbRequest& r)
{
    if (r.kind != UsbRequest::Kind::ControlOut || r.request != 0x01 || r.data.size() != 16)
        return std::nullopt;
    const uint8_t* p = r.data.data();
    RegisterCommand c;
    c.address = uint16_t(p[3] << 8 | p[4]);
    if (p[0] == 0xA0 && p[7] == 0xA1) {
        c.write = true;
        c.value = uint32_t(p[8]) << 24 | uint32_t(p[9]) << 16 | uint32_t(p[10]) << 8 | p[11];
        return c;
    }
    if (p[0] == 0xB0)
        return c;
    return std::nullopt;
}

// Precomputed pixels: row y of frame n is `width` pixels of `wide` from (7y + 13n) mod period,
// so a frame is filled by one memcpy per row.
struct UsbCamera::Pattern {
    uint32_t width = 0;
    uint32_t bytesPerPixel = 0;
    uint32_t mask = 0;
    std::vector<uint8_t> wide;

    const uint8_t* Row(uint32_t y, uint64_t frame) const
    {
        const uint64_t period = uint64_t(mask) + 1;
        return wide.data() + ((7ull * y + 13ull * (frame % period)) % period) * bytesPerPixel;
    }
};

struct UsbCamera::Frame {
    uint64_t number = 0;
    uint32_t width = 0, height = 0, bytesPerPixel = 0;
    uint32_t leaderWidth = 0, leaderHeight = 0;
    uint32_t pixelFormat = 0;
    uint32_t statusWord = 0;
    bool hasStatusWord = false;
    uint64_t timestampNs = 0;
    uint64_t imageBytes = 0;
    uint64_t total = 0;      // bytes the camera sends for this frame
    uint64_t offset = 0;     // bytes already sent
    bool corruptLeader = false, corruptTrailer = false;
    std::shared_ptr<const Pattern> pattern;

    void Copy(uint64_t from, uint8_t* dst, uint64_t n) const;
};

void UsbCamera::Frame::Copy(uint64_t from, uint8_t* dst, uint64_t n) const
{
    const uint64_t end = from + n;
    // Leader.
    if (from < kLeaderBytes) {
        uint8_t leader[kLeaderBytes] = {};
        memcpy(leader, "U3VL", 4);
        leader[6] = kLeaderBytes;
        PutLe64(leader + 8, number);
        leader[18] = 1;  // image payload
        PutLe64(leader + 20, timestampNs);
        PutLe32(leader + 28, pixelFormat);
        PutLe32(leader + 32, leaderWidth);
        PutLe32(leader + 36, leaderHeight);
        if (corruptLeader)
            leader[0] ^= 0xFF;
        const uint64_t stop = std::min<uint64_t>(end, kLeaderBytes);
        memcpy(dst, leader + from, stop - from);
        dst += stop - from;
        from = stop;
    }
    // Image rows.
    const uint64_t imageEnd = kLeaderBytes + imageBytes;
    if (from < end && from < imageEnd) {
        const uint64_t rowBytes = uint64_t(width) * bytesPerPixel;
        const uint64_t stop = std::min(end, imageEnd);
        uint64_t pos = from - kLeaderBytes;
        const uint64_t last = stop - kLeaderBytes;
        while (pos < last) {
            const uint64_t y = pos / rowBytes;
            const uint64_t col = pos % rowBytes;
            const uint64_t chunk = std::min(rowBytes - col, last - pos);
            memcpy(dst, pattern->Row(uint32_t(y), number) + col, chunk);
            dst += chunk;
            pos += chunk;
        }
        if (hasStatusWord && imageBytes >= 4) {
            uint8_t word[4];
            PutLe32(word, statusWord);
            for (uint64_t i = 0; i < 4; ++i) {
                const uint64_t at = kLeaderBytes + imageBytes - 4 + i;
                if (at >= from && at < stop)
                    *(dst - (stop - at)) = word[i];
            }
        }
        from = stop;
    }
    // Trailer.
    const uint64_t trailerEnd = imageEnd + kTrailerBytes;
    if (from < end && from < trailerEnd) {
        uint8_t trailer[kTrailerBytes] = {};
        memcpy(trailer, "U3VT", 4);
        trailer[6] = kTrailerBytes;
        PutLe64(trailer + 8, number);
        PutLe64(trailer + 20, imageBytes);
        PutLe32(trailer + 28, leaderHeight);
        if (corruptTrailer)
            trailer[0] ^= 0xFF;
        const uint64_t stop = std::min(end, trailerEnd);
        memcpy(dst, trailer + (from - imageEnd), stop - from);
        dst += stop - from;
        from = stop;
    }
    // Bytes past the trailer (an overlong frame).
    if (from < end)
        memset(dst, 0, end - from);
}

UsbCamera::UsbCamera(UsbCameraConfig config)
    : m_config(std::move(config)),
      m_productId(m_config.productId ? m_config.productId
                  : FindUsbProduct(m_config.product) ? FindUsbProduct(m_config.product)->productId : 0),
      m_sensorType(m_config.sensorType ? m_config.sensorType
                   : FindUsbProduct(m_config.product) ? FindUsbProduct(m_config.product)->sensorType : 0),
      m_sensorRegisters(0x10000, 0)
{
    std::lock_guard lock(m_mutex);
    PowerOnLocked();
}

UsbCamera::~UsbCamera() = default;

void UsbCamera::PowerOnLocked()
{
    const SensorSize max = MaxSensorSize(m_sensorType);
    const uint32_t width = m_config.width ? std::min(m_config.width, max.width ? max.width : m_config.width) : max.width;
    const uint32_t height = m_config.height ? std::min(m_config.height, max.height ? max.height : m_config.height) : max.height;
    m_registers.clear();
    std::fill(m_sensorRegisters.begin(), m_sensorRegisters.end(), 0);
    const UsbProduct* product = FindUsbProduct(m_config.product);
    m_registers[0xFF00] = m_config.niosDeviceId ? m_config.niosDeviceId : product ? product->niosDeviceId : m_sensorType;
    m_registers[0xFF01] = m_config.firmware;
    for (uint16_t a : kUserSetRegisters)
        m_registers[a] = 0;
    m_registers[0xFF11] = width;
    m_registers[0xFF12] = height;
    m_registers[0xFF1F] = uint32_t(m_config.frameRate >= 0 ? m_config.frameRate : DefaultFrameRate(m_sensorType));
    m_registers[0xFF21] = 10000;  // 10 ms exposure
    m_registers[0xFF23] = 100;
    m_registers[0xFF62] = m_config.pixelBits == 8 ? 0 : 1;
    m_registers[0xFF0D] = m_powerOnSet;
    if (m_powerOnSet < 3 && m_userSetSaved[m_powerOnSet])
        for (const auto& [a, v] : m_userSets[m_powerOnSet])
            m_registers[a] = v;
    m_registers[0x0B60] = 0;
    m_registers[0x0B61] = m_registers[0xFF11];
    m_registers[0x0B62] = m_registers[0xFF12];
    m_registers[0x0B69] = 0;
    m_streaming = false;
    m_stalled = false;
    m_triggers = 0;
    m_frame.reset();
    m_reply.reset();
    for (Serial& s : m_serial)
        s.arrived.clear();
}

bool UsbCamera::Plugged() const
{
    std::lock_guard lock(m_mutex);
    return m_plugged;
}

uint64_t UsbCamera::Token() const
{
    std::lock_guard lock(m_mutex);
    return m_token;
}

void UsbCamera::PlugLocked(uint64_t token)
{
    PowerOnLocked();
    m_plugged = true;
    m_token = token;
    LogLocked(Entry(UsbRequest::Kind::Plug, true));
}

void UsbCamera::UnplugLocked()
{
    if (!m_plugged)
        return;
    m_plugged = false;
    m_streaming = false;
    m_frame.reset();
    m_reply.reset();
    for (auto& [id, open] : m_sessions)
        open = false;
    LogLocked(Entry(UsbRequest::Kind::Unplug, true));
    m_wake.notify_all();
}

uint32_t UsbCamera::Register(uint16_t address) const
{
    std::lock_guard lock(m_mutex);
    return ReadRegisterLocked(address);
}

void UsbCamera::SetRegister(uint16_t address, uint32_t value)
{
    std::lock_guard lock(m_mutex);
    m_registers[address] = value;
    m_wake.notify_all();
}

uint8_t UsbCamera::SensorRegister(uint16_t address) const
{
    std::lock_guard lock(m_mutex);
    return m_sensorRegisters[address];
}

void UsbCamera::SetSensorRegister(uint16_t address, uint8_t value)
{
    std::lock_guard lock(m_mutex);
    m_sensorRegisters[address] = value;
}

std::vector<uint8_t> UsbCamera::SerialSent(int port) const
{
    std::lock_guard lock(m_mutex);
    return port == 0 || port == 1 ? m_serial[port].sent : std::vector<uint8_t>{};
}

uint32_t UsbCamera::SerialBaud(int port) const
{
    std::lock_guard lock(m_mutex);
    return port == 0 || port == 1 ? m_serial[port].baud : 0;
}

void UsbCamera::SerialArrive(int port, std::span<const uint8_t> bytes)
{
    std::lock_guard lock(m_mutex);
    if (port == 0 || port == 1)
        m_serial[port].arrived.insert(m_serial[port].arrived.end(), bytes.begin(), bytes.end());
}

void UsbCamera::PulseTriggerLine()
{
    std::lock_guard lock(m_mutex);
    if (m_registers[0xFF1D] >= 2) {
        ++m_triggers;
        m_wake.notify_all();
    }
}

uint64_t UsbCamera::FramesSent() const
{
    std::lock_guard lock(m_mutex);
    return m_framesSent;
}

bool UsbCamera::Streaming() const
{
    std::lock_guard lock(m_mutex);
    return m_streaming;
}

void UsbCamera::InjectControlFault(const ControlFault& fault)
{
    std::lock_guard lock(m_mutex);
    m_controlFaults.push_back(fault);
}

void UsbCamera::InjectFrameFault(const FrameFault& fault)
{
    std::lock_guard lock(m_mutex);
    m_frameFaults.push_back(fault);
}

void UsbCamera::UnplugAfterBulkBytes(uint64_t k)
{
    std::lock_guard lock(m_mutex);
    m_unplugAfter = k;
}

void UsbCamera::SetOpenFails(bool fails)
{
    std::lock_guard lock(m_mutex);
    m_openFails = fails;
}

void UsbCamera::ClearFaults()
{
    std::lock_guard lock(m_mutex);
    m_controlFaults.clear();
    m_frameFaults.clear();
    m_unplugAfter.reset();
    m_openFails = false;
    m_stalled = false;
}

std::vector<UsbRequest> UsbCamera::Requests() const
{
    std::lock_guard lock(m_mutex);
    return {m_log.begin(), m_log.end()};
}

void UsbCamera::ClearRequests()
{
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

std::vector<RegisterCommand> UsbCamera::RegisterCommands() const
{
    std::vector<RegisterCommand> commands;
    for (const UsbRequest& r : Requests())
        if (const auto c = DecodeRegisterCommand(r))
            commands.push_back(*c);
    return commands;
}

uint64_t UsbCamera::InterleaveErrors() const
{
    std::lock_guard lock(m_mutex);
    return m_interleaveErrors;
}

uint64_t UsbCamera::StaleSessionUses() const
{
    std::lock_guard lock(m_mutex);
    return m_staleUses;
}

uint32_t UsbCamera::PendingBulkReads() const
{
    std::lock_guard lock(m_mutex);
    return m_pendingReads;
}

uint32_t UsbCamera::OpenSessions() const
{
    std::lock_guard lock(m_mutex);
    return uint32_t(std::count_if(m_sessions.begin(), m_sessions.end(), [](const auto& s) { return s.second; }));
}

void UsbCamera::LogLocked(UsbRequest request)
{
    request.timeUs = os::NowUs();
    if (m_log.size() >= kLogLimit)
        m_log.pop_front();
    m_log.push_back(std::move(request));
    if (m_onRequest)
        m_onRequest(m_log.back());
}

void UsbCamera::OnRequest(std::function<void(const UsbRequest&)> hook)
{
    std::lock_guard lock(m_mutex);
    m_onRequest = std::move(hook);
}

std::optional<uint64_t> UsbCamera::OpenSession()
{
    std::lock_guard lock(m_mutex);
    const bool ok = m_plugged && !m_openFails;
    LogLocked(Entry(UsbRequest::Kind::Open, ok));
    if (!ok)
        return std::nullopt;
    const uint64_t id = m_nextSession++;
    m_sessions[id] = true;
    return id;
}

void UsbCamera::CloseSession(uint64_t session)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_sessions.find(session);
    if (it == m_sessions.end())
        return;
    m_sessions.erase(it);
    LogLocked(Entry(UsbRequest::Kind::Close, true));
}

bool UsbCamera::SessionValidLocked(uint64_t session)
{
    const auto it = m_sessions.find(session);
    if (it == m_sessions.end()) {
        ++m_staleUses;  // a closed session must never be used
        return false;
    }
    return it->second && m_plugged;
}

bool UsbCamera::TakeControlFaultLocked(ControlFault::Kind kind, uint8_t request, int32_t address, ControlFault* out)
{
    for (auto it = m_controlFaults.begin(); it != m_controlFaults.end(); ++it) {
        if (it->kind != kind || (it->request >= 0 && it->request != request) ||
            (it->address >= 0 && it->address != address))
            continue;
        *out = *it;
        if (--it->count == 0)
            m_controlFaults.erase(it);
        return true;
    }
    return false;
}

uint32_t UsbCamera::ReadRegisterLocked(uint16_t address) const
{
    const bool known = address >= 0xFF00 || (address >= 0x0B60 && address <= 0x0B6F);
    if (!known && IsWindowType(m_sensorType))
        return m_sensorRegisters[uint16_t(address - 0x1000)];
    if (!known && m_sensorType == 0xC001)
        return m_sensorRegisters[uint16_t(address - 0x8000)];
    const auto it = m_registers.find(address);
    return it == m_registers.end() ? 0 : it->second;
}

void UsbCamera::WriteRegisterLocked(uint16_t address, uint32_t value)
{
    const uint32_t triggerMode = m_registers[0xFF1D];
    switch (address) {
    case 0x0B60:
        m_streaming = (value & 1) != 0;
        if (m_streaming)
            m_nextDueUs = os::NowUs();
        break;
    case 0x0B69:
    case 0xFF41:
        if (value == 1 && triggerMode == 1)
            ++m_triggers;
        break;
    case 0xFF00:
    case 0xFF01:
        return;  // identity is read-only
    case 0xFF0B:
        for (uint16_t a : kUserSetRegisters)
            m_userSets[value][a] = m_registers[a];
        m_userSetSaved[value] = true;
        break;
    case 0xFF0C:
        if (m_userSetSaved[value]) {
            for (const auto& [a, v] : m_userSets[value])
                m_registers[a] = v;
        } else {
            const uint32_t keep = m_powerOnSet;
            m_powerOnSet = 3;  // factory values
            PowerOnLocked();
            m_powerOnSet = keep;
            m_registers[0xFF0D] = keep;
        }
        break;
    case 0xFF0D:
        m_powerOnSet = value;
        break;
    case 0x1000:
        if (IsWindowType(m_sensorType)) {
            if ((value & 0xFF) == 0x81)
                m_sensorRegisters[uint16_t((value >> 24) | ((value >> 16) & 0xFF) << 8)] = uint8_t(value >> 8);
            return;
        }
        break;
    case 0x8000:
        if (m_sensorType == 0xC001) {
            m_sensorRegisters[uint16_t(((value >> 16) & 0xFF) | (value & 0xFF) << 8)] = uint8_t(value >> 8);
            return;
        }
        break;
    default:
        break;
    }
    m_registers[address] = value;
    m_wake.notify_all();
}

void UsbCamera::HandleCommandLocked(const uint8_t* p)
{
    if (m_reply)
        ++m_interleaveErrors;
    m_reply.reset();
    const uint16_t address = uint16_t(p[3] << 8 | p[4]);
    static constexpr uint8_t kWrite[16] = {0xA0, 0, 0, 0, 0, 0x0D, 0x0A, 0xA1, 0, 0, 0, 0, 0x0D, 0x0A, 0, 0};
    static constexpr uint8_t kRead[16] = {0xB0, 0, 0, 0, 0, 0x1D, 0x1A, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const auto matches = [p](const uint8_t* form, std::initializer_list<int> free) {
        for (int i = 0; i < 16; ++i)
            if (std::find(free.begin(), free.end(), i) == free.end() && p[i] != form[i])
                return false;
        return true;
    };
    ControlFault refuse;
    const bool refused = TakeControlFaultLocked(ControlFault::Kind::Refuse, 0x01, address, &refuse);
    std::array<uint8_t, 16> reply{};
    if (matches(kWrite, {3, 4, 8, 9, 10, 11})) {
        const uint32_t value = uint32_t(p[8]) << 24 | uint32_t(p[9]) << 16 | uint32_t(p[10]) << 8 | p[11];
        const SensorSize max = MaxSensorSize(m_sensorType);
        bool accept = !refused;
        if (address == 0xFF0B || address == 0xFF0C || address == 0xFF0D)
            accept = accept && value <= 2;
        if (max.width && (address == 0xFF11 || address == 0x0B61))
            accept = accept && value >= 1 && value <= max.width;
        if (max.height && (address == 0xFF12 || address == 0x0B62))
            accept = accept && value >= 1 && value <= max.height;
        if (accept)
            WriteRegisterLocked(address, value);
        reply = {0xA0, 0x00, p[3], p[4], 0x0D, 0x0A, 0x00, 0x00, uint8_t(accept ? 0xA1 : 0xEE),
                 p[8], p[9], p[10], p[11], 0x0D, 0x0A, 0x00};
    } else if (matches(kRead, {3, 4})) {
        const uint32_t value = refused ? 0 : ReadRegisterLocked(address);
        reply = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value),
                 uint8_t(refused ? 0 : 0x55), uint8_t(refused ? 0 : 0xAA), p[3], p[4], 0x1D, 0x1A, 0, 0, 0, 0, 0, 0};
    } else {
        return;  // not a command: nothing to answer, the reply request stalls
    }
    m_reply = reply;
    m_replyAddress = address;
}

bool UsbCamera::Control(uint64_t session, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                        uint8_t* data, uint32_t& length)
{
    std::unique_lock lock(m_mutex);
    const uint32_t asked = length;
    const bool in = (requestType & 0x80) != 0;
    UsbRequest entry = Entry(in ? UsbRequest::Kind::ControlIn : UsbRequest::Kind::ControlOut, false);
    entry.requestType = requestType;
    entry.request = request;
    entry.value = value;
    entry.index = index;
    entry.length = asked;
    if (!in && data && asked)
        entry.data.assign(data, data + asked);
    const auto finish = [&](bool ok) {
        entry.ok = ok;
        entry.done = ok ? length : 0;
        if (in && ok && data)
            entry.data.assign(data, data + length);
        if (!ok)
            length = 0;
        LogLocked(std::move(entry));
        return ok;
    };
    if (!SessionValidLocked(session))
        return finish(false);
    const int32_t address = request == 0x81 && m_reply ? m_replyAddress : request == 0x01 && asked >= 5 && data
                                                                              ? int32_t(data[3] << 8 | data[4]) : -1;
    ControlFault fault;
    if (TakeControlFaultLocked(ControlFault::Kind::Delay, request, address, &fault)) {
        lock.unlock();
        os::SleepMs(fault.value);
        lock.lock();
        if (!SessionValidLocked(session))
            return finish(false);
    }
    if (TakeControlFaultLocked(ControlFault::Kind::Fail, request, address, &fault))
        return finish(false);

    const uint8_t type = requestType & 0x60;
    if ((requestType & 0x1F) != 0)
        return finish(false);
    switch (request) {
    case 0x57:
        if (type != 0x40 || in || asked != 0 || value || index)
            return finish(false);
        m_frame.reset();  // the FIFO drops what it still holds of a frame
        return finish(true);
    case 0x01:
        if (type != 0x20 || in || asked != 16 || value || index || !data)
            return finish(false);
        HandleCommandLocked(data);
        return finish(true);
    case 0x81: {
        if (type != 0x20 || !in || value || index || !data || !m_reply)
            return finish(false);
        std::array<uint8_t, 64> reply{};
        std::copy(m_reply->begin(), m_reply->end(), reply.begin());
        uint32_t replyLength = 16;
        m_reply.reset();
        if (TakeControlFaultLocked(ControlFault::Kind::ReplyLength, request, address, &fault))
            replyLength = std::min<uint32_t>(fault.value, 64);
        if (TakeControlFaultLocked(ControlFault::Kind::BadMagic, request, address, &fault) && fault.value < 64)
            reply[fault.value] = uint8_t(~reply[fault.value]);
        if (replyLength > asked)
            return finish(false);  // babble: more than the host asked for
        memcpy(data, reply.data(), replyLength);
        length = replyLength;
        return finish(true);
    }
    case 0x02:
    case 0x03: {
        if (type != 0x20 || in || asked > kSerialSendLimit || (asked && !data))
            return finish(false);
        Serial& s = m_serial[request - 0x02];
        s.baud = uint32_t(value) | uint32_t(index) << 16;
        s.sent.insert(s.sent.end(), data, data + asked);
        return finish(true);
    }
    case 0x82:
    case 0x83: {
        if (type != 0x20 || !in || (asked && !data))
            return finish(false);
        Serial& s = m_serial[request - 0x82];
        const uint32_t n = uint32_t(std::min<size_t>(asked, s.arrived.size()));
        std::copy_n(s.arrived.begin(), n, data);
        s.arrived.erase(s.arrived.begin(), s.arrived.begin() + n);
        length = n;
        return finish(true);
    }
    default:
        return finish(false);
    }
}

bool UsbCamera::FreeRun() const
{
    const auto it = m_registers.find(0xFF1D);
    return it == m_registers.end() || it->second == 0;
}

uint32_t UsbCamera::BytesPerPixelLocked() const
{
    if (m_sensorType == 0xC001 || m_sensorType == 0xC002 || m_sensorType == 0xC003)
        return 2;
    return ReadRegisterLocked(0xFF62) == 0 ? 1 : 2;
}

uint32_t UsbCamera::PixelMaskLocked() const
{
    if (BytesPerPixelLocked() == 1)
        return 0xFF;
    if (m_sensorType == 0xC003 && m_config.firmware >= 0x110A)
        return 0xFFFF;
    return 0x0FFF;
}

uint32_t UsbCamera::PixelFormatLocked() const
{
    const uint32_t mask = PixelMaskLocked();
    const bool colour = IsColour(m_sensorType);
    if (mask == 0xFF)
        return colour ? 0x01080009 : 0x01080001;
    if (mask == 0xFFFF)
        return 0x01100007;
    return colour ? 0x01100011 : 0x01100005;
}

std::shared_ptr<const UsbCamera::Pattern> UsbCamera::PatternFor(uint32_t width, uint32_t bytesPerPixel, uint32_t mask)
{
    if (m_pattern && m_pattern->width == width && m_pattern->bytesPerPixel == bytesPerPixel && m_pattern->mask == mask)
        return m_pattern;
    auto pattern = std::make_shared<Pattern>();
    pattern->width = width;
    pattern->bytesPerPixel = bytesPerPixel;
    pattern->mask = mask;
    const uint64_t count = uint64_t(width) + mask + 1;
    pattern->wide.resize(count * bytesPerPixel);
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t v = uint32_t(i) & mask;
        if (bytesPerPixel == 1) {
            pattern->wide[i] = uint8_t(v);
        } else {
            pattern->wide[2 * i] = uint8_t(v);
            pattern->wide[2 * i + 1] = uint8_t(v >> 8);
        }
    }
    m_pattern = pattern;
    return m_pattern;
}

// Starts the next frame when one is due, or says what the camera waits for.
UsbCamera::Start UsbCamera::StartFrameLocked()
{
    if (!m_streaming || m_stalled)
        return Start::WaitEvent;
    const uint64_t now = os::NowUs();
    if (now < m_delayUntilUs)
        return Start::WaitTime;
    for (auto it = m_frameFaults.begin(); it != m_frameFaults.end(); ++it) {
        if (it->kind != FrameFault::Kind::Delay)
            continue;
        m_delayUntilUs = now + uint64_t(it->value) * 1000;
        if (--it->count == 0)
            m_frameFaults.erase(it);
        return Start::WaitTime;
    }
    if (FreeRun()) {
        if (now < m_nextDueUs)
            return Start::WaitTime;
        const uint32_t fps = ReadRegisterLocked(0xFF1F);
        const uint64_t period = fps ? 1000000ull / fps : 0;
        m_nextDueUs = std::max(m_nextDueUs + period, now);
    } else {
        if (m_triggers == 0)
            return Start::WaitEvent;
        --m_triggers;
    }

    auto frame = std::make_unique<Frame>();
    frame->number = ++m_frameNumber;
    const SensorSize max = MaxSensorSize(m_sensorType);
    frame->width = std::max<uint32_t>(1, ReadRegisterLocked(0x0B61));
    frame->height = std::max<uint32_t>(1, ReadRegisterLocked(0x0B62));
    if (max.width) {
        frame->width = std::min(frame->width, max.width);
        frame->height = std::min(frame->height, max.height);
    }
    frame->bytesPerPixel = BytesPerPixelLocked();
    frame->leaderWidth = frame->width;
    frame->leaderHeight = frame->height;
    frame->pixelFormat = PixelFormatLocked();
    frame->timestampNs = now * 1000;
    frame->imageBytes = uint64_t(frame->width) * frame->height * frame->bytesPerPixel;
    frame->total = kLeaderBytes + frame->imageBytes + kTrailerBytes;
    frame->hasStatusWord = m_sensorType == 0xC001;
    frame->statusWord = 0xAA55AA55;
    frame->pattern = PatternFor(frame->width, frame->bytesPerPixel, PixelMaskLocked());

    bool drop = false;
    for (auto it = m_frameFaults.begin(); it != m_frameFaults.end();) {
        switch (it->kind) {
        case FrameFault::Kind::CorruptLeader: frame->corruptLeader = true; break;
        case FrameFault::Kind::CorruptTrailer: frame->corruptTrailer = true; break;
        case FrameFault::Kind::Truncate: frame->total -= std::min<uint64_t>(it->value, frame->total - 1); break;
        case FrameFault::Kind::Extend: frame->total += it->value; break;
        case FrameFault::Kind::WrongWidth: frame->leaderWidth += it->value; break;
        case FrameFault::Kind::WrongHeight: frame->leaderHeight += it->value; break;
        case FrameFault::Kind::Stall: m_stalled = true; break;
        case FrameFault::Kind::Drop: drop = true; break;
        case FrameFault::Kind::Delay: break;
        }
        if (--it->count == 0)
            it = m_frameFaults.erase(it);
        else
            ++it;
    }
    if (m_stalled) {
        // The endpoint halts before the frame: it is sent after the pipe reset.
        --m_frameNumber;
        if (!FreeRun())
            ++m_triggers;
        return Start::WaitEvent;
    }
    if (drop)
        return Start::Retry;
    m_frame = std::move(frame);
    return Start::Started;
}

bool UsbCamera::BulkIn(uint64_t session, uint8_t* data, uint32_t length, uint32_t& received, uint32_t timeoutMs,
                       const std::atomic<uint64_t>& abortGeneration, uint64_t startGeneration)
{
    using RealClock = std::chrono::steady_clock;
    const auto deadline = RealClock::now() + std::chrono::milliseconds(timeoutMs);
    received = 0;
    std::unique_lock lock(m_mutex);
    UsbRequest entry = Entry(UsbRequest::Kind::BulkIn, false);
    entry.requestType = 0x80;
    entry.length = length;
    const auto finish = [&](bool ok) {
        --m_pendingReads;
        entry.ok = ok;
        entry.done = received;
        LogLocked(std::move(entry));
        return ok;
    };
    ++m_pendingReads;
    if (!SessionValidLocked(session))
        return finish(false);
    for (;;) {
        if (abortGeneration.load() != startGeneration || !SessionValidLocked(session) || m_stalled)
            return finish(false);
        if (m_frame) {
            uint64_t n = std::min<uint64_t>(length - received, m_frame->total - m_frame->offset);
            bool unplug = false;
            if (m_unplugAfter) {
                if (n >= *m_unplugAfter) {
                    n = *m_unplugAfter;
                    unplug = true;
                    m_unplugAfter.reset();
                } else {
                    *m_unplugAfter -= n;
                }
            }
            // Reserve the bytes, then copy without the lock so control traffic goes on.
            const uint64_t from = m_frame->offset;
            m_frame->offset += n;
            const bool frameDone = m_frame->offset == m_frame->total;
            std::shared_ptr<const Frame> frame = std::move(m_frame);
            if (!frameDone && !unplug)
                m_frame = std::make_unique<Frame>(*frame);
            else if (frameDone)
                ++m_framesSent;
            lock.unlock();
            frame->Copy(from, data + received, n);
            received += uint32_t(n);
            if (unplug) {
                UsbBus::Instance().Unplug(shared_from_this());
                lock.lock();
                return finish(false);
            }
            lock.lock();
            if (frameDone || received == length)
                return finish(true);
            continue;
        }
        switch (StartFrameLocked()) {
        case Start::Started:
        case Start::Retry:
            continue;
        case Start::WaitTime:
            // Pacing runs on the process clock, in short steps so an abort is seen at once.
            lock.unlock();
            os::SleepMs(1);
            lock.lock();
            break;
        case Start::WaitEvent:
            m_wake.wait_until(lock, std::min(deadline, RealClock::now() + std::chrono::milliseconds(5)));
            break;
        }
        if (RealClock::now() >= deadline)
            return finish(false);
    }
}

void UsbCamera::Abort(uint64_t session)
{
    std::lock_guard lock(m_mutex);
    if (m_sessions.count(session))
        LogLocked(Entry(UsbRequest::Kind::Abort, true));
    m_wake.notify_all();
}

bool UsbCamera::ResetPipe(uint64_t session)
{
    std::lock_guard lock(m_mutex);
    const bool ok = SessionValidLocked(session);
    if (ok)
        m_stalled = false;
    LogLocked(Entry(UsbRequest::Kind::PipeReset, ok));
    m_wake.notify_all();
    return ok;
}

} // namespace zkr::emu
