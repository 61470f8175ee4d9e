// Recording exports across threads: an end waits for a frame being added, and starts, adds and
// ends racing on several channels keep each recording's calls in order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "FakeRecorderControl.h"
#include "RecorderFixture.h"

namespace {

using fakerec::Entry;

class RecordThreads : public RecordTest {
protected:
    void SetUp() override
    {
        UseRecorder("fake_recorder.so");
        RecordTest::SetUp();
        fakerec::Get().Reset();
    }
    void TearDown() override
    {
        fakerec::Get().Release();
        EXPECT_EQ(fakerec::Get().orderViolations, 0);
        RecordTest::TearDown();
    }
};

TEST_F(RecordThreads, AnEndWaitsForTheFrameBeingAddedBeforeTheStop)
{
    fakerec::Control& rec = fakerec::Get();
    ASSERT_EQ(KX_VideoRecordInit(h, 3, "clip.avi", 1, 16, 16, 25.0f, 0), RESULT_OK);
    const std::vector<uint8_t> frame = Pattern(256);
    {
        std::lock_guard lock(rec.mutex);
        rec.blockCompress = true;
    }
    auto adding = std::async(std::launch::async, [&] { return KX_VideoRecordAddFrame(h, 3, frame.data(), 256); });
    ASSERT_TRUE(rec.WaitCompressing(1));
    auto ending = std::async(std::launch::async, [&] { return KX_VideoRecordFini(h, 3); });

    // Once the end has cleared the word new frames are refused, but it does not stop yet. A short
    // frame probes the word without reaching the (held) recorder.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    RESULT_CODE probe = RESULT_OK;
    while ((probe = KX_VideoRecordAddFrame(h, 3, frame.data(), 1)) == RESULT_INVALID_PARAMETER &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_EQ(probe, RESULT_INVALID_HANDLE);
    EXPECT_EQ(ending.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    EXPECT_TRUE(rec.CallsOf(Entry::Stop).empty());

    rec.Release();
    EXPECT_EQ(adding.get(), RESULT_OK);
    EXPECT_EQ(ending.get(), RESULT_OK);
    const auto calls = rec.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().entry, Entry::Stop);
}

TEST_F(RecordThreads, RacingStartsAddsAndEndsKeepEachRecordingsCallsInOrder)
{
    constexpr int kChannels = 3, kRounds = 40;
    const std::vector<uint8_t> frame = Pattern(64);
    std::atomic<bool> done{false};
    std::vector<std::thread> adders;
    for (int ch = 0; ch < kChannels; ++ch)
        for (int t = 0; t < 2; ++t)
            adders.emplace_back([&, ch] {
                while (!done)
                    KX_VideoRecordAddFrame(h, uint8_t(ch), frame.data(), 0xFFFFFFFFu);
            });
    std::vector<std::thread> controllers;
    std::atomic<int> doubleStarts{0};
    for (int c = 0; c < 2; ++c)
        controllers.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round)
                for (int ch = 0; ch < kChannels; ++ch) {
                    const RESULT_CODE r = KX_VideoRecordInit(h, uint8_t(ch), "clip.avi", 1, 8, 8, 25.0f, 0);
                    if (r == RESULT_ERROR)
                        ++doubleStarts; // the other controller has it
                    else
                        EXPECT_EQ(r, RESULT_OK);
                    const RESULT_CODE f = KX_VideoRecordFini(h, uint8_t(ch));
                    EXPECT_TRUE(f == RESULT_OK || f == RESULT_INVALID_HANDLE);
                }
        });
    for (std::thread& t : controllers)
        t.join();
    done = true;
    for (std::thread& t : adders)
        t.join();
    fakerec::Control& rec = fakerec::Get();
    EXPECT_EQ(rec.CallsOf(Entry::Start).size(), rec.CallsOf(Entry::Stop).size());
    for (const fakerec::Call& c : rec.CallsOf(Entry::Compress))
        ASSERT_EQ(c.size, 64u);
}

} // namespace
