// The recording exports against the fake video-record library: refusals, what reaches the
// recorder and what comes back, default frame sizes and short frames, and the device close.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "FakeRecorderControl.h"
#include "RecorderFixture.h"
#include "failing_allocation.h"

namespace {

using fakerec::Entry;

class RecordExports : public RecordTest {
protected:
    void SetUp() override
    {
        UseRecorder("fake_recorder.so");
        RecordTest::SetUp();
        fakerec::Get().Reset();
    }
    void TearDown() override
    {
        EXPECT_EQ(fakerec::Get().orderViolations, 0);
        RecordTest::TearDown();
    }
    RESULT_CODE Start(uint8_t channel, uint32_t bpp = 3, uint32_t w = 640, uint32_t ht = 480, float fps = 25.0f)
    {
        return KX_VideoRecordInit(h, channel, "clip.avi", bpp, w, ht, fps, 0);
    }
    static fakerec::Control& Rec() { return fakerec::Get(); }
};

TEST_F(RecordExports, BadHandlesAndChannelsAreRefusedWithoutReachingTheRecorder)
{
    ASSERT_EQ(Start(0), RESULT_OK);
    Rec().Reset();
    int notADevice = 0;
    uint8_t frame[16] = {};
    const struct {
        DEVICE_HANDLE handle;
        uint8_t channel;
        RESULT_CODE expected;
    } rows[] = {
        {nullptr, 0, RESULT_INVALID_HANDLE},
        {&notADevice, 0, RESULT_INVALID_HANDLE},
        {h, 8, RESULT_INVALID_PARAMETER},
        {h, 255, RESULT_INVALID_PARAMETER},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.channel));
        EXPECT_EQ(KX_VideoRecordInit(row.handle, row.channel, "x.avi", 1, 4, 4, 25.0f, 0), row.expected);
        EXPECT_EQ(KX_VideoRecordAddFrame(row.handle, row.channel, frame, 16), row.expected);
        EXPECT_EQ(KX_VideoRecordFini(row.handle, row.channel), row.expected);
    }
    EXPECT_TRUE(Rec().Calls().empty());
    EXPECT_EQ(KX_VideoRecordFini(h, 0), RESULT_OK);

    // A handle whose device was closed is not asked for anything.
    DEVICE_HANDLE stale = h;
    ASSERT_EQ(KX_DeviceClose(&h), RESULT_OK);
    Rec().Reset();
    EXPECT_EQ(KX_VideoRecordInit(stale, 0, "x.avi", 1, 4, 4, 25.0f, 0), RESULT_INVALID_HANDLE);
    EXPECT_EQ(KX_VideoRecordAddFrame(stale, 0, frame, 16), RESULT_INVALID_HANDLE);
    EXPECT_EQ(KX_VideoRecordFini(stale, 0), RESULT_INVALID_HANDLE);
    EXPECT_TRUE(Rec().Calls().empty());
}

TEST_F(RecordExports, StartHandsItsArgumentsOnWithFrameRatesBelowOrAtZeroAsOne)
{
    const struct {
        float given;
        double handed;
    } rates[] = {{0.0f, 1.0}, {-5.0f, 1.0}, {std::numeric_limits<float>::quiet_NaN(), 1.0}, {25.0f, 25.0}, {7.5f, 7.5}};
    const char* name = "record/channel5.avi";
    for (const auto& rate : rates) {
        Rec().Reset();
        ASSERT_EQ(KX_VideoRecordInit(h, 5, name, 2, 1280, 1024, rate.given, 0xA5A5A5A5u), RESULT_OK);
        const auto starts = Rec().CallsOf(Entry::Start);
        ASSERT_EQ(starts.size(), 1u);
        const fakerec::Call& s = starts[0];
        EXPECT_EQ(s.globalIndex, globalIndex);
        EXPECT_EQ(s.channel, 5u);
        EXPECT_EQ(s.option, 0xA5A5A5A5u);
        EXPECT_EQ(s.fileName, name) << "the caller's text itself";
        EXPECT_EQ(s.bytesPerPixel, 2u);
        EXPECT_EQ(s.width, 1280u);
        EXPECT_EQ(s.height, 1024u);
        EXPECT_EQ(s.frameRate, rate.handed);
        EXPECT_EQ(KX_VideoRecordFini(h, 5), RESULT_OK);
    }
}

TEST_F(RecordExports, ChannelStatesStartEndAndFailedStarts)
{
    ASSERT_EQ(Start(2), RESULT_OK);
    EXPECT_EQ(Start(2), RESULT_ERROR) << "already recording";
    EXPECT_EQ(Rec().CallsOf(Entry::Start).size(), 1u);
    EXPECT_EQ(KX_VideoRecordFini(h, 3), RESULT_INVALID_HANDLE) << "channels are independent";
    EXPECT_EQ(KX_VideoRecordAddFrame(h, 3, "x", 1), RESULT_INVALID_HANDLE);
    EXPECT_EQ(Rec().CallsOf(Entry::Compress).size(), 0u);
    EXPECT_EQ(KX_VideoRecordFini(h, 2), RESULT_OK);
    EXPECT_EQ(KX_VideoRecordFini(h, 2), RESULT_INVALID_HANDLE) << "not recording";
    EXPECT_EQ(Rec().CallsOf(Entry::Stop).size(), 1u);

    // A start the recorder refuses: its code comes back after the stop of the same pair.
    Rec().Reset();
    Rec().startResult = 7;
    EXPECT_EQ(Start(4), 7u);
    const auto calls = Rec().Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].entry, Entry::Stop);
    EXPECT_EQ(calls[1].globalIndex, globalIndex);
    EXPECT_EQ(calls[1].channel, 4u);
    EXPECT_EQ(KX_VideoRecordAddFrame(h, 4, "x", 1), RESULT_INVALID_HANDLE) << "the channel stays idle";
    Rec().startResult = 0;
    EXPECT_EQ(Start(4), RESULT_OK);
    EXPECT_EQ(KX_VideoRecordFini(h, 4), RESULT_OK);
}

TEST_F(RecordExports, FramesAreSizedFromTheStartAndShortOnesNeverReachTheRecorder)
{
    ASSERT_EQ(Start(0, 3, 640, 480), RESULT_OK);
    const std::vector<uint8_t> frame = Pattern(3 * 640 * 480 + 8);
    const struct {
        const void* data;
        uint32_t size;
        RESULT_CODE expected;
        uint32_t handed; // 0: not handed on
    } rows[] = {
        {frame.data(), 0xFFFFFFFFu, RESULT_OK, 921600},
        {frame.data(), 921600, RESULT_OK, 921600},
        {frame.data(), 921608, RESULT_OK, 921608},
        {frame.data(), 921599, RESULT_INVALID_PARAMETER, 0},
        {frame.data(), 1000, RESULT_INVALID_PARAMETER, 0},
        {frame.data(), 0, RESULT_INVALID_PARAMETER, 0},
        {nullptr, 0xFFFFFFFFu, RESULT_INVALID_PARAMETER, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        Rec().Reset();
        EXPECT_EQ(KX_VideoRecordAddFrame(h, 0, row.data, row.size), row.expected);
        const auto compress = Rec().CallsOf(Entry::Compress);
        if (row.handed == 0) {
            EXPECT_TRUE(compress.empty());
            continue;
        }
        ASSERT_EQ(compress.size(), 1u);
        EXPECT_EQ(compress[0].data, row.data) << "the caller's buffer, not a copy";
        EXPECT_EQ(compress[0].size, row.handed);
        EXPECT_EQ(compress[0].channel, 0u);
        EXPECT_EQ(compress[0].globalIndex, globalIndex);
    }
    EXPECT_EQ(KX_VideoRecordFini(h, 0), RESULT_OK);

    // A default frame that a 32-bit size cannot express is refused too.
    Rec().Reset();
    ASSERT_EQ(Start(1, 4, 65536, 16384), RESULT_OK);
    EXPECT_EQ(KX_VideoRecordAddFrame(h, 1, frame.data(), 0xFFFFFFFFu), RESULT_INVALID_PARAMETER);
    EXPECT_TRUE(Rec().CallsOf(Entry::Compress).empty());
    EXPECT_EQ(KX_VideoRecordFini(h, 1), RESULT_OK);
}

TEST_F(RecordExports, FailuresOfAddingAndStoppingAreReturned)
{
    ASSERT_EQ(Start(6, 1, 8, 8), RESULT_OK);
    const std::vector<uint8_t> frame = Pattern(64);
    Rec().compressResult = RESULT_SAVE_FAILED;
    EXPECT_EQ(KX_VideoRecordAddFrame(h, 6, frame.data(), 64), RESULT_SAVE_FAILED);
    Rec().stopResult = RESULT_SAVE_FAILED;
    EXPECT_EQ(KX_VideoRecordFini(h, 6), RESULT_SAVE_FAILED);
    EXPECT_EQ(KX_VideoRecordFini(h, 6), RESULT_INVALID_HANDLE) << "ended all the same";
}

TEST_F(RecordExports, ClosingTheDeviceEndsItsRunningRecordingsBeforeItReturns)
{
    ASSERT_EQ(Start(2), RESULT_OK);
    ASSERT_EQ(Start(7), RESULT_OK);
    Rec().Reset();
    ASSERT_EQ(KX_DeviceClose(&h), RESULT_OK);
    const auto stops = Rec().CallsOf(Entry::Stop);
    ASSERT_EQ(stops.size(), 2u) << "only the channels that record";
    EXPECT_EQ(stops[0].globalIndex, globalIndex);
    EXPECT_EQ(stops[0].channel, 2u);
    EXPECT_EQ(stops[1].channel, 7u);

    // The next open starts with idle channels.
    ASSERT_EQ(OpenBySerial("4711", h), RESULT_OK);
    EXPECT_EQ(KX_VideoRecordFini(h, 2), RESULT_INVALID_HANDLE);
    EXPECT_EQ(Start(2), RESULT_OK);
    EXPECT_EQ(KX_VideoRecordFini(h, 2), RESULT_OK);
}

// The video-record library running out of memory (it throws, as a library that breaks its own
// rule would) reaches the caller as RESULT_NO_MEMORY, and the channel is not left recording.
TEST_F(RecordExports, OutOfMemoryBelowAnExportAnswersNoMemory)
{
    std::vector<uint8_t> frame = Pattern(3 * 640 * 480);
    const struct Row {
        const char* name;
        std::function<void()> prepare;
        std::function<RESULT_CODE()> call;
    } rows[] = {
        {"KX_VideoRecordInit", [&] { KX_VideoRecordFini(h, 1); }, [&] { return Start(1); }},
        {"KX_VideoRecordAddFrame", [&] { KX_VideoRecordFini(h, 1); ASSERT_EQ(Start(1), RESULT_OK); },
         [&] { return KX_VideoRecordAddFrame(h, 1, frame.data(), uint32_t(frame.size())); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zkr::test::ExpectNoMemoryAtEachAllocation(row.prepare, row.call);
    }
    EXPECT_EQ(KX_VideoRecordFini(h, 1), RESULT_OK);
    EXPECT_EQ(KX_VideoRecordFini(h, 1), RESULT_INVALID_HANDLE) << "left recording";
}

} // namespace
