// Loading, closing and forwarded calls against each other, with an outside SDK that behaves like
// one: threads of its own that call back while its start or stop waits for them, a stop that ends
// blocking calls, traces from inside traces. SVLibClose unloads only once running calls have left,
// and forwarders racing a close/init loop see either the outside result or -1003.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "KX_SDK_SV.h"
#include "genicam_fixture.h"

namespace {

// Points the library at the full fake, cleared, and starts it; what the start prints is not the
// test's concern.
void StartFullFake(FakeSvsControl& fake)
{
    ASSERT_TRUE(fake.Ok());
    fake.Reset();
    UseFake("full");
    testing::internal::CaptureStdout();
    const int32_t started = SVLibInit("", "", "", "");
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(started, 0);
}

// A call that the outside stop does not end keeps the library mapped until it has returned.
TEST(SvThreads, CloseUnloadsOnlyOnceACallRunningInsideTheOutsideSdkHasLeft)
{
    FakeSvsControl fake(FakePath("full"));
    ASSERT_NO_FATAL_FAILURE(StartFullFake(fake));

    fake.BlockNext("SVStreamQueueBuffer");
    std::atomic<int32_t> callResult{0};
    std::thread caller([&] { callResult = SVStreamQueueBuffer(nullptr, nullptr); });
    ASSERT_TRUE(fake.WaitBlocked(5000));

    std::atomic<bool> closed{false};
    std::atomic<int32_t> closeResult{0};
    std::thread closer([&] {
        closeResult = SVLibClose();
        closed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(closed);
    EXPECT_EQ(SVDeviceClose(nullptr), SV_RESULT_NOT_AVAILABLE); // the close has begun: no new call gets in
    fake.Unblock();
    caller.join();
    closer.join();

    EXPECT_EQ(callResult, FakeSvsResult(FakeSlot::SVStreamQueueBuffer));
    EXPECT_EQ(closeResult, FakeSvsResult(FakeSlot::SVLibClose));
    const auto calls = fake.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].name, "SVStreamQueueBuffer");
    EXPECT_EQ(calls[2].name, "SVLibClose");
}

// Runs `action` and fails the whole program when it has not returned within five seconds: a
// deadlock cannot be undone from inside the process.
void MustReturn(const char* what, const std::function<void()>& action)
{
    std::promise<void> done;
    std::thread runner([&] {
        action();
        done.set_value();
    });
    if (done.get_future().wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not return: deadlock\n", what);
        std::fflush(stderr);
        std::_Exit(1);
    }
    runner.join();
}

// The outside SDK's own threads call back into the exports while its start or stop waits for
// them; each call reaches the outside SDK, and the start or stop returns.
TEST(SvThreads, OutsideStartAndStopThatWaitForTheirOwnThreadsCallingBack)
{
    FakeSvsControl fake(FakePath("full"));
    ASSERT_TRUE(fake.Ok());
    UseFake("full");
    struct Case {
        const char* what;
        const char* during;   // the entry point whose own thread calls back (or null)
        const char* callee;
        bool callbackThread; // a thread of the outside SDK calls `callee` from its start to its stop
    };
    const Case cases[] = {
        {"stop joins a thread whose last act is a call", "SVLibClose", "SVFeatureUnRegisterInvalidateCB", false},
        {"start waits for a thread that calls", "SVLibInit", "SVLibSystemGetCount", false},
        {"stop ends a busy callback thread", nullptr, "SVFeatureGetValueBool", true},
    };
    testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.Reset();
        if (c.during)
            fake.OnThread(c.during, c.callee, false);
        if (c.callbackThread)
            fake.CallbackThread(c.callee);
        MustReturn("SVLibInit", [] { EXPECT_EQ(SVLibInit("", "", "", ""), 0); });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        MustReturn("SVLibClose", [] { EXPECT_EQ(SVLibClose(), FakeSvsResult(FakeSlot::SVLibClose)); });
        if (c.during) {
            size_t slot = 0;
#define SLOT_OF(name, params, args) if (std::string(c.callee) == #name) slot = size_t(FakeSlot::name);
            KX_SV_ENTRY_POINTS(SLOT_OF, SLOT_OF, SLOT_OF)
#undef SLOT_OF
            EXPECT_EQ(fake.WorkerResult(c.during), FakeSvsResult(FakeSlot(slot)));
        }
        size_t reached = 0;
        for (const auto& call : fake.Calls())
            reached += call.name == c.callee;
        EXPECT_GE(reached, 1u);
    }
    testing::internal::GetCapturedStdout();
}

// A wait for a buffer that waits for its own thread, which calls back once the stop has begun:
// the stop ends the wait as it would without the SDK library in between, and returns.
TEST(SvThreads, StopEndsABlockingCallWhoseThreadCallsBack)
{
    FakeSvsControl fake(FakePath("full"));
    ASSERT_NO_FATAL_FAILURE(StartFullFake(fake));
    fake.OnThread("SVStreamWaitForNewBuffer", "SVFeatureGetValueBool", true);
    std::atomic<int32_t> waitResult{0};
    std::thread waiter([&] { waitResult = SVStreamWaitForNewBuffer(nullptr, nullptr, nullptr, 0xFFFFFFFFu); });
    ASSERT_TRUE(fake.WaitPending(5000));
    MustReturn("SVLibClose", [] { EXPECT_EQ(SVLibClose(), FakeSvsResult(FakeSlot::SVLibClose)); });
    waiter.join();
    EXPECT_EQ(waitResult, kFakeWaitAborted);
    EXPECT_EQ(fake.WorkerResult("SVStreamWaitForNewBuffer"), FakeSvsResult(FakeSlot::SVFeatureGetValueBool));
}

// A trace that traces again from inside itself reaches the outside function at every depth, well
// past any fixed number of levels, and each level gets the outside result.
TEST(SvThreads, ATraceReenteredDeeplyReachesTheOutsideFunctionAtEveryLevel)
{
    FakeSvsControl fake(FakePath("full"));
    ASSERT_NO_FATAL_FAILURE(StartFullFake(fake));
    constexpr uint32_t kDepth = 40;
    fake.TraceDepth(kDepth);
    EXPECT_EQ(SVLogTraceA(1, 2, "%d", 3), FakeSvsResult(FakeSlot::SVLogTraceA));
    // Recorded as each level returns: the innermost first, which traced no further.
    std::vector<int32_t> nested;
    for (const auto& call : fake.Calls())
        if (call.name == "SVLogTraceA")
            nested.push_back(call.nestedResult);
    const size_t traces = nested.size();
    ASSERT_FALSE(nested.empty());
    EXPECT_EQ(nested.front(), 0);
    EXPECT_EQ(std::vector<int32_t>(nested.begin() + 1, nested.end()),
              std::vector<int32_t>(traces - 1, FakeSvsResult(FakeSlot::SVLogTraceA)));
    EXPECT_EQ(traces, kDepth + 1);
    EXPECT_EQ(SVLibClose(), FakeSvsResult(FakeSlot::SVLibClose));
}

TEST(SvThreads, ForwardersRacingCloseAndInitSeeTheOutsideResultOrMinus1003)
{
    UseFake("full");
    testing::internal::CaptureStdout();
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, forwarded{0}, refused{0};
    std::vector<std::thread> callers;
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
    stop = true;
    for (auto& t : callers)
        t.join();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(forwarded + refused, 0);
}

} // namespace
