// Loading, closing and forwarded calls against each other: SVLibClose waits for a call that is
// running inside the outside SDK, and forwarders racing a close/init loop see either the outside
// result or -1003, never a library that is going away.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "KX_SDK_SV.h"
#include "genicam_fixture.h"

namespace {

// Two threads are held in a fixed order: the caller is stopped inside the outside SDK before the
// closer starts, and the fake's call record then shows which of them got through first.
TEST(SvThreads, CloseWaitsForACallRunningInsideTheOutsideSdk)
{
    FakeSvsControl fake(FakePath("full"));
    ASSERT_TRUE(fake.Ok());
    fake.Reset();
    UseFake("full");
    testing::internal::CaptureStdout();
    ASSERT_EQ(SVLibInit("", "", "", ""), 0);
    testing::internal::GetCapturedStdout();

    // The block has to be armed before the caller thread starts, or the call could run through
    // without stopping.
    fake.BlockNext("SVStreamQueueBuffer");
    std::atomic<int32_t> callResult{0};
    std::thread caller([&] { callResult = SVStreamQueueBuffer(nullptr, nullptr); });
    // Only once the call is known to be inside may the close begin; otherwise the close could come
    // first and the call would be refused.
    ASSERT_TRUE(fake.WaitBlocked(5000));

    std::atomic<bool> closed{false};
    std::atomic<int32_t> closeResult{0};
    std::thread closer([&] {
        closeResult = SVLibClose();
        closed = true;
    });
    // The pause gives a close that does not wait time to finish. A slow machine can only weaken
    // this check, not make it fail, because the call stays blocked until Unblock.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(closed);
    fake.Unblock();
    caller.join();
    closer.join();

    EXPECT_EQ(callResult, FakeSvsResult(FakeSlot::SVStreamQueueBuffer));
    EXPECT_EQ(closeResult, FakeSvsResult(FakeSlot::SVLibClose));
    const auto calls = fake.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].name, "SVStreamQueueBuffer");
    EXPECT_EQ(calls[2].name, "SVLibClose"); // the outside close ran only after the call had ended
}

TEST(SvThreads, ForwardersRacingCloseAndInitSeeTheOutsideResultOrMinus1003)
{
    UseFake("full");
    testing::internal::CaptureStdout();
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, forwarded{0}, refused{0};
    std::vector<std::thread> callers;
    // Odd threads call a function with fixed arguments and even ones a variadic function, so both
    // kinds of forwarder meet the race.
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&, t] {
            while (!stop) {
                uint8_t value = 0;
                const int32_t r = t % 2 ? SVFeatureGetValueBool(nullptr, nullptr, &value, 1, 0)
                                        : SVLogTraceA(1, 2, "%d %f", t, 0.5);
                const int32_t expected = t % 2 ? FakeSvsResult(FakeSlot::SVFeatureGetValueBool)
                                               : FakeSvsResult(FakeSlot::SVLogTraceA);
                if (r == expected)
                    ++forwarded;
                else if (r == SV_RESULT_NOT_AVAILABLE)
                    ++refused;
                else
                    ++wrong;
            }
        });
    for (int cycle = 0; cycle < 100; ++cycle) {
        EXPECT_EQ(SVLibInit("", "", "", ""), 0);
        std::this_thread::yield();
        EXPECT_EQ(SVLibClose(), FakeSvsResult(FakeSlot::SVLibClose));
    }
    // The callers loop until this is set, so it must come before the joins.
    stop = true;
    for (auto& t : callers)
        t.join();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(wrong, 0);
    // How the calls divide between forwarded and refused depends on scheduling, so only their sum
    // is checked.
    EXPECT_GT(forwarded + refused, 0);
}

} // namespace
