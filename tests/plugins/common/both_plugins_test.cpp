// The two device plug-ins answer alike where they do the same thing, driven through the SDK's
// exports over an emulated camera of each family: numbers given as text, unregistering a callback
// that runs, software triggers, a callback that closes its own camera while other threads call
// on it, and a stop beside a single frame grabbed while idle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KX_SDK.h"
#include "zkr/emu/drn.h"
#include "zkr/emu/usb_bus.h"
#include "zkr/emu/usb_camera.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int32_t kExposureTime = 0x121A;
constexpr int32_t kTriggerMode = 0x120F;
constexpr int32_t kTriggerSoftware = 0x1210;
constexpr int32_t kTriggerSource = 0x1211;
constexpr int32_t kDisplayWidth = 0x0204; // kept by the device object itself, with no bounds of the camera's

enum class Family { Usb3, Drn };

std::string FamilyName(const testing::TestParamInfo<Family>& info)
{
    return info.param == Family::Usb3 ? "Usb3" : "Drn";
}

// Ends the test program when calls that must return do not: a deadlock would otherwise hang the
// run until CTest's time-out, without a word about where.
void FailIfStuck(bool returned, const char* what)
{
    if (returned)
        return;
    std::fprintf(stderr, "%s did not return: deadlock\n", what);
    std::fflush(stderr);
    std::_Exit(1);
}

// One emulated camera of the family, opened through the exports.
class BothPlugins : public testing::TestWithParam<Family> {
protected:
    void SetUp() override
    {
        zkr::emu::UsbBus::Instance().RemoveAll();
        zkr::emu::Drn().Reset();
        const uint32_t family = GetParam() == Family::Usb3 ? FAMILY_USB : FAMILY_DRN;
        if (GetParam() == Family::Usb3) {
            zkr::emu::UsbCameraConfig config;
            config.serial = "ZP000001";
            config.product = "PX_K0860M";
            config.width = 96;
            config.height = 40;
            config.pixelBits = 8;
            config.frameRate = 200;
            m_usb = zkr::emu::UsbBus::Instance().Add(config);
            m_serial = config.serial;
        } else {
            zkr::emu::DrnCameraSpec spec;
            spec.serial = 4713;
            spec.triggerTimeoutMs = 3000;
            zkr::emu::Drn().AddCamera(spec);
            m_serial = std::to_string(spec.serial);
        }
        uint8_t count = 0;
        ASSERT_EQ(KX_DeviceScan(&count, family), RESULT_OK);
        ASSERT_EQ(KX_DeviceOpen(m_serial.c_str(), &m_handle, DEVICE_SN, family), RESULT_OK);
    }

    void TearDown() override
    {
        if (m_handle) {
            KX_CaptureStop(m_handle);
            EXPECT_EQ(KX_DeviceClose(&m_handle), RESULT_OK);
        }
        zkr::emu::UsbBus::Instance().RemoveAll();
        zkr::emu::Drn().Reset();
        m_usb.reset();
    }

    RESULT_CODE SetText(int32_t id, const char* text)
    {
        PARAM_ITEM item{};
        item.lParamID = id;
        return KX_ParamSetValue(m_handle, &item, text, VALUE_STRING);
    }
    RESULT_CODE SetInt(int32_t id, int32_t value)
    {
        PARAM_ITEM item{};
        item.lParamID = id;
        return KX_ParamSetValue(m_handle, &item, &value, VALUE_INT);
    }
    int32_t GetInt(int32_t id)
    {
        PARAM_ITEM item{};
        item.lParamID = id;
        int32_t value = -12345;
        EXPECT_EQ(KX_ParamGetValue(m_handle, &item, &value, VALUE_INT), RESULT_OK) << std::hex << id;
        return value;
    }

    // The trigger on, from software or from the camera's trigger input.
    void TriggerFrom(const char* source)
    {
        ASSERT_EQ(SetText(kTriggerSource, source), RESULT_OK);
        ASSERT_EQ(SetText(kTriggerMode, "On"), RESULT_OK);
    }
    // A pulse on the camera's trigger input.
    void PulseTrigger()
    {
        if (m_usb)
            m_usb->PulseTriggerLine();
        else
            zkr::emu::Drn().Trigger(std::stoi(m_serial));
    }

    DEVICE_HANDLE m_handle = nullptr;
    std::shared_ptr<zkr::emu::UsbCamera> m_usb;
    std::string m_serial;
};

// "01000" is a thousand and "1.5" rounds to 2 on both, whatever else a text may be.
TEST_P(BothPlugins, NumbersGivenAsTextReadAlike)
{
    ASSERT_EQ(SetText(kExposureTime, "01000"), RESULT_OK);
    EXPECT_EQ(GetInt(kExposureTime), 1000);

    const struct {
        const char* text;
        RESULT_CODE result;
        int32_t readBack; // when taken
    } cases[] = {
        {"01000", RESULT_OK, 1000},
        {"1.5", RESULT_OK, 2},
        {"2.5", RESULT_OK, 3},
        {"-2.5", RESULT_OK, -3},
        {" 640 ", RESULT_OK, 640},
        {"6.4e2", RESULT_OK, 640},
        {"0x10", RESULT_INVALID_PARAMETER, 0},
        {"1,5", RESULT_INVALID_PARAMETER, 0},
        {"12px", RESULT_INVALID_PARAMETER, 0},
        {"", RESULT_INVALID_PARAMETER, 0},
        {"inf", RESULT_INVALID_PARAMETER, 0},
        {"1e400", RESULT_REFUSED, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        ASSERT_EQ(SetInt(kDisplayWidth, 77), RESULT_OK);
        EXPECT_EQ(SetText(kDisplayWidth, c.text), c.result);
        EXPECT_EQ(GetInt(kDisplayWidth), c.result == RESULT_OK ? c.readBack : 77);
    }
}

// A frame callback that holds the device's thread until released.
struct HeldCallback {
    std::atomic<bool> once{false};
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released{release.get_future().share()};
    std::atomic<bool> returned{false};

    static void Call(DEVICE_HANDLE, FrameInfo, void* user)
    {
        auto* self = static_cast<HeldCallback*>(user);
        if (self->once.exchange(true))
            return;
        self->entered.set_value();
        self->released.wait();
        self->returned = true;
    }
};

// What unregistering a callback answered, and whether the held callback had returned by then.
using Unregistered = std::pair<RESULT_CODE, bool>;

// Registers `held` on the device, starts the capture and, once the callback runs, unregisters it
// on another thread (`unset`).
void UnregisterWhileHeld(DEVICE_HANDLE handle, HeldCallback& held, std::future<Unregistered>& unset)
{
    ASSERT_EQ(KX_SetFrameCallback(handle, &HeldCallback::Call, &held, FRAME_CALLBACK_RAW), RESULT_OK);
    ASSERT_EQ(KX_CaptureStart(handle), RESULT_OK);
    ASSERT_EQ(held.entered.get_future().wait_for(5s), std::future_status::ready) << "no frame came";
    unset = std::async(std::launch::async, [&held, handle] {
        const RESULT_CODE r = KX_SetFrameCallback(handle, nullptr, nullptr, FRAME_CALLBACK_RAW);
        return Unregistered(r, held.returned.load());
    });
}

// After KX_SetFrameCallback(null) returns, the old callback no longer runs, so the application
// may free what it handed over; a callback that unregisters itself does not wait for itself.
TEST_P(BothPlugins, UnregisteringWaitsForTheRunningCallback)
{
    HeldCallback held;
    std::future<Unregistered> unset;
    ASSERT_NO_FATAL_FAILURE(UnregisterWhileHeld(m_handle, held, unset));
    // Released once the registration has returned or has surely reached its wait.
    unset.wait_for(300ms);
    held.release.set_value();
    const auto [result, callbackHadReturned] = unset.get();
    EXPECT_EQ(result, RESULT_OK);
    EXPECT_TRUE(callbackHadReturned) << "KX_SetFrameCallback(null) returned while the callback still ran";

    struct Self {
        DEVICE_HANDLE handle = nullptr;
        std::atomic<bool> once{false};
        std::promise<RESULT_CODE> result;
    } self;
    self.handle = m_handle;
    const FrameCallback unregistersItself = [](DEVICE_HANDLE, FrameInfo, void* user) {
        auto* s = static_cast<Self*>(user);
        if (!s->once.exchange(true))
            s->result.set_value(KX_SetFrameCallback(s->handle, nullptr, nullptr, FRAME_CALLBACK_RAW));
    };
    ASSERT_EQ(KX_SetFrameCallback(m_handle, unregistersItself, &self, FRAME_CALLBACK_RAW), RESULT_OK);
    auto inside = self.result.get_future();
    FailIfStuck(inside.wait_for(10s) == std::future_status::ready, "a callback unregistering itself");
    EXPECT_EQ(inside.get(), RESULT_OK);
    // Returns once that callback has: `self` goes.
    EXPECT_EQ(KX_SetFrameCallback(m_handle, nullptr, nullptr, FRAME_CALLBACK_RAW), RESULT_OK);
}

// A close from another thread while a callback runs and another thread unregisters: the
// unregistering still returns only after the callback has, and the close after both.
TEST_P(BothPlugins, ACloseElsewhereLeavesUnregisteringWaitingForTheCallback)
{
    HeldCallback held;
    std::future<Unregistered> unset;
    ASSERT_NO_FATAL_FAILURE(UnregisterWhileHeld(m_handle, held, unset));
    unset.wait_for(100ms);
    auto close = std::async(std::launch::async, [this] { return KX_DeviceClose(&m_handle); });
    EXPECT_EQ(close.wait_for(300ms), std::future_status::timeout) << "the close did not wait for the calls";
    held.release.set_value();
    FailIfStuck(unset.wait_for(10s) == std::future_status::ready, "unregistering beside a close");
    FailIfStuck(close.wait_for(10s) == std::future_status::ready, "a close beside unregistering");
    const auto [result, callbackHadReturned] = unset.get();
    EXPECT_TRUE(result == RESULT_OK || result == RESULT_INVALID_HANDLE) << std::hex << result;
    EXPECT_TRUE(callbackHadReturned) << "KX_SetFrameCallback(null) returned while the callback still ran";
    EXPECT_EQ(close.get(), RESULT_OK);
}

// Ten triggers answered OK in a row are ten frames, not one: the frames' numbers run to ten.
TEST_P(BothPlugins, TenSoftwareTriggersAnsweredOkGiveTenFrames)
{
    TriggerFrom("Software");
    if (HasFatalFailure())
        return;
    struct Seen {
        std::mutex mutex;
        std::condition_variable cv;
        uint32_t last = 0;
    } seen;
    const FrameCallback record = [](DEVICE_HANDLE, FrameInfo frame, void* user) {
        auto* s = static_cast<Seen*>(user);
        {
            std::lock_guard lock(s->mutex);
            s->last = std::max(s->last, frame.FrameNumber);
        }
        s->cv.notify_all();
    };
    ASSERT_EQ(KX_SetFrameCallback(m_handle, record, &seen, FRAME_CALLBACK_RAW), RESULT_OK);
    ASSERT_EQ(KX_CaptureStart(m_handle), RESULT_OK);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(SetInt(kTriggerSoftware, 1), RESULT_OK) << "trigger " << i;

    std::unique_lock lock(seen.mutex);
    EXPECT_TRUE(seen.cv.wait_for(lock, 10s, [&] { return seen.last >= 10; })) << "frames up to " << seen.last;
    // No eleventh frame follows.
    seen.cv.wait_for(lock, 300ms, [&] { return seen.last > 10; });
    EXPECT_EQ(seen.last, 10u);
    lock.unlock();
    EXPECT_EQ(KX_SetFrameCallback(m_handle, nullptr, nullptr, FRAME_CALLBACK_RAW), RESULT_OK); // `seen` goes
}

// The calls another thread may be making when a frame callback closes its own camera. Each
// loops until the handle is refused, so one of them runs whenever the close comes.
struct ConcurrentCall {
    const char* what;
    std::function<RESULT_CODE(DEVICE_HANDLE)> call;
};

const ConcurrentCall kConcurrentCalls[] = {
    {"set callback",
     [](DEVICE_HANDLE h) { return KX_SetFrameCallback(h, nullptr, nullptr, FRAME_CALLBACK_AUX); }},
    {"unset the closing callback",
     [](DEVICE_HANDLE h) { return KX_SetFrameCallback(h, nullptr, nullptr, FRAME_CALLBACK_RAW); }},
    {"stop", [](DEVICE_HANDLE h) { return KX_CaptureStop(h); }},
    {"single frame",
     [](DEVICE_HANDLE h) {
         FrameInfo frame{};
         return KX_SingleFrameCapture(h, &frame, 0, 20000, 1);
     }},
    {"parameter get",
     [](DEVICE_HANDLE h) {
         PARAM_ITEM item{};
         item.lParamID = kExposureTime;
         int32_t value = 0;
         return KX_ParamGetValue(h, &item, &value, VALUE_INT);
     }},
    {"parameter set",
     [](DEVICE_HANDLE h) {
         PARAM_ITEM item{};
         item.lParamID = kExposureTime;
         int32_t value = 2000;
         return KX_ParamSetValue(h, &item, &value, VALUE_INT);
     }},
};

// A frame callback closes its own camera while another thread is inside a call on it: both
// return, the close with RESULT_OK, and the other thread's calls end with the handle refused.
TEST_P(BothPlugins, ACallbackClosingItsCameraReturnsWhateverElseRuns)
{
    for (const ConcurrentCall& concurrent : kConcurrentCalls) {
        SCOPED_TRACE(concurrent.what);
        if (!m_handle) {
            SetUp();
            if (HasFatalFailure())
                return;
        }
        struct Closer {
            DEVICE_HANDLE handle = nullptr;
            std::atomic<bool> once{false};
            std::promise<void> inside;
            std::promise<void> callerStarted;
            std::promise<RESULT_CODE> closed;
        };
        // Kept for the rest of the program: the callback still returns through it once the close
        // it made has returned, and nothing is left to wait for that.
        static std::deque<Closer> s_closers;
        Closer& closer = s_closers.emplace_back();
        closer.handle = m_handle;
        const FrameCallback closes = [](DEVICE_HANDLE, FrameInfo, void* user) {
            auto* c = static_cast<Closer*>(user);
            if (c->once.exchange(true))
                return;
            c->inside.set_value();
            c->callerStarted.get_future().wait();
            std::this_thread::sleep_for(50ms); // the other thread is inside its call by now
            DEVICE_HANDLE h = c->handle;
            c->closed.set_value(KX_DeviceClose(&h));
        };
        ASSERT_EQ(KX_SetFrameCallback(m_handle, closes, &closer, FRAME_CALLBACK_RAW), RESULT_OK);
        auto inside = closer.inside.get_future();
        auto closed = closer.closed.get_future();
        ASSERT_EQ(KX_CaptureStart(m_handle), RESULT_OK);
        ASSERT_EQ(inside.wait_for(5s), std::future_status::ready) << "no frame came";

        const DEVICE_HANDLE handle = m_handle;
        auto caller = std::async(std::launch::async, [&closer, &concurrent, handle] {
            closer.callerStarted.set_value();
            RESULT_CODE r;
            const auto until = Clock::now() + 20s;
            do
                r = concurrent.call(handle);
            while (r != RESULT_INVALID_HANDLE && Clock::now() < until);
            return r;
        });
        const auto start = Clock::now();
        FailIfStuck(closed.wait_for(15s) == std::future_status::ready, "the close inside the callback");
        FailIfStuck(caller.wait_for(15s) == std::future_status::ready, "the concurrent call");
        EXPECT_EQ(closed.get(), RESULT_OK);
        EXPECT_EQ(caller.get(), RESULT_INVALID_HANDLE);
        EXPECT_LT(Clock::now() - start, 6s);
        m_handle = nullptr;
        TearDown();
    }
}

// A stop ends what the start began. A single frame grabbed while idle on another thread waits on
// for its frame, which then arrives whole; the stop itself answers at once.
TEST_P(BothPlugins, AStopLeavesAnIdleSingleFrameWaitingForItsFrame)
{
    TriggerFrom("TriggerLine0");
    if (HasFatalFailure())
        return;
    const DEVICE_HANDLE handle = m_handle;
    auto grab = std::async(std::launch::async, [handle] {
        FrameInfo frame{};
        const RESULT_CODE r = KX_SingleFrameCapture(handle, &frame, 0, 2500, 1);
        return std::make_pair(r, frame);
    });
    std::this_thread::sleep_for(150ms); // the grab waits for its trigger by now
    ASSERT_EQ(grab.wait_for(0ms), std::future_status::timeout) << "the single frame did not wait";

    const auto before = Clock::now();
    auto stop = std::async(std::launch::async, [handle] { return KX_CaptureStop(handle); });
    ASSERT_EQ(stop.wait_for(1s), std::future_status::ready) << "the stop waited for the idle single frame";
    const RESULT_CODE stopped = stop.get();
    EXPECT_TRUE(stopped == RESULT_CAPTURE_STOPPED || stopped == RESULT_INVALID_STATE) << std::hex << stopped;
    EXPECT_LT(Clock::now() - before, 1s);
    EXPECT_EQ(grab.wait_for(200ms), std::future_status::timeout) << "the stop ended the idle single frame";

    PulseTrigger();
    ASSERT_EQ(grab.wait_for(5s), std::future_status::ready);
    const auto [result, frame] = grab.get();
    EXPECT_EQ(result, RESULT_OK);
    EXPECT_NE(frame.Buffer, nullptr);
    EXPECT_GT(frame.Size, 0u);
}

INSTANTIATE_TEST_SUITE_P(Families, BothPlugins, testing::Values(Family::Usb3, Family::Drn), FamilyName);

} // namespace
