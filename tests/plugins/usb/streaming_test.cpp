// Continuous acquisition through KX_SetFrameCallback and KX_CaptureStart: what reaches the
// callbacks, a slow callback, damaged and failed frames, and start and stop results.
#include <thread>

#include "stream_fixture.h"
#include "wait_until.h"

namespace usbstream {
namespace {

struct CameraCase {
    const char* name;
    zkr::emu::UsbCameraConfig (*config)(const std::string&);
    uint32_t pixType;
    uint8_t bits;
    uint32_t bytesPerPixel;
    uint32_t status; // FrameInfo.Status of every frame
};

// FrameNumber counts every frame the camera sent that passed the checks, also one dropped for its
// size; the pattern carries the camera's own count. Equal steps: no stale, repeated or
// uncounted frame.
void ExpectNumbersFollowCamera(const std::vector<Seen>& seen, uint32_t period)
{
    const Seen* before = nullptr;
    for (const Seen& s : seen) {
        if (s.kind != 0 || s.pattern < 0)
            continue;
        if (before != nullptr) {
            const uint32_t steps = s.frame.FrameNumber - before->frame.FrameNumber;
            const uint32_t moved = uint32_t(((s.pattern - before->pattern) % period + period) % period);
            EXPECT_EQ(moved, steps % period) << "frame " << s.frame.FrameNumber;
        }
        before = &s;
    }
}

class Streaming : public StreamTest, public ::testing::WithParamInterface<CameraCase> {};

TEST_P(Streaming, FramesAdvanceIntactAndBothKindsGetTheSameFrame)
{
    const CameraCase& c = GetParam();
    const zkr::emu::UsbCameraConfig config = c.config(std::string("ZS1") + c.name);
    Open(config);
    RecordFrames();
    ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
    ASSERT_TRUE(WaitFrames(21)); // 20 whole frames even if unregistering cuts the last one
    ASSERT_EQ(KX_CaptureStop(m_device), RESULT_OK);
    for (uint32_t kind = 0; kind < 3; ++kind) // returns once no callback runs
        ASSERT_EQ(KX_SetFrameCallback(m_device, nullptr, nullptr, kind), RESULT_OK);

    std::vector<Seen> seen = Frames();
    // A frame handed out after the stop meets the unregistering, kind 0 first: it has only its
    // kind-2 call when kind 0 went before it, only its kind-0 call when kind 2 went between the
    // two; each is what the application asked for.
    const auto lone = [&] {
        const size_t n = seen.size();
        if (n == 0)
            return false;
        const Seen& last = seen[n - 1];
        const bool paired = n >= 2 && seen[n - 2].kind == 0 && seen[n - 2].frame.FrameNumber == last.frame.FrameNumber;
        return (last.kind == 2 && !paired) || (last.kind == 0 && n % 2 == 1);
    };
    while (lone())
        seen.pop_back();
    ASSERT_GE(seen.size(), 40u);
    ASSERT_EQ(seen.size() % 2, 0u);
    const uint32_t period = 1u << c.bits;
    for (size_t i = 0; i < seen.size(); i += 2) {
        SCOPED_TRACE(i);
        const Seen& raw = seen[i];
        const Seen& aux = seen[i + 1];
        ASSERT_EQ(raw.kind, 0u); // kind 1 is never called; kind 2 follows kind 0
        ASSERT_EQ(aux.kind, 2u);
        EXPECT_EQ(aux.frame.FrameNumber, raw.frame.FrameNumber);
        EXPECT_EQ(aux.frame.Buffer, raw.frame.Buffer);
        EXPECT_EQ(aux.frame.TimeStamp, raw.frame.TimeStamp);
        EXPECT_EQ(raw.frame.Width, config.width);
        EXPECT_EQ(raw.frame.Height, config.height);
        EXPECT_EQ(raw.frame.Size, config.width * config.height * c.bytesPerPixel);
        EXPECT_EQ(raw.frame.PixType, c.pixType);
        EXPECT_EQ(raw.frame.Bits, c.bits);
        // The 0xC001 sensor's status word is reported and cleared from the image.
        EXPECT_EQ(raw.frame.Status, c.status);
        if (c.status == 0xAA55AA55u) {
            EXPECT_EQ(raw.tail, 0u);
        }
        EXPECT_GE(raw.pattern, 0) << "torn image";
        EXPECT_GE(aux.pattern, 0) << "torn image";
        if (i >= 2) {
            ASSERT_GT(raw.frame.FrameNumber, seen[i - 2].frame.FrameNumber);
        }
    }
    ExpectNumbersFollowCamera(seen, period);
}

INSTANTIATE_TEST_SUITE_P(Cameras, Streaming,
                         ::testing::Values(CameraCase{"Mono12", Mono12Camera, PIX_MONO12, 12, 2, 0xAA55AA55u},
                                           CameraCase{"Mono8", Mono8Camera, PIX_MONO8, 8, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamTest, SlowCallbackFramesStayIntactWhileItRuns)
{
    zkr::emu::UsbCameraConfig config = Mono8Camera("ZS000002");
    config.frameRate = 1000; // the ring would come round several times during one callback
    Open(config);
    std::mutex mutex;
    std::vector<std::pair<int64_t, int64_t>> checks; // pattern on entry, after the pause
    m_onFrame = [&](const FrameInfo& frame) {
        const int64_t before = Pattern(frame);
        std::this_thread::sleep_for(30ms);
        std::lock_guard lock(mutex);
        checks.emplace_back(before, Pattern(frame));
    };
    RecordFrames();
    ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
    ASSERT_TRUE(WaitFrames(8));
    ASSERT_EQ(KX_CaptureStop(m_device), RESULT_OK);
    ASSERT_EQ(KX_SetFrameCallback(m_device, nullptr, nullptr, FRAME_CALLBACK_RAW), RESULT_OK);
    std::lock_guard lock(mutex);
    ASSERT_GE(checks.size(), 8u);
    for (const auto& [before, after] : checks) {
        EXPECT_GE(before, 0);
        EXPECT_EQ(after, before) << "the slot was refilled under the callback";
    }
}

struct FaultCase {
    const char* name;
    zkr::emu::FrameFault fault;
    const char* logLine;  // what the plug-in logs for it
    bool counted;         // a failed read: counted and the stream re-armed
};

class Faults : public StreamTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, AreLoggedAndStreamingRecovers)
{
    const FaultCase& c = GetParam();
    Open(Mono8Camera("ZS000003"));
    RecordFrames();
    ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
    ASSERT_TRUE(WaitFrames(5));
    // The camera's request log starts at the fault, so what follows is the re-arm's alone however
    // many frames came before (the log keeps only the newest entries).
    m_camera->ClearRequests();
    const uint64_t sentBefore = m_camera->FramesSent();
    m_camera->InjectFrameFault(c.fault);
    const auto countedFailures = [&] {
        return m_log->Count("CaptureThread--CaptureRawData Fail") - m_log->Count("(CaptureStop)!");
    };
    if (c.counted) {
        // A failed read may take its bulk time-out to show: wait for it before counting recovery.
        zkr::test::WaitUntil([&] { return countedFailures() != 0; }, 10s);
    }
    // The faulty frame and fifteen after it have left the camera; then a frame taken after them
    // reaches the callbacks. (The callbacks' view may lag the capture thread's on a loaded
    // machine: a frame number alone could be passed before the faulty frame is read.)
    ASSERT_TRUE(zkr::test::WaitUntil([&] { return m_camera->FramesSent() > sentBefore + 16; }, 10s))
        << "streaming did not recover";
    ASSERT_TRUE(WaitFrameNumberAbove(LastFrameNumber())) << "streaming did not recover";
    ASSERT_EQ(KX_CaptureStop(m_device), RESULT_OK);
    for (uint32_t kind = 0; kind < 3; ++kind)
        ASSERT_EQ(KX_SetFrameCallback(m_device, nullptr, nullptr, kind), RESULT_OK);

    EXPECT_GE(m_log->Count(c.logLine), 1u);
    // Counted failures; the read that the stop aborts is logged with "(CaptureStop)".
    const size_t failures = countedFailures();
    if (c.counted) {
        EXPECT_GE(failures, 1u);
        // The re-arm: stream off, FIFO reset, image size, pipe reset, stream on.
        const std::vector<zkr::emu::RegisterCommand> all = m_camera->RegisterCommands();
        bool off = false, on = false;
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i].write && all[i].address == 0x0B60 && all[i].value == 0)
                off = true;
            if (off && all[i].write && all[i].address == 0x0B60 && all[i].value == 1)
                on = true;
        }
        EXPECT_TRUE(on);
        size_t resets = 0;
        for (const zkr::emu::UsbRequest& r : m_camera->Requests())
            resets += r.kind == zkr::emu::UsbRequest::Kind::PipeReset;
        EXPECT_GE(resets, 1u); // the re-arm's
    } else {
        EXPECT_EQ(failures, 0u);
    }
    for (const Seen& s : Frames())
        EXPECT_GE(s.pattern, 0);
}

using FK = zkr::emu::FrameFault::Kind;
INSTANTIATE_TEST_SUITE_P(
    Frames, Faults,
    ::testing::Values(FaultCase{"CorruptLeader", {FK::CorruptLeader, 0, 1}, "CaptureRawData--HeadInfo Error", true},
                      FaultCase{"CorruptTrailer", {FK::CorruptTrailer, 0, 1}, "CaptureRawData--TrailerInfo Error", true},
                      FaultCase{"ShortFrame", {FK::Truncate, 1, 1}, "CaptureRawData--ReadLen Error", true},
                      FaultCase{"LongFrame", {FK::Extend, 1, 1}, "CaptureRawData--ReadLen Error", true},
                      FaultCase{"FailedRead", {FK::Stall, 0, 1}, "CaptureThread--CaptureRawData Fail", true},
                      FaultCase{"OtherWidth", {FK::WrongWidth, 8, 1}, "Width/Height Not Match", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamTest, FrameOfAnotherSizeIsDroppedButCounted)
{
    Open(Mono8Camera("ZS000004"));
    RecordFrames();
    ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
    ASSERT_TRUE(WaitFrames(3));
    m_camera->InjectFrameFault({FK::WrongHeight, 4, 1});
    ASSERT_TRUE(WaitFrames(15));
    ASSERT_EQ(KX_CaptureStop(m_device), RESULT_OK);
    ASSERT_EQ(KX_SetFrameCallback(m_device, nullptr, nullptr, FRAME_CALLBACK_RAW), RESULT_OK);
    ASSERT_EQ(KX_SetFrameCallback(m_device, nullptr, nullptr, FRAME_CALLBACK_AUX), RESULT_OK);
    const std::vector<Seen> seen = Frames();
    bool gap = false;
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].frame.Height, 40u);
        EXPECT_GE(seen[i].pattern, 0);
        if (i >= 2 && seen[i].kind == 0 && seen[i].frame.FrameNumber > seen[i - 2].frame.FrameNumber + 1)
            gap = true;
    }
    EXPECT_TRUE(gap) << "the dropped frame's number was not skipped";
    ExpectNumbersFollowCamera(seen, 256);
    EXPECT_EQ(m_log->Count("CaptureThread--CaptureRawData Fail"), m_log->Count("(CaptureStop)!"));
}

TEST_F(StreamTest, StartAndStopAnswerTheirState)
{
    Open(Mono8Camera("ZS000005"));
    EXPECT_EQ(KX_CaptureStop(m_device), RESULT_CAPTURE_STOPPED);
    EXPECT_EQ(KX_CaptureStart(m_device), RESULT_OK);
    EXPECT_EQ(KX_CaptureStart(m_device), RESULT_CAPTURE_RUNNING);
    EXPECT_EQ(KX_CaptureStop(m_device), RESULT_OK);
    EXPECT_EQ(KX_CaptureStop(m_device), RESULT_CAPTURE_STOPPED);
    EXPECT_EQ(KX_CaptureStart(m_device), RESULT_OK);
    EXPECT_EQ(KX_CaptureStop(m_device), RESULT_OK);
    EXPECT_FALSE(m_camera->Streaming());
}

} // namespace
} // namespace usbstream
