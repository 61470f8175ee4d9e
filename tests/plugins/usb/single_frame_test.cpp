// Single frames through KX_SingleFrameCapture and KX_SingleFrameWaitCompleteEvent, idle and while
// streaming: which buffer receives the frame, that it is whole, and that a buffer is never
// written past its size or after the call gave up on the frame.
#include <cstring>
#include <thread>

#include "stream_fixture.h"

namespace usbstream {
namespace {

constexpr uint32_t kWidth = 96, kHeight = 40, kBytes = kWidth * kHeight; // Mono8Camera
constexpr uint8_t kGuard = 0xCD;
constexpr size_t kGuardBytes = 64;

enum class CallerBuffer { Exact, OneShort, None, ThreeTimes };

struct SingleCase {
    uint32_t mode;
    uint32_t wait;
    CallerBuffer buffer;
};

// A caller's buffer with guard bytes behind its stated size.
struct GuardedBuffer {
    explicit GuardedBuffer(size_t size) : bytes(size + kGuardBytes, kGuard), size(size) {}
    bool GuardIntact() const
    {
        for (size_t i = size; i < bytes.size(); ++i)
            if (bytes[i] != kGuard)
                return false;
        return true;
    }
    bool Untouched() const
    {
        for (uint8_t b : bytes)
            if (b != kGuard)
                return false;
        return true;
    }
    std::vector<uint8_t> bytes;
    size_t size;
};

class SingleFrame : public StreamTest {
protected:
    void RunCases(bool acquiring)
    {
        const SingleCase cases[] = {
            {0, 1, CallerBuffer::Exact}, {0, 1, CallerBuffer::OneShort}, {0, 1, CallerBuffer::None},
            {0, 0, CallerBuffer::Exact}, {0, 0, CallerBuffer::OneShort}, {0, 0, CallerBuffer::None},
            {1, 0, CallerBuffer::ThreeTimes}, {1, 0, CallerBuffer::Exact}, {1, 0, CallerBuffer::None},
            {1, 1, CallerBuffer::None},
        };
        Open(Mono8Camera(acquiring ? "ZF000001" : "ZF000002"));
        if (acquiring) {
            ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
        }
        for (const SingleCase& c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << c.mode << " wait " << c.wait << " buffer " << int(c.buffer));
            Run(c);
        }
        if (acquiring) {
            ASSERT_EQ(KX_CaptureStop(m_device), RESULT_OK);
        }
    }

    void Run(const SingleCase& c)
    {
        const size_t size = c.buffer == CallerBuffer::Exact       ? kBytes
                            : c.buffer == CallerBuffer::OneShort   ? kBytes - 1
                            : c.buffer == CallerBuffer::ThreeTimes ? 3 * kBytes
                                                                   : 0;
        GuardedBuffer mine(size);
        FrameInfo frame{};
        if (c.buffer != CallerBuffer::None) {
            frame.Buffer = mine.bytes.data();
            frame.Size = uint32_t(size);
        }
        // Generous time-outs: an idle grab restarts the stream, slow under the thread sanitizer.
        ASSERT_EQ(KX_SingleFrameCapture(m_device, &frame, c.mode, 8000, c.wait), RESULT_OK);
        if (c.wait == 0) {
            ASSERT_EQ(KX_SingleFrameWaitCompleteEvent(m_device, 8000), RESULT_OK);
        }
        ASSERT_NE(frame.Buffer, nullptr);

        const bool usesMine = c.mode == 0 ? c.buffer == CallerBuffer::Exact : c.buffer == CallerBuffer::ThreeTimes;
        EXPECT_EQ(frame.Buffer == mine.bytes.data(), usesMine);
        EXPECT_TRUE(usesMine ? mine.GuardIntact() : mine.Untouched());
        if (c.mode == 1 && !usesMine) {
            EXPECT_EQ(frame.Size, 3 * kBytes); // room for the colour conversion
        }
        if (c.wait == 1) {
            EXPECT_EQ(frame.Width, kWidth);
            EXPECT_EQ(frame.Height, kHeight);
            if (c.mode == 0) {
                EXPECT_EQ(frame.Size, kBytes);
            }
            EXPECT_GT(frame.FrameNumber, 0u);
        }
        // With wait 1 in mode 1 the SDK converts in place; otherwise the raw image is there whole.
        if (!(c.mode == 1 && c.wait == 1)) {
            EXPECT_GE(zkr::emu::CheckPattern(frame.Buffer, kWidth, kHeight, 1, 0xFF), 0) << "torn image";
        }
    }
};

TEST_F(SingleFrame, WhileIdle) { RunCases(false); }
TEST_F(SingleFrame, WhileStreaming) { RunCases(true); }

TEST_F(StreamTest, SingleFrameModeOtherThanZeroOrOneFails)
{
    Open(Mono8Camera("ZF000003"));
    FrameInfo frame{};
    EXPECT_EQ(KX_SingleFrameCapture(m_device, &frame, 2, 100, 1), RESULT_FAILED);
    EXPECT_EQ(KX_SingleFrameWaitCompleteEvent(m_device, 50), RESULT_TIMEOUT); // nothing was requested
}

// The camera waits for a pulse on its trigger line that comes only after the caller gave up.
class LateFrame : public StreamTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(LateFrame, NeverReachesTheCallersBuffer)
{
    const uint32_t wait = GetParam();
    Open(Mono8Camera("ZF000004"), [](zkr::emu::UsbCamera& camera) { camera.SetRegister(0xFF1D, 2); });

    GuardedBuffer mine(kBytes);
    FrameInfo frame{};
    frame.Buffer = mine.bytes.data();
    frame.Size = kBytes;
    const auto start = Clock::now();
    if (wait == 1) {
        EXPECT_EQ(KX_SingleFrameCapture(m_device, &frame, 0, 200, 1), RESULT_TIMEOUT);
    } else {
        EXPECT_EQ(KX_SingleFrameCapture(m_device, &frame, 0, 200, 0), RESULT_OK);
        EXPECT_EQ(KX_SingleFrameWaitCompleteEvent(m_device, 200), RESULT_TIMEOUT);
    }
    EXPECT_LT(Clock::now() - start, 1500ms);
    m_camera->PulseTriggerLine();
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(mine.Untouched());
}

INSTANTIATE_TEST_SUITE_P(Waits, LateFrame, ::testing::Values(0u, 1u));

} // namespace
} // namespace usbstream
