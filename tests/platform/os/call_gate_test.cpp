// The call gate: calls admitted while open and turned away once closing, nesting on one thread,
// a closer that waits for running calls (and only as long as it is allowed to), a wake hook that
// ends calls which wait, also those that began to wait after the close had started, and no call
// inside once the close has drained, with many threads calling.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "zkr/os/call_gate.h"
#include "zkr/os/event.h"

using namespace zkr::os;
using namespace std::chrono_literals;

namespace {

TEST(CallGate, AdmitsWhileOpenRefusesOnceClosingAndAgainAfterReopen)
{
    CallGate gate;
    {
        CallScope outer(gate);
        ASSERT_TRUE(outer);
        CallScope nested(gate); // a thread inside may call again
        EXPECT_TRUE(nested);
        EXPECT_FALSE(gate.Idle());
    }
    EXPECT_TRUE(gate.Idle());
    EXPECT_TRUE(gate.BeginClose());
    EXPECT_FALSE(gate.BeginClose()); // only one closer begins the close
    EXPECT_FALSE(CallScope(gate));
    EXPECT_TRUE(gate.Idle()); // a refused call leaves no count behind
    gate.Reopen();
    EXPECT_TRUE(CallScope(gate));

    CallGate closed(CallGate::Initially::Closed);
    EXPECT_FALSE(CallScope(closed));
    EXPECT_TRUE(closed.Closing());
}

TEST(CallGate, CloserWaitsForARunningCallAndGivesUpAtItsBound)
{
    CallGate gate;
    Event release(Event::Mode::Manual);
    Event inside(Event::Mode::Manual);
    std::thread caller([&] {
        CallScope call(gate);
        inside.Set();
        release.Wait(Event::kInfinite);
    });
    ASSERT_TRUE(inside.Wait(5000));
    ASSERT_TRUE(gate.BeginClose());
    const auto start = CallGate::Clock::now();
    EXPECT_FALSE(gate.WaitIdle(50ms));
    EXPECT_GE(CallGate::Clock::now() - start, 50ms);

    std::atomic<bool> drained{false};
    std::thread closer([&] { drained = gate.WaitIdle(); });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(drained);
    release.Set();
    closer.join();
    caller.join();
    EXPECT_TRUE(drained);
}

// The hook runs at once and again every interval: a call that passed the gate before the close
// but began to wait only after the first wake is ended by a later one.
TEST(CallGate, WakeHookEndsCallsThatWaitIncludingOnesThatBeganLate)
{
    CallGate gate;
    Event wakeup(Event::Mode::Auto);
    Event admitted(Event::Mode::Manual);
    Event mayWait(Event::Mode::Manual);
    std::atomic<int> wakes{0};
    std::thread caller([&] {
        CallScope call(gate);
        admitted.Set();
        mayWait.Wait(Event::kInfinite);
        wakeup.Wait(Event::kInfinite); // ends only when the owner's hook sets it
    });
    ASSERT_TRUE(admitted.Wait(5000));
    ASSERT_TRUE(gate.BeginClose());
    const bool drained = gate.WaitIdle(
        [&] {
            if (wakes++ == 0) {
                wakeup.Set();  // taken by nobody: the call does not wait yet
                wakeup.Reset();
                mayWait.Set(); // now it starts to wait
            } else {
                wakeup.Set();
            }
        },
        10ms, 5000ms);
    caller.join();
    EXPECT_TRUE(drained);
    EXPECT_GE(wakes.load(), 2);
}

// Many threads calling while the gate closes: once the close has drained, no call is inside and
// none gets in.
TEST(CallGate, NoCallInsideOnceTheCloseHasDrained)
{
    for (int round = 0; round < 20; ++round) {
        CallGate gate;
        std::atomic<int> inside{0}, afterDrain{0};
        std::atomic<bool> drained{false}, stop{false};
        std::vector<std::thread> callers;
        for (int t = 0; t < 8; ++t)
            callers.emplace_back([&] {
                while (!stop) {
                    CallScope call(gate);
                    if (!call)
                        continue;
                    ++inside;
                    if (drained)
                        ++afterDrain;
                    --inside;
                }
            });
        std::this_thread::sleep_for(1ms);
        gate.BeginClose();
        ASSERT_TRUE(gate.WaitIdle(5000ms));
        drained = true;
        EXPECT_EQ(inside.load(), 0);
        std::this_thread::sleep_for(2ms);
        stop = true;
        for (auto& t : callers)
            t.join();
        EXPECT_EQ(afterDrain.load(), 0);
    }
}

} // namespace
