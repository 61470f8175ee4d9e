// The emulated USB3 camera: power-on state, attachment, sessions, the test interface, faults
// and the request log.
#include "zkr/emu/usb_camera.h"

#include <algorithm>

#include "usb_camera_internal.h"
#include "zkr/os/clock.h"

namespace zkr::emu {
namespace {

using detail::Entry;
using detail::kUserSetRegisters;

// Holds the camera's lasting state and the hooks with which a test drives it: registers, sessions,
// queued faults and the request log, all guarded by m_mutex. Methods ending in Locked expect the
// caller to hold that mutex; the test interface takes it itself. PlugLocked rebuilds the power-on
// state, OpenSession then hands out an id, and SessionValidLocked checks that id on later
// transfers until an unplug or CloseSession ends it. Changes that a waiting bulk read must see,
// such as an unplug or SetRegister, signal m_wake.
constexpr size_t kLogLimit = 200000;  // oldest entries go first in long demo runs

using detail::IsWindowType;

// The frame rate at power-on.
int32_t DefaultFrameRate(uint32_t sensorType)
{
    if (sensorType == 0xC001)
        return 60;
    if (IsWindowType(sensorType))
        return 8;
    return 30;
}

uint16_t ProductIdOf(const UsbCameraConfig& config)
{
    const UsbProduct* product = FindUsbProduct(config.product);
    return config.productId ? config.productId : product ? product->productId : 0;
}

// The sensor inside: the product's, except that a NIOS device id of 0xC007 or 0xC008 marks the
// later variant of the two large-sensor models.
uint32_t SensorTypeOf(const UsbCameraConfig& config)
{
    if (config.sensorType)
        return config.sensorType;
    const UsbProduct* product = FindUsbProduct(config.product);
    if (!product)
        return 0;
    if (product->sensorType == 0xC003 && config.niosDeviceId == 0xC007)
        return 0xC007;
    if (product->sensorType == 0xC002 && config.niosDeviceId == 0xC008)
        return 0xC008;
    return product->sensorType;
}

} // namespace

// m_productId and m_sensorType are computed from m_config, since the parameter has been moved
// from, so m_config must stay declared before them. The 0x10000 sensor bytes cover every uint16_t
// address, which is why the accessors need no range check.
UsbCamera::UsbCamera(UsbCameraConfig config)
    : m_config(std::move(config)),
      m_productId(ProductIdOf(m_config)),
      m_sensorType(SensorTypeOf(m_config)),
      m_sensorRegisters(0x10000, 0)
{
    std::lock_guard lock(m_mutex);
    m_openFails = m_config.openFails;
    PowerOnLocked();
}

// Defined here because Frame is complete only through usb_camera_internal.h, and deleting a
// unique_ptr member needs the full type.
UsbCamera::~UsbCamera() = default;

// Zeroes the registers a user set holds, then fills in the defaults, so trigger mode 0xFF1D
// returns to 0, free run. It also runs when a never-saved user set is loaded, so it must leave
// other registers alone.
void UsbCamera::FactorySettingsLocked()
{
    const SensorSize max = MaxSensorSize(m_sensorType);
    // No requested size means the full sensor, and a request is capped at it: 5000 asked of a
    // 4096-wide sensor gives 4096. When the sensor size is unknown (0) the request is taken as it
    // is.
    const auto region = [](uint32_t asked, uint32_t full) { return asked ? (full ? std::min(asked, full) : asked) : full; };
    for (uint16_t a : kUserSetRegisters)
        m_registers[a] = 0;
    m_registers[0xFF11] = region(m_config.width, max.width);
    m_registers[0xFF12] = region(m_config.height, max.height);
    m_registers[0xFF1F] = uint32_t(m_config.frameRate >= 0 ? m_config.frameRate : DefaultFrameRate(m_sensorType));
    m_registers[0xFF21] = 10000;  // 10 ms exposure
    m_registers[0xFF23] = 100;
    m_registers[0xFF62] = m_config.pixelBits == 8 ? 0 : 1;
}

// Order matters: factory values first, then the saved power-on set over them, and last 0x0B61 and
// 0x0B62 copied from the resulting 0xFF11 and 0xFF12. Sessions, queued faults and the log are left
// as they are.
void UsbCamera::PowerOnLocked()
{
    m_registers.clear();
    std::fill(m_sensorRegisters.begin(), m_sensorRegisters.end(), 0);
    const UsbProduct* product = FindUsbProduct(m_config.product);
    m_registers[0xFF00] = m_config.niosDeviceId ? m_config.niosDeviceId : product ? product->niosDeviceId : m_sensorType;
    m_registers[0xFF01] = m_config.firmware;
    FactorySettingsLocked();
    // The user sets and the power-on choice survive a power cycle.
    m_registers[0xFF0D] = m_powerOnSet;
    if (m_powerOnSet < m_userSets.size() && m_userSetSaved[m_powerOnSet])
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
    m_frameNumber = 0;  // block ids start again with the power
    m_plugged = true;
    m_token = token;
    LogLocked(Entry(UsbRequest::Kind::Plug, true));
}

void UsbCamera::Attach(uint64_t token)
{
    std::lock_guard lock(m_mutex);
    if (!m_plugged)
        PlugLocked(token);
}

// Returns the token of the attachment just ended, or 0 if the camera was not plugged. Unlike the
// bus's Unplug, this sends no device-change notice.
uint64_t UsbCamera::Detach()
{
    std::lock_guard lock(m_mutex);
    if (!m_plugged)
        return 0;
    const uint64_t token = m_token;
    UnplugLocked();
    return token;
}

bool UsbCamera::BulkStalled() const
{
    std::lock_guard lock(m_mutex);
    return m_stalled;
}

void UsbCamera::UnplugLocked()
{
    if (!m_plugged)
        return;
    m_plugged = false;
    m_streaming = false;
    m_frame.reset();
    m_reply.reset();
    // The entries stay, marked dead even after a new plug-in, so a late transfer on them simply
    // fails; it counts as stale only once CloseSession has removed the entry.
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

// Stores the raw value without the side effects of WriteRegisterLocked: setting 0x0B60 here does
// not start streaming, and 0xFF00 can be changed.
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
    // Modes 2 and up listen to the line; mode 1 takes its triggers from register writes and mode 0
    // runs free. Pulses add up, so three pulses leave three frames to send.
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

// The budget runs across reads: with k = 100, a read of 60 bytes leaves 40, and a second read of
// 60 gets those 40 before BulkIn unplugs the camera.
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

// Also lifts a halt already in force and an openFails that came from the config. A frame delay
// already begun still runs out.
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
    // Stamped when logged, so for a transfer this is its end, not its start.
    request.timeUs = os::NowUs();
    if (m_log.size() >= kLogLimit)
        m_log.pop_front();
    m_log.push_back(std::move(request));
    // The hook runs with m_mutex held and sees the entry inside m_log; it must copy what it keeps
    // and not call methods that lock the camera.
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
    // Closing twice, or closing an unknown id, does nothing and is not logged.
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
        // A negative request or address in the fault matches anything. An address of -1 from the
        // caller means none is known, so only faults without an address filter match.
        if (it->kind != kind || (it->request >= 0 && it->request != request) ||
            (it->address >= 0 && it->address != address))
            continue;
        *out = *it;
        // A count of 2 strikes two matching requests; the fault is copied out first because the
        // last strike erases it.
        if (--it->count == 0)
            m_controlFaults.erase(it);
        return true;
    }
    return false;
}

} // namespace zkr::emu
