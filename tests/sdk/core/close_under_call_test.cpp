// A device closed while other threads are inside exports on it: the close ends the calls that
// wait (as a stop or a time-out would), waits for every call before the device object goes, and
// the handle then answers RESULT_INVALID_HANDLE. Run under ASan, a call that touches the freed
// object or its unloaded plug-in fails the test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "KX_SDK.h"
#include "emulated_usb_camera.h"
#include "thread_wait.h"
#include "wait_until.h"
#include "zkr/emu/drn.h"
#include "zkr/emu/usb_bus.h"
#include "zkr/emu/usb_camera.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

enum class Family { Usb3, Drn };

// One emulated camera of the family, with its trigger on and no trigger ever coming, opened
// through the exports.
class TriggeredCamera {
public:
    explicit TriggeredCamera(Family family, uint32_t drnTriggerTimeoutMs = 1000) : m_family(family)
    {
        if (family == Family::Usb3) {
            zkr::emu::UsbBus::Instance().RemoveAll();
            m_serial = "ZC000001";
            m_usb = zkr::emu::UsbBus::Instance().Add(zkr::test::Mono8Camera(m_serial));
            m_usb->SetRegister(0xFF1D, 2); // waits for a pulse on its trigger line
        } else {
            zkr::emu::Drn().Reset();
            zkr::emu::DrnCameraSpec spec;
            spec.serial = 4712;
            spec.triggerTimeoutMs = drnTriggerTimeoutMs;
            zkr::emu::Drn().AddCamera(spec);
            m_serial = std::to_string(spec.serial);
        }
    }
    ~TriggeredCamera()
    {
        if (m_handle)
            KX_DeviceClose(&m_handle);
        if (m_family == Family::Usb3)
            zkr::emu::UsbBus::Instance().RemoveAll();
        else
            zkr::emu::Drn().Reset();
    }

    // Scans, opens, switches the trigger on where the plug-in holds it, and starts capture when
    // asked to.
    void Open(bool capture)
    {
        const uint32_t family = m_family == Family::Usb3 ? FAMILY_USB : FAMILY_DRN;
        uint8_t count = 0;
        ASSERT_EQ(KX_DeviceScan(&count, family), RESULT_OK);
        ASSERT_EQ(KX_DeviceOpen(m_serial.c_str(), &m_handle, DEVICE_SN, family), RESULT_OK);
        if (m_family == Family::Drn) {
            PARAM_ITEM item{};
            item.lParamID = 0x1211; // trigger source: the line, not software
            ASSERT_EQ(KX_ParamSetValue(m_handle, &item, "TriggerLine0", VALUE_STRING), RESULT_OK);
            item.lParamID = 0x120F; // trigger mode
            ASSERT_EQ(KX_ParamSetValue(m_handle, &item, "On", VALUE_STRING), RESULT_OK);
        }
        if (capture) {
            ASSERT_EQ(KX_CaptureStart(m_handle), RESULT_OK);
        }
    }

    DEVICE_HANDLE m_handle = nullptr;

private:
    Family m_family;
    std::string m_serial;
    std::shared_ptr<zkr::emu::UsbCamera> m_usb;
};

struct WaitCase {
    const char* what;
    Family family;
    bool capture;              // capture started before the single frame is asked for
    RESULT_CODE waitAnswer;    // what the single frame answers once the close has ended it
    std::chrono::milliseconds bound; // the close and the ended call return within this
};

TEST(CloseUnderCall, ASingleFrameWaitingForATriggerEndsAndTheHandleIsThenRefused)
{
    const WaitCase cases[] = {
        {"USB3 idle", Family::Usb3, false, RESULT_TIMEOUT, 1500ms},
        {"USB3 capturing", Family::Usb3, true, RESULT_TIMEOUT, 1500ms},
        {"DRN capturing", Family::Drn, true, RESULT_FAILED, 1500ms},
        // Idle, the camera library itself waits for the trigger: the close waits for its time-out.
        {"DRN idle", Family::Drn, false, RESULT_CAPTURE_FAILED, 300ms + 1500ms},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.what);
        TriggeredCamera camera(c.family, 300);
        camera.Open(c.capture);
        if (HasFatalFailure())
            return;
        const DEVICE_HANDLE handle = camera.m_handle;

        // The waiting call's own time-out lies far beyond the bound.
        std::atomic<pid_t> waiting{0};
        auto waiter = std::async(std::launch::async, [handle, &waiting] {
            waiting = zkr::test::ThreadId();
            FrameInfo frame{};
            const RESULT_CODE r = KX_SingleFrameCapture(handle, &frame, 0, 20000, 1);
            return std::make_pair(r, Clock::now());
        });
        ASSERT_TRUE(zkr::test::WaitUntil([&] { return waiting && zkr::test::InTimedWait(waiting); }))
            << "the single frame did not wait";
        ASSERT_EQ(waiter.wait_for(0ms), std::future_status::timeout) << "the single frame did not wait";

        const auto start = Clock::now();
        EXPECT_EQ(KX_DeviceClose(&camera.m_handle), RESULT_OK);
        const auto closed = Clock::now();
        EXPECT_EQ(camera.m_handle, nullptr);
        EXPECT_LT(closed - start, c.bound);
        ASSERT_EQ(waiter.wait_for(c.bound), std::future_status::ready) << "the single frame still waits";
        // Whether the close waited for the call before the device object went is what the
        // AddressSanitizer build sees (a call still inside would read freed memory); the times
        // taken after each call returns cannot tell, as either thread may be held up after its
        // return.
        EXPECT_EQ(waiter.get().first, c.waitAnswer);

        FrameInfo frame{};
        EXPECT_EQ(KX_SingleFrameCapture(handle, &frame, 0, 100, 1), RESULT_INVALID_HANDLE);
        EXPECT_EQ(KX_CaptureStart(handle), RESULT_INVALID_HANDLE);
        DEVICE_HANDLE again = handle;
        EXPECT_EQ(KX_DeviceClose(&again), RESULT_INVALID_HANDLE);
    }
}

// Threads that keep calling exports on the device while it is closed: each call answers as the
// device does or RESULT_INVALID_HANDLE, the close returns, and once it has, every call is refused.
TEST(CloseUnderCall, CallsRacingTheCloseNeverReachAGoneDevice)
{
    for (const Family family : {Family::Usb3, Family::Drn}) {
        SCOPED_TRACE(family == Family::Usb3 ? "USB3" : "DRN");
        for (int round = 0; round < 5; ++round) {
            TriggeredCamera camera(family, 50);
            camera.Open(round % 2 == 1);
            if (HasFatalFailure())
                return;
            const DEVICE_HANDLE handle = camera.m_handle;
            std::atomic<bool> closeReturned{false};
            std::atomic<int> lateAdmitted{0};
            std::atomic<int> answered{0};
            std::vector<std::thread> callers;
            for (int t = 0; t < 4; ++t)
                callers.emplace_back([&, t, handle] {
                    for (;;) {
                        const bool after = closeReturned.load();
                        RESULT_CODE r;
                        if (t == 0) {
                            FrameInfo frame{};
                            r = KX_SingleFrameCapture(handle, &frame, 0, 30, 1);
                        } else if (t == 1) {
                            r = KX_CaptureStart(handle);
                            if (r != RESULT_INVALID_HANDLE)
                                r = KX_CaptureStop(handle);
                        } else {
                            PARAM_ITEM item{};
                            item.lParamID = t == 2 ? 0x120F : 0x0101;
                            char text[64] = {};
                            r = KX_ParamGetValue(handle, &item, text, VALUE_STRING);
                        }
                        if (r == RESULT_INVALID_HANDLE)
                            return;
                        ++answered;
                        if (after)
                            ++lateAdmitted;
                    }
                });
            // The close comes while calls keep coming from every thread.
            EXPECT_TRUE(zkr::test::WaitUntil([&] { return answered >= 8; }));
            EXPECT_EQ(KX_DeviceClose(&camera.m_handle), RESULT_OK);
            closeReturned = true;
            for (auto& caller : callers)
                caller.join();
            EXPECT_EQ(lateAdmitted.load(), 0) << "a call began after the close had returned and reached the device";
        }
    }
}

} // namespace
