// The callback set both device plug-ins keep: a registration waits for a callback running on
// another thread, never for one it is called from, and a close of the device ends that wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "CallbackSet.h"

namespace {

using namespace std::chrono_literals;

// A frame callback that holds its thread until released, and says when it has returned.
struct HeldCallback {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released{release.get_future().share()};
    std::atomic<bool> returned{false};
    std::function<void()> inside; // runs while the callback is held, before it waits

    static void Call(DEVICE_HANDLE, FrameInfo, void* user)
    {
        auto* self = static_cast<HeldCallback*>(user);
        if (self->inside)
            self->inside();
        self->entered.set_value();
        self->released.wait();
        self->returned = true;
    }
};

void Counting(DEVICE_HANDLE, FrameInfo, void* user) { ++*static_cast<std::atomic<int>*>(user); }

// Calls the kind-0 callback on a thread of its own, as a device's thread does; the future holds
// CallFrame's answer.
std::future<bool> CallOnDeviceThread(zkr::plugin::CallbackSet& set)
{
    return std::async(std::launch::async, [&set] { return set.CallFrame(FRAME_CALLBACK_RAW, FrameInfo{}); });
}

TEST(CallbackSet, UnregisteringWaitsForTheRunningCallbackFromAnyOtherThread)
{
    for (const uint32_t kind : {uint32_t(FRAME_CALLBACK_RAW), uint32_t(FRAME_CALLBACK_RGB), uint32_t(FRAME_CALLBACK_AUX), 7u}) {
        SCOPED_TRACE(kind);
        zkr::plugin::CallbackSet set(64);
        HeldCallback held;
        ASSERT_EQ(set.SetFrame(nullptr, &HeldCallback::Call, &held, FRAME_CALLBACK_RAW), RESULT_OK);
        auto call = CallOnDeviceThread(set);
        held.entered.get_future().wait();

        // Every registration waits, whatever its kind: each may free what a callback uses.
        auto unset = std::async(std::launch::async, [&] {
            const RESULT_CODE r = set.SetFrame(nullptr, nullptr, nullptr, kind);
            return std::make_pair(r, held.returned.load());
        });
        EXPECT_EQ(unset.wait_for(200ms), std::future_status::timeout) << "returned while the callback ran";
        held.release.set_value();
        const auto [result, callbackHadReturned] = unset.get();
        EXPECT_EQ(result, RESULT_OK);
        EXPECT_TRUE(callbackHadReturned);
        EXPECT_TRUE(call.get());
    }
}

TEST(CallbackSet, ARegistrationFromInsideTheCallbackDoesNotWaitForItself)
{
    zkr::plugin::CallbackSet set(64);
    HeldCallback held;
    std::atomic<int> others{0};
    RESULT_CODE inside[2] = {RESULT_FAILED, RESULT_FAILED};
    held.inside = [&] {
        inside[0] = set.SetFrame(nullptr, &Counting, &others, FRAME_CALLBACK_AUX);
        inside[1] = set.SetInfo(nullptr, nullptr, nullptr);
    };
    ASSERT_EQ(set.SetFrame(nullptr, &HeldCallback::Call, &held, FRAME_CALLBACK_RAW), RESULT_OK);
    auto call = CallOnDeviceThread(set);
    held.entered.get_future().wait(); // a deadlock would hang here
    held.release.set_value();
    EXPECT_TRUE(call.get());
    EXPECT_EQ(inside[0], RESULT_OK);
    EXPECT_EQ(inside[1], RESULT_OK);
    EXPECT_TRUE(set.CallFrame(FRAME_CALLBACK_AUX, FrameInfo{}));
    EXPECT_EQ(others.load(), 1) << "the registration made inside the callback holds";
}

// A callback that closes its own device waits for the calls on the device; a registration
// waiting for that callback is one of them, so the close ends its wait: it changes nothing and
// says the device is gone. A close on any other thread leaves the wait as it is: the registration
// returns only once the callback has.
TEST(CallbackSet, ACallbackClosingItsDeviceEndsTheRegistrationsWaitingForIt)
{
    zkr::plugin::CallbackSet set(64);
    HeldCallback held;
    std::promise<void> waiting;
    std::shared_future<void> registrationsWait = waiting.get_future().share();
    std::future<RESULT_CODE> frame, info;
    std::atomic<int> replaced{0};
    std::future_status whileRunning = std::future_status::deferred;
    std::promise<void> started;
    held.inside = [&] {
        started.set_value();
        registrationsWait.wait();
        set.EndWaitsForThisThreadsCallback(); // as the close from inside the callback does
        whileRunning = frame.wait_for(2s);
    };
    ASSERT_EQ(set.SetFrame(nullptr, &HeldCallback::Call, &held, FRAME_CALLBACK_RAW), RESULT_OK);
    auto call = std::async(std::launch::async, [&set] {
        // The callback closes its device only once the registrations wait for it.
        return set.CallFrame(FRAME_CALLBACK_RAW, FrameInfo{});
    });
    started.get_future().wait();
    // Registrations from other threads, waiting for the running callback.
    frame = std::async(std::launch::async, [&] { return set.SetFrame(nullptr, &Counting, &replaced, FRAME_CALLBACK_RAW); });
    info = std::async(std::launch::async, [&] { return set.SetInfo(nullptr, nullptr, nullptr); });
    // A close on this thread, which runs no callback, ends no wait.
    std::this_thread::sleep_for(100ms);
    set.EndWaitsForThisThreadsCallback();
    EXPECT_EQ(frame.wait_for(100ms), std::future_status::timeout);
    waiting.set_value();
    held.entered.get_future().wait();
    EXPECT_EQ(whileRunning, std::future_status::ready) << "the registration still waits for the closing callback";
    ASSERT_EQ(info.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(frame.get(), RESULT_INVALID_HANDLE);
    EXPECT_EQ(info.get(), RESULT_INVALID_HANDLE);
    EXPECT_FALSE(held.returned.load());
    held.release.set_value();
    EXPECT_TRUE(call.get());
    EXPECT_EQ(replaced.load(), 0);

    // The callback returned (its close gave up): registrations go through, and wait again.
    EXPECT_EQ(set.SetFrame(nullptr, &Counting, &replaced, FRAME_CALLBACK_RAW), RESULT_OK);
    EXPECT_TRUE(set.CallFrame(FRAME_CALLBACK_RAW, FrameInfo{}));
    EXPECT_EQ(replaced.load(), 1);
}

TEST(CallbackSet, ACallbackThatClosesItsDeviceTellsItsCallerTheObjectIsGone)
{
    zkr::plugin::CallbackSet set(64);
    const FrameCallback closes = [](DEVICE_HANDLE, FrameInfo, void*) { zkr::plugin::CallbackSet::MarkClosedOnThisThread(); };
    ASSERT_EQ(set.SetFrame(nullptr, closes, nullptr, FRAME_CALLBACK_RAW), RESULT_OK);
    // On a thread of its own: the mark stays with the thread, which leaves after it.
    EXPECT_FALSE(CallOnDeviceThread(set).get());
}

// An application's exception ends neither the device's thread nor the running mark, so a later
// registration does not wait for ever.
TEST(CallbackSet, AThrowingCallbackIsNoLongerRunningOnceItHasThrown)
{
    zkr::plugin::CallbackSet set(64);
    const FrameCallback throws = [](DEVICE_HANDLE, FrameInfo, void*) { throw 42; };
    ASSERT_EQ(set.SetFrame(nullptr, throws, nullptr, FRAME_CALLBACK_RAW), RESULT_OK);
    EXPECT_TRUE(CallOnDeviceThread(set).get());
    auto unset = std::async(std::launch::async, [&] { return set.SetFrame(nullptr, nullptr, nullptr, FRAME_CALLBACK_RAW); });
    ASSERT_EQ(unset.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(unset.get(), RESULT_OK);
}

} // namespace
