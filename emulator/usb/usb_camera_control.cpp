// The emulated USB3 camera's control endpoint: register commands and their replies, the
// FPGA, NIOS and sensor registers, user sets, the FIFO reset and the serial channels.
#include <algorithm>
#include <cstring>

#include "usb_camera_internal.h"
#include "zkr/emu/usb_bus.h"
#include "zkr/emu/usb_camera.h"
#include "zkr/os/clock.h"

namespace zkr::emu {
namespace {

using detail::Entry;
using detail::IsWindowType;
using detail::kUserSetRegisters;

// Answers the host's control requests against the camera's registers and serial channels. Control
// checks the session, applies injected faults, then dispatches on the request code; each outcome
// goes through one closure that logs it. Register access takes two requests: 0x01 brings a 16-byte
// command that HandleCommandLocked carries out at once, leaving a reply in m_reply, and 0x81
// fetches that reply once. WriteRegisterLocked holds the side effects of writes, such as starting
// the stream that bulk reads then deliver.
constexpr uint32_t kSerialSendLimit = 512;

} // namespace

// Reads a logged request more loosely than HandleCommandLocked: only the marker bytes are checked.
// Bytes 3 and 4 are the address and 8 to 11 the value, both big-endian, so FF 21 with 00 00 27 10
// is a write of 10000 to 0xFF21.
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

uint32_t UsbCamera::ReadRegisterLocked(uint16_t address) const
{
    // Addresses outside the known blocks go through a window into the sensor's own registers:
    // 0x1034 reads sensor register 0x0034 on window types, as 0x8034 does on 0xC001. The uint16_t
    // cast wraps lower addresses round, so the index stays in range.
    const bool known = address >= 0xFF00 || (address >= 0x0B60 && address <= 0x0B6F);
    if (!known && IsWindowType(m_sensorType))
        return m_sensorRegisters[uint16_t(address - 0x1000)];
    if (!known && m_sensorType == 0xC001)
        return m_sensorRegisters[uint16_t(address - 0x8000)];
    const auto it = m_registers.find(address);
    return it == m_registers.end() ? 0 : it->second;
}

// The caller must have checked that a user set number is at most 2, as value indexes m_userSets
// directly. Cases that return store nothing in m_registers; the rest reach the common store and
// the wake-up at the end.
void UsbCamera::WriteRegisterLocked(uint16_t address, uint32_t value)
{
    const uint32_t triggerMode = m_registers[0xFF1D];
    switch (address) {
    case 0x0B60:
        m_streaming = (value & 1) != 0;
        // Due at once, so the first free-run frame starts as soon as a read asks for it.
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
            FactorySettingsLocked();  // a set never saved holds the factory values
        }
        break;
    case 0xFF0D:
        m_powerOnSet = value;
        break;
    case 0x1000:
        if (IsWindowType(m_sensorType)) {
            // The value packs a sensor write as address low byte, address high byte, data, 0x81:
            // 0x34125681 puts 0x56 in sensor register 0x1234. With another last byte nothing is
            // written.
            if ((value & 0xFF) == 0x81)
                m_sensorRegisters[uint16_t((value >> 24) | ((value >> 16) & 0xFF) << 8)] = uint8_t(value >> 8);
            return;
        }
        break;
    case 0x8000:
        if (m_sensorType == 0xC001) {
            // Here the packing differs: 0x00345612 puts 0x56 in sensor register 0x1234, and the
            // top byte is ignored.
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
    // A new command before the last reply was fetched counts as an interleave error, and the old
    // reply is lost.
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
        // The limits are applied here because WriteRegisterLocked does not check them. A max of 0
        // means the sensor size is unknown, and then no size limit applies.
        if (address == 0xFF0B || address == 0xFF0C || address == 0xFF0D)
            accept = accept && value <= 2;
        if (max.width && (address == 0xFF11 || address == 0x0B61))
            accept = accept && value >= 1 && value <= max.width;
        if (max.height && (address == 0xFF12 || address == 0x0B62))
            accept = accept && value >= 1 && value <= max.height;
        if (accept)
            WriteRegisterLocked(address, value);
        // Byte 8 tells the outcome, 0xA1 for done or 0xEE for refused; address and value are
        // echoed either way.
        reply = {0xA0, 0x00, p[3], p[4], 0x0D, 0x0A, 0x00, 0x00, uint8_t(accept ? 0xA1 : 0xEE),
                 p[8], p[9], p[10], p[11], 0x0D, 0x0A, 0x00};
    } else if (matches(kRead, {3, 4})) {
        // A refused read still gets a reply, with value 0 and zeros in place of the 0x55 0xAA
        // mark.
        const uint32_t value = refused ? 0 : ReadRegisterLocked(address);
        reply = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value),
                 uint8_t(refused ? 0 : 0x55), uint8_t(refused ? 0 : 0xAA), p[3], p[4], 0x1D, 0x1A, 0, 0, 0, 0, 0, 0};
    } else {
        return;  // not a command: nothing to answer, the reply request stalls
    }
    m_reply = reply;
    m_replyAddress = address;
}

// length is the buffer size on entry and the bytes moved on return, 0 on failure.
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
    // Faults can be aimed at a register: 0x01 carries the address in its data, 0x81 uses that of
    // the waiting reply, and -1 means no address.
    const int32_t address = request == 0x81 && m_reply ? m_replyAddress : request == 0x01 && asked >= 5 && data
                                                                              ? int32_t(data[3] << 8 | data[4]) : -1;
    ControlFault fault;
    if (TakeControlFaultLocked(ControlFault::Kind::Delay, request, address, &fault)) {
        // Sleeping without the lock lets other transfers and an unplug go on, hence the second
        // session check.
        lock.unlock();
        os::SleepMs(fault.value);
        lock.lock();
        if (!SessionValidLocked(session))
            return finish(false);
    }
    if (TakeControlFaultLocked(ControlFault::Kind::Fail, request, address, &fault))
        return finish(false);
    if (TakeControlFaultLocked(ControlFault::Kind::Unplug, request, address, &fault)) {
        finish(false);
        // UsbBus::Unplug locks the camera's mutex itself and then calls the watchers, so the lock
        // must be gone first.
        lock.unlock();
        UsbBus::Instance().Unplug(shared_from_this());
        return false;
    }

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
        // Cleared before the length is checked, so even a fetch that fails as too long uses the
        // reply up.
        m_reply.reset();
        if (TakeControlFaultLocked(ControlFault::Kind::ReplyLength, request, address, &fault))
            replyLength = std::min<uint32_t>(fault.value, 64);
        // fault.value picks the byte to invert: 4 turns the 0x55 of a read reply into 0xAA.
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
        // The baud rate is split over value and index: 0xC200 and 1 make 0x1C200, which is 115200.
        s.baud = uint32_t(value) | uint32_t(index) << 16;
        s.sent.insert(s.sent.end(), data, data + asked);
        return finish(true);
    }
    case 0x82:
    case 0x83: {
        if (type != 0x20 || !in || (asked && !data))
            return finish(false);
        Serial& s = m_serial[request - 0x82];
        // Hands over what has arrived, up to the asked length; nothing waiting is a success with
        // length 0.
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

} // namespace zkr::emu
