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
        zkr::plugin::CallbackSet set(64, [] { return false; });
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
    zkr::plugin::CallbackSet set(64, [] { return false; });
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
// says the device is gone.
TEST(CallbackSet, ACloseEndsARegistrationsWaitForTheRunningCallback)
{
    std::atomic<bool> closing{false};
    zkr::plugin::CallbackSet set(64, [&] { return closing.load(); });
    HeldCallback held;
    ASSERT_EQ(set.SetFrame(nullptr, &HeldCallback::Call, &held, FRAME_CALLBACK_RAW), RESULT_OK);
    auto call = CallOnDeviceThread(set);
    held.entered.get_future().wait();

    std::atomic<int> replaced{0};
    auto frame = std::async(std::launch::async, [&] { return set.SetFrame(nullptr, &Counting, &replaced, FRAME_CALLBACK_RAW); });
    auto info = std::async(std::launch::async, [&] { return set.SetInfo(nullptr, nullptr, nullptr); });
    EXPECT_EQ(frame.wait_for(100ms), std::future_status::timeout);
    // Woken without the close, they wait on.
    set.WakeWaiters();
    EXPECT_EQ(frame.wait_for(50ms), std::future_status::timeout);
    closing = true;
    set.WakeWaiters();
    ASSERT_EQ(frame.wait_for(2s), std::future_status::ready) << "the close did not end the wait";
    ASSERT_EQ(info.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(frame.get(), RESULT_INVALID_HANDLE);
    EXPECT_EQ(info.get(), RESULT_INVALID_HANDLE);
    EXPECT_FALSE(held.returned.load());
    held.release.set_value();
    EXPECT_TRUE(call.get());
    EXPECT_EQ(replaced.load(), 0);

    // With nothing running there is nothing to wait for: the registration goes through.
    EXPECT_EQ(set.SetFrame(nullptr, &Counting, &replaced, FRAME_CALLBACK_RAW), RESULT_OK);
    EXPECT_TRUE(set.CallFrame(FRAME_CALLBACK_RAW, FrameInfo{}));
    EXPECT_EQ(replaced.load(), 1);
}

TEST(CallbackSet, ACallbackThatClosesItsDeviceTellsItsCallerTheObjectIsGone)
{
    zkr::plugin::CallbackSet set(64, [] { return false; });
    const FrameCallback closes = [](DEVICE_HANDLE, FrameInfo, void*) { zkr::plugin::CallbackSet::MarkClosedOnThisThread(); };
    ASSERT_EQ(set.SetFrame(nullptr, closes, nullptr, FRAME_CALLBACK_RAW), RESULT_OK);
    // On a thread of its own: the mark stays with the thread, which leaves after it.
    EXPECT_FALSE(CallOnDeviceThread(set).get());
}

// An application's exception ends neither the device's thread nor the running mark, so a later
// registration does not wait for ever.
TEST(CallbackSet, AThrowingCallbackIsNoLongerRunningOnceItHasThrown)
{
    zkr::plugin::CallbackSet set(64, [] { return false; });
    const FrameCallback throws = [](DEVICE_HANDLE, FrameInfo, void*) { throw 42; };
    ASSERT_EQ(set.SetFrame(nullptr, throws, nullptr, FRAME_CALLBACK_RAW), RESULT_OK);
    EXPECT_TRUE(CallOnDeviceThread(set).get());
    auto unset = std::async(std::launch::async, [&] { return set.SetFrame(nullptr, nullptr, nullptr, FRAME_CALLBACK_RAW); });
    ASSERT_EQ(unset.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(unset.get(), RESULT_OK);
}

} // namespace
