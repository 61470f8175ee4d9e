// The serial tunnel against the emulated camera's two channels: the configuration word, the
// exact send requests, receives that collect several polls, time-outs, failures and the log.
#include <atomic>
#include <numeric>
#include <thread>

#include "usbio_fixture.h"

namespace usbio {
namespace {

using zkr::emu::ControlFault;
using zkr::emu::UsbRequest;

// Opening the camera in SetUp gives each test its own device and an emulated camera that has
// served no earlier serial traffic.
class SerialTest : public UsbIoTest {
protected:
    void SetUp() override
    {
        UsbIoTest::SetUp();
        Open(Camera("SER0001", "PX_K0310M"));
    }
};

// One configuration word and what it must turn into: value and index are the low and high 16 bits
// of the baud rate, channel is the emulated port that receives the bytes.
struct SendCase {
    uint32_t word;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    int channel;
};

// The low byte of the word picks the port and the bits above it the rate, where 0 stands for 9600
// and 1 for 115200. For example 0x12C00 >> 8 is 300 on port 0, and 115200 is 0x1C200, sent as
// value 0xC200 and index 1.
TEST_F(SerialTest, SendDecodesPortAndBaudRateIntoTheRequest)
{
    const SendCase cases[] = {
        {0x1, 0x03, 9600, 0, 1},                      // port 1 at 9600
        {0x101, 0x03, 0xC200, 1, 1},                  // port 1 at 115200
        {0x12C00, 0x02, 300, 0, 0},                   // port 0 at 300
        {115200u << 8, 0x02, 0xC200, 1, 0},           // 115200 written out
        {0x2 | (0x12345u << 8), 0x03, 0x2345, 1, 1},  // ports 2 and 3 use port 1's requests
        {0x3, 0x03, 9600, 0, 1},
    };
    // The zero byte in the middle shows that the length comes from the argument and not from a
    // terminator.
    uint8_t bytes[] = {'A', 0x00, 0xFF, '\r', '\n'};
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.word);
        m_camera->ClearRequests();
        ASSERT_EQ(KX_DataBufSend(m_device, c.word, bytes, sizeof bytes), RESULT_OK);
        const std::vector<UsbRequest> sent = RequestsOf(c.request);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].requestType, 0x20); // class, to the camera
        EXPECT_EQ(sent[0].value, c.value);
        EXPECT_EQ(sent[0].index, c.index);
        EXPECT_EQ(sent[0].data, std::vector<uint8_t>(bytes, bytes + sizeof bytes));
        // The emulator's rate must equal the two halves put together again: 0x2345 and 1 give
        // 0x12345, so a rate outside the usual list passes unchanged.
        EXPECT_EQ(m_camera->SerialBaud(c.channel), uint32_t(c.value) | uint32_t(c.index) << 16);
    }
}

// 512 bytes is the largest send. A longer one is refused whole instead of being cut, and no
// request goes out for it or for null data.
TEST_F(SerialTest, SendLimitsNullDataAndFailedTransfer)
{
    std::vector<uint8_t> data(513);
    std::iota(data.begin(), data.end(), uint8_t(0));
    EXPECT_EQ(KX_DataBufSend(m_device, 0, data.data(), 513), RESULT_REFUSED);
    EXPECT_TRUE(RequestsOf(0x02).empty());
    EXPECT_EQ(KX_DataBufSend(m_device, 0, nullptr, 4), RESULT_INVALID_PARAMETER);
    EXPECT_TRUE(RequestsOf(0x02).empty());

    ASSERT_EQ(KX_DataBufSend(m_device, 0, data.data(), 512), RESULT_OK);
    EXPECT_EQ(m_camera->SerialSent(0), std::vector<uint8_t>(data.begin(), data.begin() + 512));

    // The trailing 1 limits the fault to one transfer, so the second send shows that a failure
    // leaves the channel usable.
    m_camera->InjectControlFault({ControlFault::Kind::Fail, 0x02, -1, 0, 1});
    EXPECT_EQ(KX_DataBufSend(m_device, 0, data.data(), 8), RESULT_ERROR);
    EXPECT_EQ(KX_DataBufSend(m_device, 0, data.data(), 8), RESULT_OK);
}

TEST_F(SerialTest, ReceiveDeliversWhatTheCameraHolds)
{
    const std::vector<uint8_t> arrived = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    m_camera->SerialArrive(1, arrived);
    uint8_t buffer[16] = {};
    // The length is the number of bytes wanted on entry and the number delivered on return. Asking
    // for exactly the 10 bytes held lets the first poll complete the receive.
    uint32_t length = 10;
    ASSERT_EQ(KX_DataBufRecv(m_device, 0x2, buffer, &length), RESULT_OK);
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 10), arrived);
    const std::vector<UsbRequest> polls = RequestsOf(0x83);
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_EQ(polls[0].requestType, 0xA0); // class, from the camera
    EXPECT_EQ(polls[0].value, 0);
    EXPECT_EQ(polls[0].index, 0);
    EXPECT_EQ(polls[0].length, 10u);
}

TEST_F(SerialTest, ReceiveIsClampedTo1024Bytes)
{
    std::vector<uint8_t> arrived(1500);
    std::iota(arrived.begin(), arrived.end(), uint8_t(7));
    m_camera->SerialArrive(0, arrived);
    // The fill makes an overrun visible: the byte that would follow is arrived[1024], which is (7
    // + 1024) mod 256 = 7 and not 0xEE.
    std::vector<uint8_t> buffer(2000, 0xEE);
    uint32_t length = 2000;
    ASSERT_EQ(KX_DataBufRecv(m_device, 0, buffer.data(), &length), RESULT_OK);
    EXPECT_EQ(length, 1024u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 1024, arrived.begin()));
    EXPECT_EQ(buffer[1024], 0xEE); // nothing written past what was delivered
    EXPECT_EQ(RequestsOf(0x82).at(0).length, 1024u);
}

TEST_F(SerialTest, ReceiveCollectsBytesThatArriveOverSeveralPolls)
{
    const std::vector<uint8_t> first = {'h', 'e', 'l'};
    const std::vector<uint8_t> rest = {'l', 'o', '!'};
    m_camera->SerialArrive(0, first);
    std::atomic<int> polls{0};
    m_camera->OnRequest([&](const UsbRequest& r) {
        if (r.request == 0x82) {
            ++polls;
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // keeps the polls apart
        }
    });
    // The second half is held back until a poll has been seen, so the receive has to start with
    // only three of its six bytes available.
    std::thread late([&] {
        while (polls.load() < 1)
            std::this_thread::yield();
        m_camera->SerialArrive(0, rest);
    });
    uint8_t buffer[8] = {};
    uint32_t length = 6;
    // The result is kept and checked only after the join, because an assertion that returned here
    // would destroy a joinable thread and end the process.
    const RESULT_CODE result = KX_DataBufRecv(m_device, 0xFFF00, buffer, &length); // 4095 polls
    late.join();
    // The handler captures the local counter by reference, so it is removed before the test
    // returns.
    m_camera->OnRequest({});
    ASSERT_EQ(result, RESULT_OK);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(std::string(buffer, buffer + 6), "hello!");
    // Later polls ask only for what is still missing.
    const std::vector<UsbRequest> requests = RequestsOf(0x82);
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests.front().length, 6u);
    EXPECT_EQ(requests.back().length, 3u);
}

// A time-out is not an empty result: the bytes collected so far are in the buffer and the length
// counts them, so a caller has to read the length in this case too.
TEST_F(SerialTest, ReceiveTimeOutHandsBackWhatArrived)
{
    m_camera->SerialArrive(0, std::vector<uint8_t>{0xAB, 0xCD});
    uint8_t buffer[8] = {};
    uint32_t length = 8;
    ASSERT_EQ(KX_DataBufRecv(m_device, 0, buffer, &length), RESULT_TIMEOUT);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(buffer[0], 0xAB);
    EXPECT_EQ(buffer[1], 0xCD);
    // 50 polls, ended by the 250 ms limit at 20 ms a poll.
    const size_t polls = RequestsOf(0x82).size();
    // 250 / 20 gives about 13 polls. The lower bound is loose because a slow machine fits fewer
    // into the limit.
    EXPECT_GE(polls, 2u);
    EXPECT_LE(polls, 14u);
}

TEST_F(SerialTest, PollCountsFromTheConfigurationWord)
{
    // 0x3200 is 50 polls like 0; 0x100000 has bits 8 to 19 clear: no poll at all.
    uint8_t buffer[4] = {9, 9, 9, 9};
    // The length is set again before each receive, since the call overwrites it even when it makes
    // no poll.
    uint32_t length = 4;
    EXPECT_EQ(KX_DataBufRecv(m_device, 0x100000, buffer, &length), RESULT_TIMEOUT);
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(RequestsOf(0x82).empty());

    // Failed polls are not held to the time limit: each of the 5 is made.
    m_camera->InjectControlFault({ControlFault::Kind::Fail, 0x82, -1, 0, 100});
    length = 4;
    EXPECT_EQ(KX_DataBufRecv(m_device, 0x500, buffer, &length), RESULT_TIMEOUT);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(RequestsOf(0x82).size(), 5u);
    m_camera->ClearFaults();
    m_camera->ClearRequests();

    length = 4;
    EXPECT_EQ(KX_DataBufRecv(m_device, 0x3200, buffer, &length), RESULT_TIMEOUT);
    EXPECT_GE(RequestsOf(0x82).size(), 2u);
}

TEST_F(SerialTest, NullReceiveArgumentsAreRefused)
{
    uint8_t buffer[4];
    uint32_t length = 4;
    EXPECT_EQ(KX_DataBufRecv(m_device, 0, nullptr, &length), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(KX_DataBufRecv(m_device, 0, buffer, nullptr), RESULT_INVALID_PARAMETER);
    EXPECT_TRUE(RequestsOf(0x82).empty());
}

// One send is logged twice, once with its length only and once with its bytes in hex and as text.
// Counting both kinds proves that the plain line does not carry the payload.
TEST_F(SerialTest, PayloadBytesOnlyInTheTraceAndEscaped)
{
    uint8_t secret[] = {'p', 'w', '\r', '\n', 0x01};
    ASSERT_EQ(KX_DataBufSend(m_device, 0, secret, sizeof secret), RESULT_OK);
    size_t lengthOnly = 0, withPayload = 0;
    for (const std::string& line : LogLines()) {
        if (line.find("Write[BaudRate:9600]--write ok(Len = 5)") == std::string::npos)
            continue;
        if (line.find("[ 70 77 0d 0a 01][pw\\x0d\\x0a\\x01]") != std::string::npos)
            ++withPayload;
        else if (line.find("pw") == std::string::npos)
            ++lengthOnly;
    }
    EXPECT_EQ(lengthOnly, 1u);
    EXPECT_EQ(withPayload, 1u);
    // A raw carriage return from the payload would break up a log line, so control bytes may
    // appear only in their escaped form.
    for (const std::string& line : LogLines())
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
}

} // namespace
} // namespace usbio
