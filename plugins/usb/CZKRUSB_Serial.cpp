// The camera's serial ports, tunnelled through class requests on the control endpoint: the port
// configuration word, the send, and the receive that polls until the bytes asked for arrived.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "CZKRUSB.h"
#include "ZKR_Log4z.h"
#include "zkr/os/clock.h"

namespace {

constexpr uint32_t kSendLimit = 512;
constexpr uint32_t kReceiveLimit = 1024;
constexpr uint32_t kDefaultPolls = 50;
constexpr uint32_t kPollIntervalMs = 20;
// The receive ends once more than this many milliseconds per poll have passed.
constexpr uint32_t kMsPerPoll = 5;
constexpr uint32_t kDumpLimit = 256;

uint8_t PortOf(uint32_t portConfig) { return uint8_t(portConfig & 0x3); }
// Port 0 has requests of its own; ports 1 to 3 share those of port 1.
uint8_t SendRequest(uint8_t port) { return port == 0 ? 0x02 : 0x03; }
uint8_t ReceiveRequest(uint8_t port) { return port == 0 ? 0x82 : 0x83; }

int32_t BaudOf(uint32_t portConfig)
{
    const uint32_t baud = portConfig >> 8;
    if (baud == 0)
        return 9600;
    if (baud == 1)
        return 115200;
    return int32_t(baud);
}

uint32_t PollsOf(uint32_t portConfig)
{
    return (portConfig >> 8) == 0 ? kDefaultPolls : (portConfig >> 8) & 0xFFF;
}

// The payload as the trace shows it: a hex dump of the first bytes, and the bytes as text with
// everything outside printable ASCII escaped, so no byte of the line reaches the sink raw.
std::string HexDump(const uint8_t* bytes, uint32_t count)
{
    std::string text;
    char part[4];
    for (uint32_t i = 0; i < std::min(count, kDumpLimit); ++i) {
        snprintf(part, sizeof part, " %02x", bytes[i]);
        text += part;
    }
    return text;
}

std::string EscapedText(const uint8_t* bytes, uint32_t count)
{
    std::string text;
    char part[5];
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            text += char(b);
        } else {
            snprintf(part, sizeof part, "\\x%02x", b);
            text += part;
        }
    }
    return text;
}

} // namespace

RESULT_CODE CZKRUSB::DataBufSend(uint32_t portConfig, uint8_t* pData, uint32_t length)
{
    if (pData == nullptr && length != 0)
        return RESULT_INVALID_PARAMETER;
    return SerialWrite(PortOf(portConfig), BaudOf(portConfig), pData, length);
}

RESULT_CODE CZKRUSB::DataBufRecv(uint32_t portConfig, uint8_t* pBuffer, uint32_t* pLength)
{
    if (pBuffer == nullptr || pLength == nullptr)
        return RESULT_INVALID_PARAMETER;
    return SerialRead(PortOf(portConfig), pBuffer, pLength, PollsOf(portConfig));
}

RESULT_CODE CZKRUSB::SerialWrite(uint8_t port, int32_t baud, const uint8_t* pData, uint32_t length)
{
    if (pData == nullptr && length != 0)
        return RESULT_INVALID_PARAMETER;
    if (Refused())
        return RESULT_INVALID_STATE;
    if (length > kSendLimit)
        return RESULT_REFUSED;
    LogText(4, "ZKRUSB::Serial[%d]Write[BaudRate:%d]--Start(Len = %d)", port, baud, int(length));

    uint8_t buffer[kSendLimit] = {};
    if (length != 0)
        memcpy(buffer, pData, length);
    const zkr::usb::ControlSetup setup{zkr::usb::RequestType::Class, SendRequest(port), uint16_t(uint32_t(baud)),
                                       uint16_t(uint32_t(baud) >> 16)};
    bool ok = false;
    {
        std::lock_guard lock(m_csControl);
        // A removal may have closed the device since the first test.
        if (!Refused() && m_pUsbDevice) {
            uint32_t sent = length;
            ok = m_pUsbDevice->ControlOut(setup, buffer, sent) && sent == length;
        }
    }
    // What went over the port may be private to the attached equipment: the log names lengths,
    // and only the trace shows the bytes.
    if (ok)
        LogText(1, "ZKRUSB::Serial[%d]Write[BaudRate:%d]--write ok(Len = %d)", port, baud, int(length));
    else
        LogText(4, "ZKRUSB::Serial[%d]Write[BaudRate:%d]--write failed(Len = %d)", port, baud, int(length));
    if (Logging())
        LogText(0, "ZKRUSB::Serial[%d]Write[BaudRate:%d]--write %s(Len = %d)[%s][%s]", port, baud,
                ok ? "ok" : "failed", int(length), HexDump(buffer, length).c_str(),
                EscapedText(buffer, length).c_str());
    return ok ? RESULT_OK : RESULT_ERROR;
}

RESULT_CODE CZKRUSB::SerialRead(uint8_t port, uint8_t* pBuffer, uint32_t* pLength, uint32_t polls)
{
    if (pBuffer == nullptr || pLength == nullptr)
        return RESULT_INVALID_PARAMETER;
    if (Refused())
        return RESULT_INVALID_STATE;
    LogText(4, "ZKRUSB::Serial[%d]Read Start(Len = %d)", port, int(*pLength));
    const uint32_t requested = std::min(*pLength, kReceiveLimit);
    LogText(1, "ZKRUSB::Serial[%d]Read Start !\n", port);

    const zkr::usb::ControlSetup setup{zkr::usb::RequestType::Class, ReceiveRequest(port), 0, 0};
    // Every poll's bytes are kept: a reply that falls short is followed by the rest, not lost.
    uint8_t received[kReceiveLimit] = {};
    uint32_t count = 0;
    const uint64_t start = zkr::os::NowMs();
    const uint64_t limitMs = uint64_t(kMsPerPoll) * polls;
    for (uint32_t poll = 0; poll < polls; ++poll) {
        // The lock is held per transfer, not across the sleeps, so register traffic of other
        // threads (triggers, stream re-arms, a stop) is not held up for the whole receive.
        zkr::os::SleepMs(kPollIntervalMs);
        uint32_t got = requested - count;
        bool ok = false;
        {
            std::lock_guard lock(m_csControl);
            if (Refused() || !m_pUsbDevice)
                break;
            ok = m_pUsbDevice->ControlIn(setup, received + count, got);
        }
        if (!ok)
            continue; // the next poll; only a poll that answered is held to the time limit
        got = std::min(got, requested - count);
        if (got != 0) {
            LogText(1, "ZKRUSB::Serial[%d]Read End(Len = %d)(Time:%d)", port, int(got), int(polls));
            if (Logging())
                LogText(0, "ZKRUSB::Serial[%d]Read End(Len = %d)[%s][%s](Time:%d)", port, int(got),
                        HexDump(received + count, got).c_str(), EscapedText(received + count, got).c_str(),
                        int(polls));
        }
        count += got;
        if (count >= requested) {
            memcpy(pBuffer, received, count);
            *pLength = count;
            LogText(1, "ZKRUSB::Serial[%d]Read Successful !\n", port);
            return RESULT_OK;
        }
        if (zkr::os::NowMs() - start > limitMs) {
            LogText(1, "ZKRUSB::Serial[%d]Read failed TimeOut !\n", port);
            break;
        }
    }
    memcpy(pBuffer, received, count);
    *pLength = count;
    return RESULT_TIMEOUT;
}
