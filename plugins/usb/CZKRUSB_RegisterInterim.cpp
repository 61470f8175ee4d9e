// Interim register protocol and sensor defaults, only until the full ones land beside this file.
#include <cstring>

#include "CZKRUSB.h"
#include "zkr/os/clock.h"

namespace {
// Runs the register protocol for CZKRUSB and sets the sensor defaults with its help. WriteFPGA and
// ReadFPGA each send a 16-byte command and, after the settle time, fetch the reply under one hold
// of m_csControl; RestartStream builds its sequence from WriteFPGA, ResetFifo and ResetBulkPipe.
// InitSensorDefaultParam reads through ReadFPGA, so a device has to be attached first if the
// camera's values are to replace the built-in ones.
zkr::usb::ControlSetup Setup(zkr::usb::RequestType type, uint8_t request) { return {type, request, 0, 0}; }
} // namespace

bool CZKRUSB::WriteFPGA(uint16_t address, uint32_t value, uint32_t settleMs)
{
    if (m_bLost && !m_bConnected)
        return false;
    std::lock_guard lock(m_csControl);
    if (!m_pUsbDevice)
        return false;
    uint8_t packet[16] = {0xA0, 0, 0, uint8_t(address >> 8), uint8_t(address), 0x0D, 0x0A, 0xA1,
                          uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value), 0x0D, 0x0A, 0, 0};
    uint32_t length = 16;
    if (!m_pUsbDevice->ControlOut(Setup(zkr::usb::RequestType::Class, 0x01), packet, length))
        return false;
    zkr::os::SleepMs(settleMs);
    uint8_t reply[16] = {};
    length = 16;
    if (!m_pUsbDevice->ControlIn(Setup(zkr::usb::RequestType::Class, 0x81), reply, length))
        return false;
    return length == 16 && reply[0] == 0xA0 && reply[8] == 0xA1;
}

bool CZKRUSB::ReadFPGA(uint16_t address, uint32_t* pValue, uint32_t settleMs)
{
    if (m_bLost && !m_bConnected)
        return false;
    std::lock_guard lock(m_csControl);
    *pValue = 0;
    if (!m_pUsbDevice)
        return false;
    uint8_t packet[16] = {0xB0, 0, 0, uint8_t(address >> 8), uint8_t(address), 0x1D, 0x1A};
    uint32_t length = 16;
    if (!m_pUsbDevice->ControlOut(Setup(zkr::usb::RequestType::Class, 0x01), packet, length))
        return false;
    zkr::os::SleepMs(settleMs);
    uint8_t reply[64] = {};
    length = 64;
    if (!m_pUsbDevice->ControlIn(Setup(zkr::usb::RequestType::Class, 0x81), reply, length))
        return false;
    if (length != 16 || reply[4] != 0x55 || reply[5] != 0xAA)
        return false;
    *pValue = uint32_t(reply[0]) << 24 | uint32_t(reply[1]) << 16 | uint32_t(reply[2]) << 8 | reply[3];
    return true;
}

bool CZKRUSB::ResetFifo()
{
    if (m_bLost && !m_bConnected)
        return false;
    std::lock_guard lock(m_csControl);
    uint32_t length = 0;
    return m_pUsbDevice && m_pUsbDevice->ControlOut(Setup(zkr::usb::RequestType::Vendor, 0x57), nullptr, length);
}

bool CZKRUSB::RestartStream()
{
    if (m_bLost && !m_bConnected)
        return false;
    WriteFPGA(0x0B60, 0, 5);
    ResetFifo();
    WriteFPGA(0x0B61, m_nWidth, 5);
    WriteFPGA(0x0B62, m_nHeight, 5);
    ResetBulkPipe();
    return WriteFPGA(0x0B60, 1, 5);
}

bool CZKRUSB::ReadBulkData(uint8_t* pBuffer, uint32_t length, uint32_t* pReceived)
{
    std::lock_guard lock(m_csBulk);
    *pReceived = 0;
    if (!m_pUsbDevice)
        return false;
    constexpr uint32_t kChunk = 0x400000;
    if (length <= kChunk)
        return m_pUsbDevice->BulkIn(pBuffer, length, *pReceived);
    bool ok = true;
    uint32_t offset = 0;
    // A full 5472 x 3648 frame at 16 bits is 39923712 bytes: nine chunks of 4194304 and a last one
    // of 2174976. A failed or short chunk ends the loop early, and the count tells how much
    // arrived.
    while (offset < length) {
        const uint32_t part = std::min(kChunk, length - offset);
        uint32_t got = 0;
        ok = m_pUsbDevice->BulkIn(pBuffer + offset, part, got);
        *pReceived += got;
        offset += got;
        if (!ok || got < part)
            break;
    }
    return ok;
}

void CZKRUSB::InitSensorDefaultParam()
{
    uint32_t v = 0;
    // Types 0xC002, 0xC003, 0xC007 and 0xC008 take the default branch, as does any type not named
    // here.
    switch (m_nSensorType) {
    case 0xC001: m_nMaxWidth = 1600; m_nMaxHeight = 1088; m_nPixelFormat = PIX_MONO12; break;
    case 0xC004: case 0xC005: case 0xC006: m_nMaxWidth = 2592; m_nMaxHeight = 2056; m_nPixelFormat = PIX_MONO12; break;
    default: m_nMaxWidth = 5472; m_nMaxHeight = 3648; m_nPixelFormat = m_nSensorType == 0xC002 ? PIX_BAYRG12 : PIX_MONO12; break;
    }
    m_nWidth = m_nMaxWidth;
    m_nHeight = m_nMaxHeight;
    m_nPixelBits = 16;
    m_nBitDepth = 12;
    // Types 0xC002 and 0xC003 keep the full size. For the others a failed read also leaves the
    // maximum in place, and the width is rounded down to a multiple of 8: 1605 becomes 1600.
    if (m_nSensorType != 0xC002 && m_nSensorType != 0xC003) {
        if (ReadFPGA(0xFF11, &v, m_nReadSettle)) m_nWidth = v / 8 * 8;
        if (ReadFPGA(0xFF12, &v, m_nReadSettle)) m_nHeight = v;
    }
    // Only a successful read of 0 switches to 8 bits; after a failed read the 12-bit format in
    // 16-bit pixels stays. The mono types are 0xC004 and 0xC007, the other three get the Bayer
    // format.
    if ((m_nSensorType >= 0xC004 && m_nSensorType <= 0xC008) && ReadFPGA(0xFF62, &v, m_nReadSettle) && v == 0) {
        m_nPixelFormat = (m_nSensorType == 0xC004 || m_nSensorType == 0xC007) ? PIX_MONO8 : PIX_BAYRG8;
        m_nPixelBits = 8;
        m_nBitDepth = 8;
    }
    m_nFramePixelFormat = m_nPixelFormat;
    m_nTriggerMode = 0;
    m_bTriggerSoftware = 1;
    // With 0 or a failed read the mode stays 0 and the software flag 1. Otherwise 0xC001 keeps the
    // value as its mode and the other types get mode 1; the flag stays set only for the value 1. A
    // 2 thus gives mode 2 on 0xC001, mode 1 elsewhere, and flag 0 on both.
    if (ReadFPGA(0xFF1D, &v, m_nReadSettle) && v != 0) {
        m_nTriggerMode = m_nSensorType == 0xC001 ? int32_t(v) : 1;
        m_bTriggerSoftware = v == 1 ? 1 : 0;
    }
}

RESULT_CODE CZKRUSB::RegValueSet(uint8_t, uint32_t, uint32_t) { return RESULT_NOT_SUPPORTED; }
// The caller's value is left as it was.
RESULT_CODE CZKRUSB::RegValueGet(uint8_t, uint32_t, uint32_t*) { return RESULT_NOT_SUPPORTED; }
