// The USB3 camera's register protocol: register write and read commands over the control
// endpoint, the FIFO reset, the stream restart, the bulk read of image data, the register
// operations of the plug-in contract, and the device plumbing they run on.
#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CZKRUSB_Camera.h"
#include "ZKR_Log4z.h"
#include "zkr/os/clock.h"

namespace zkr::usbcam {
namespace {

using zkr::usb::ControlSetup;
using zkr::usb::RequestType;

// A register access is a kRegisterCommand out followed by a kRegisterReply in; the FIFO reset is a
// lone vendor request without data.
constexpr ControlSetup kFifoReset{RequestType::Vendor, 0x57, 0, 0};
constexpr ControlSetup kRegisterCommand{RequestType::Class, 0x01, 0, 0};
constexpr ControlSetup kRegisterReply{RequestType::Class, 0x81, 0, 0};
constexpr uint32_t kPacketBytes = 16;
constexpr uint32_t kReadReplyAsk = 64;

// " xx " per byte, as the log lines show packets.
std::string HexDump(const uint8_t* bytes, uint32_t count)
{
    std::string text;
    text.reserve(count * 4);
    // Four characters and the terminator: 0x0A becomes a space, 0a and a space.
    char part[5];
    for (uint32_t i = 0; i < count; ++i) {
        snprintf(part, sizeof part, " %02x ", bytes[i]);
        text += part;
    }
    return text;
}

// RegValueSet and RegValueGet both choose their form of sensor register access by this test, so a
// type added here changes the two together.
bool IsWindowSensor(uint32_t sensorType)
{
    return sensorType == 0xC002 || sensorType == 0xC003 || sensorType == 0xC007 || sensorType == 0xC008;
}

// A fixed-width field may be filled to its end without a terminator, so the length is bounded by
// the width.
std::string FieldText(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

// Per thread, so a thread that silences its own failures leaves the log lines of other threads as
// they are.
thread_local bool t_quietFailures = false;

} // namespace

// Scopes nest: one created with false inside a quiet one stays quiet, and each destructor restores
// the value found at its start. The objects must therefore end in reverse order, on the thread
// that made them.
CZKRUSBCamera::QuietTransferFailures::QuietTransferFailures(bool on) : m_previous(t_quietFailures)
{
    t_quietFailures = m_previous || on;
}

CZKRUSBCamera::QuietTransferFailures::~QuietTransferFailures() { t_quietFailures = m_previous; }

CZKRUSBCamera::CZKRUSBCamera(UsbDeviceInfo* pInfo, SdkDeviceState* pState, CZKRUSBAcquisition& acquisition)
    : m_pDeviceInfo(pInfo), m_pSdkState(pState), m_rAcquisition(acquisition)
{
}

StreamSettings CZKRUSBCamera::StreamSnapshot() const
{
    std::lock_guard lock(m_csSettings);
    return m_StreamSettings;
}

// The members are gathered into a local first, so m_csSettings is held just for the copy.
// StreamSnapshot gets either the old set or the new one, not a new width with an old height.
void CZKRUSBCamera::PublishStreamSettings()
{
    StreamSettings s;
    s.sensorType = m_nSensorType;
    s.width = m_nWidth;
    s.height = m_nHeight;
    s.pixelBits = m_nPixelBits;
    s.bitDepth = m_nBitDepth;
    s.framePixelFormat = m_nFramePixelFormat;
    s.triggerMode = m_nTriggerMode;
    s.triggerSoftware = m_bTriggerSoftware;
    s.frameRate = m_nFrameRate;
    s.framePeriodUs = m_fFramePeriodUs;
    std::lock_guard lock(m_csSettings);
    m_StreamSettings = s;
}

CZKRUSBCamera::~CZKRUSBCamera() { CloseUsbDevice(); }

bool CZKRUSBCamera::Logging() const { return m_pLog && (m_pLog->m_bTrace || m_pLog->m_bLogFile); }

void CZKRUSBCamera::LogText(uint32_t level, const char* format, ...)
{
    if (!Logging())
        return;
    char text[4000];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    m_pLog->Write(level, text);
}

// AttachUsbDevice and CloseUsbDevice change m_pUsbDevice with m_csControl, m_csBulk and m_csDevice
// all held, so holding any one of the three is enough to use the pointer. Attaching also lifts
// m_bClosing, so bulk reads can start again after a close. The old device is closed once the locks
// are released.
void CZKRUSBCamera::AttachUsbDevice(std::unique_ptr<zkr::usb::Device> device)
{
    std::unique_ptr<zkr::usb::Device> old;
    {
        std::scoped_lock lock(m_csControl, m_csBulk, m_csDevice);
        old = std::move(m_pUsbDevice);
        m_pUsbDevice = std::move(device);
        m_bClosing = false;
    }
    if (old)
        old->Close();
}

void CZKRUSBCamera::CloseUsbDevice()
{
    // No bulk read starts from here on; one that holds m_csBulk ends at the abort, which is
    // repeated until the lock is ours, since a read may have begun just before the flag.
    m_bClosing = true;
    while (!m_csBulk.try_lock()) {
        AbortBulkTransfers();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The lock is already ours from try_lock; adopt_lock only hands over its release.
    std::unique_lock bulk(m_csBulk, std::adopt_lock);
    std::scoped_lock lock(m_csControl, m_csDevice);
    if (m_pUsbDevice) {
        m_pUsbDevice->Close();
        m_pUsbDevice.reset();
    }
}

std::unique_ptr<zkr::usb::Device> CZKRUSBCamera::OpenRecordedDevice(const UsbDeviceInfo& record)
{
    const std::string serial = FieldText(record.SerialNumber, sizeof record.SerialNumber);
    const std::string product = FieldText(record.Name, sizeof record.Name);
    const std::vector<zkr::usb::DeviceIdentity> devices = zkr::usb::ListDevices(record.VendorId);
    for (size_t i = 0; i < devices.size() && i < 255; ++i) {
        // The list carries each device's strings: only the recorded camera is opened.
        if (devices[i].productId != record.DeviceType || devices[i].serial != serial || devices[i].product != product)
            continue;
        std::unique_ptr<zkr::usb::Device> device = zkr::usb::OpenDevice(record.VendorId, uint32_t(i));
        if (!device)
            continue;  // a device that will not open is passed over
        // The device is opened by its place in the list, which may have shifted since ListDevices
        // if a camera was plugged in or removed, so the identity is compared again on the open
        // device.
        const zkr::usb::DeviceIdentity& id = device->Identity();
        if (id.vendorId == record.VendorId && id.productId == record.DeviceType && id.serial == serial &&
            id.product == product)
            return device;
        device->Close();
    }
    return nullptr;
}

// Takes m_csDevice and not m_csBulk, which a running read holds: with m_csBulk this would wait for
// the very read it has to end.
void CZKRUSBCamera::AbortBulkTransfers()
{
    std::lock_guard lock(m_csDevice);
    if (m_pUsbDevice)
        m_pUsbDevice->Abort();
}

bool CZKRUSBCamera::ResetBulkPipe()
{
    std::lock_guard lock(m_csDevice);
    return m_pUsbDevice && m_pUsbDevice->ResetPipe();
}

void CZKRUSBCamera::StopBulkReading()
{
    std::lock_guard lock(m_csDevice);
    if (m_pUsbDevice)
        m_pUsbDevice->StopReading();
}

bool CZKRUSBCamera::UsbDeviceGone() const
{
    std::lock_guard lock(m_csDevice);
    return m_pUsbDevice && m_pUsbDevice->Gone();
}

void CZKRUSBCamera::SetBulkTimeout(uint32_t timeoutMs)
{
    std::lock_guard lock(m_csDevice);
    if (m_pUsbDevice)
        m_pUsbDevice->SetBulkTimeout(timeoutMs);
}

uint32_t CZKRUSBCamera::BulkTimeout() const
{
    std::lock_guard lock(m_csDevice);
    return m_pUsbDevice ? m_pUsbDevice->BulkTimeout() : 0;
}

// The answers are string literals, so the pointer stays valid after the lock is released. With no
// device attached the text is 1.1.
const char* CZKRUSBCamera::CameraSpeedText() const
{
    std::lock_guard lock(m_csDevice);
    const zkr::usb::Speed speed = m_pUsbDevice ? m_pUsbDevice->Identity().speed : zkr::usb::Speed::Unknown;
    if (speed == zkr::usb::Speed::Super)
        return "3.0";
    if (speed == zkr::usb::Speed::High)
        return "2.0";
    return "1.1";
}

// Sends one 16-byte command and checks the reply. Address and value go out high byte first:
// address 0x0B61 with value 2592 puts 0B 61 at bytes 3 and 4 and 00 00 0A 20 at bytes 8 to 11.
// m_csControl is held from the command through the settle time to the reply, so no other command
// can come between them; a long settleMs holds up other control requests as well.
bool CZKRUSBCamera::WriteFPGA(uint16_t address, uint32_t value, uint32_t settleMs)
{
    if (Refused())
        return false;
    uint8_t packet[kPacketBytes] = {0xA0, 0x00, 0x00, uint8_t(address >> 8), uint8_t(address), 0x0D, 0x0A, 0xA1,
                                    uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value),
                                    0x0D, 0x0A, 0x00, 0x00};
    uint8_t reply[kPacketBytes] = {};
    uint32_t length = kPacketBytes;
    {
        std::unique_lock lock(m_csControl);
        // Checked again under the lock: a removal may have closed the device meanwhile.
        if (Refused() || !m_pUsbDevice)
            return false;
        // HexDump would run before LogText looks at the log switches, so the test here saves that
        // work when logging is off.
        if (Logging() && !t_quietFailures)
            LogText(0, "ZKRUSB::WriteFPGA(0x%04X=0x%08X)->(Write Bytes : %d[%s]) !", address, value,
                    int(kPacketBytes), HexDump(packet, kPacketBytes).c_str());
        if (!m_pUsbDevice->ControlOut(kRegisterCommand, packet, length)) {
            // Released before the log line, so other control requests need not wait for the log.
            lock.unlock();
            if (!t_quietFailures)
                LogText(4, "ZKRUSB::WriteFPGA(0x%04X=0x%08X)->(write failed) !", address, value);
            return false;
        }
        zkr::os::SleepMs(settleMs);
        length = kPacketBytes;
        if (!m_pUsbDevice->ControlIn(kRegisterReply, reply, length)) {
            lock.unlock();
            if (!t_quietFailures)
                LogText(4, "ZKRUSB::WriteFPGA(0x%04X=0x%08X)->(Read failed) !", address, value);
            return false;
        }
    }
    if (Logging() && !t_quietFailures)
        LogText(0, "ZKRUSB::WriteFPGA(0x%04X=0x%08X)->(Read Bytes : %d[%s]) !", address, value, int(length),
                HexDump(reply, length).c_str());
    // The reply carries its A1 at byte 8, while the command has it at byte 7.
    return length == kPacketBytes && reply[0] == 0xA0 && reply[8] == 0xA1;
}

// *pValue is untouched when the call is refused or no device is attached, and 0 when a transfer or
// the reply check fails.
bool CZKRUSBCamera::ReadFPGA(uint16_t address, uint32_t* pValue, uint32_t settleMs)
{
    if (Refused() || !pValue)
        return false;
    uint8_t packet[kPacketBytes] = {0xB0, 0x00, 0x00, uint8_t(address >> 8), uint8_t(address), 0x1D, 0x1A};
    // The reply request asks for up to 64 bytes, so its buffer holds 64.
    uint8_t reply[kReadReplyAsk] = {};
    uint32_t length = kPacketBytes;
    {
        std::unique_lock lock(m_csControl);
        if (Refused() || !m_pUsbDevice)
            return false;
        *pValue = 0;
        if (Logging() && !t_quietFailures)
            LogText(0, "ZKRUSB::ReadFPGA(0x%04X)->(Write Bytes : %d[%s]) !", address, int(kPacketBytes),
                    HexDump(packet, kPacketBytes).c_str());
        if (!m_pUsbDevice->ControlOut(kRegisterCommand, packet, length)) {
            lock.unlock();
            if (!t_quietFailures)
                LogText(4, "ZKRUSB::ReadFPGA(0x%04X)->(write failed) !", address);
            return false;
        }
        zkr::os::SleepMs(settleMs);
        length = kReadReplyAsk;
        if (!m_pUsbDevice->ControlIn(kRegisterReply, reply, length)) {
            lock.unlock();
            if (!t_quietFailures)
                LogText(4, "ZKRUSB::ReadFPGA(0x%04X)->(Read failed) !", address);
            return false;
        }
    }
    if (Logging() && !t_quietFailures)
        LogText(0, "ZKRUSB::ReadFPGA(0x%04X)->(Read Bytes : %d[%s]) !", address, int(length),
                HexDump(reply, length).c_str());
    // A valid reply is 16 bytes long with 55 AA at bytes 4 and 5. The value stands before them,
    // high byte first: 00 00 0A 20 reads as 2592.
    if (length != kPacketBytes || reply[4] != 0x55 || reply[5] != 0xAA)
        return false;
    *pValue = uint32_t(reply[0]) << 24 | uint32_t(reply[1]) << 16 | uint32_t(reply[2]) << 8 | reply[3];
    return true;
}

bool CZKRUSBCamera::ResetFifo()
{
    if (Refused())
        return false;
    std::lock_guard lock(m_csControl);
    if (Refused() || !m_pUsbDevice)
        return false;
    if (!t_quietFailures)
        LogText(0, "ZKRUSB::ResetFifo(REQ_VENDOR-0x57) !");
    uint32_t length = 0;
    return m_pUsbDevice->ControlOut(kFifoReset, nullptr, length);
}

bool CZKRUSBCamera::RestartStream() { return RestartStream(m_nWidth, m_nHeight); }

// The two resets and the size registers are handled between the 0 and the 1 written to 0x0B60.
// Each step takes its own lock, and the answer is that of the last write.
bool CZKRUSBCamera::RestartStream(uint32_t width, uint32_t height)
{
    if (Refused())
        return false;
    WriteFPGA(0x0B60, 0, kStreamRegisterSettleMs);
    ResetFifo();
    WriteFPGA(0x0B61, width, kStreamRegisterSettleMs);
    WriteFPGA(0x0B62, height, kStreamRegisterSettleMs);
    ResetBulkPipe();
    return WriteFPGA(0x0B60, 1, kStreamRegisterSettleMs);
}

// The count is set to 0 before the first check and adds up the bytes of each chunk, those of a
// failed one included. True does not mean full length: a short transfer that succeeded also ends
// the read with true, so the caller has to compare the count.
bool CZKRUSBCamera::ReadBulkData(uint8_t* pBuffer, uint32_t length, uint32_t* pReceived)
{
    uint32_t dummy = 0;
    uint32_t& received = pReceived ? *pReceived : dummy;
    received = 0;
    if (m_bClosing)
        return false;
    std::lock_guard lock(m_csBulk);
    // CloseUsbDevice may have set the flag while this call waited for the lock, hence the second
    // test.
    if (m_bClosing || !m_pUsbDevice || !pBuffer)
        return false;
    if (length <= kBulkChunkBytes)
        return m_pUsbDevice->BulkIn(pBuffer, length, received);
    bool ok = true;
    uint32_t offset = 0;
    while (offset < length) {
        const uint32_t chunk = std::min(kBulkChunkBytes, length - offset);
        uint32_t got = 0;
        ok = m_pUsbDevice->BulkIn(pBuffer + offset, chunk, got);
        received += got;
        offset += chunk;
        // A failed or short transfer ends the frame.
        if (!ok || got < kBulkChunkBytes)
            break;
    }
    return ok;
}

// In space 0 address and value go to WriteFPGA as they are. In space 1 a window sensor or type
// 0xC001 gets 16 bits of address and 8 bits of value packed into one word for a fixed register:
// address 0x3012 with value 0x5A becomes 0x12305A81 at 0x1000, or 0x00125A30 at 0x8000 for 0xC001.
// Other types are written as in space 0. A failed write gives the same answer as an unknown space.
RESULT_CODE CZKRUSBCamera::RegValueSet(uint8_t space, uint32_t address, uint32_t value)
{
    uint16_t reg = uint16_t(address);
    uint32_t word = value;
    if (space == 1) {
        const uint32_t a = address & 0xFFFF;
        const uint32_t v = value & 0xFF;
        if (IsWindowSensor(m_nSensorType)) {
            reg = 0x1000;
            word = (a & 0xFF) << 24 | (a >> 8) << 16 | v << 8 | 0x81;
        } else if (m_nSensorType == 0xC001) {
            reg = 0x8000;
            word = (a & 0xFF) << 16 | v << 8 | (a >> 8);
        }
    } else if (space != 0) {
        return RESULT_NOT_SUPPORTED;
    }
    return WriteFPGA(reg, word, m_nWriteSettle) ? RESULT_OK : RESULT_NOT_SUPPORTED;
}

// Unlike the set, a space 1 read adds the address to the base register and keeps 16 bits: address
// 0x3012 is read at 0x4012 on a window sensor and at 0xB012 on type 0xC001.
RESULT_CODE CZKRUSBCamera::RegValueGet(uint8_t space, uint32_t address, uint32_t* pValue)
{
    if (!pValue)
        return RESULT_INVALID_PARAMETER;
    uint16_t reg = uint16_t(address);
    if (space == 1) {
        if (IsWindowSensor(m_nSensorType))
            reg = uint16_t(0x1000 + address);
        else if (m_nSensorType == 0xC001)
            reg = uint16_t(0x8000 + address);
    } else if (space != 0) {
        return RESULT_NOT_SUPPORTED;
    }
    return ReadFPGA(reg, pValue, m_nReadSettle) ? RESULT_OK : RESULT_NOT_SUPPORTED;
}

} // namespace zkr::usbcam
