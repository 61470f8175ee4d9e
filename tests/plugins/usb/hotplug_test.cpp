// Hot-plug: the camera is unplugged and plugged in again while the opening thread pumps its
// message queue. The application hears the loss and the reconnection in order, once each; a lost
// camera takes no traffic; the kept settings go back to the camera and streaming resumes.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "usbio_fixture.h"
#include "message_pump.h"
#include "zkr/os/message_queue.h"

namespace usbio {
namespace {

using Clock = std::chrono::steady_clock;

class HotPlugTest : public UsbIoTest {
protected:
    void OpenRecording(const zkr::emu::UsbCameraConfig& config,
                       const std::function<void(zkr::emu::UsbCamera&)>& prepare = {})
    {
        Open(config, prepare);
        ASSERT_EQ(KX_SetInfoCallback(m_device, OnInfo, this), RESULT_OK);
        ASSERT_EQ(KX_SetFrameCallback(m_device, OnFrame, this, FRAME_CALLBACK_RAW), RESULT_OK);
    }

    static bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5000ms)
    {
        return zkr::test::PumpUntil(done, timeout);
    }
    // Handles the notices that come within `time`, for tests that look for none coming.
    void PumpFor(std::chrono::milliseconds time)
    {
        PumpUntil([] { return false; }, time);
    }

    std::vector<uint32_t> Events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    void ClearEvents()
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }
    size_t FramesSeen() const
    {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    bool Lost() const
    {
        uint32_t value = 0;
        return KX_RegValueGet(m_device, 0, 0xFF00, &value) == RESULT_NOT_SUPPORTED;
    }

private:
    static void OnInfo(DEVICE_HANDLE, uint32_t event, void* user)
    {
        auto* self = static_cast<HotPlugTest*>(user);
        std::lock_guard lock(self->m_mutex);
        self->m_events.push_back(event);
    }
    static void OnFrame(DEVICE_HANDLE, FrameInfo, void* user)
    {
        auto* self = static_cast<HotPlugTest*>(user);
        std::lock_guard lock(self->m_mutex);
        ++self->m_frames;
    }

    mutable std::mutex m_mutex;
    std::vector<uint32_t> m_events;
    size_t m_frames = 0;
};

TEST_F(HotPlugTest, UnplugAndReplugWhileStreaming)
{
    OpenRecording(Camera("HOT0001", "PX_K0860M"));
    ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
    ASSERT_TRUE(PumpUntil([&] { return FramesSeen() >= 3; }));

    zkr::emu::UsbBus::Instance().Unplug(m_camera);
    ASSERT_TRUE(PumpUntil([&] { return Events().size() >= 1; }));
    EXPECT_EQ(Events(), std::vector<uint32_t>{INFO_DEVICE_LOST});

    // Lost: register and serial traffic is refused without a transfer; the acquisition stays on.
    const size_t before = m_camera->Requests().size();
    uint32_t value = 0;
    EXPECT_EQ(KX_RegValueSet(m_device, 0, 0xFF21, 5000), RESULT_NOT_SUPPORTED);
    EXPECT_EQ(KX_RegValueGet(m_device, 0, 0xFF21, &value), RESULT_NOT_SUPPORTED);
    uint8_t bytes[4] = {1, 2, 3, 4};
    uint32_t length = 4;
    EXPECT_EQ(KX_DataBufSend(m_device, 0, bytes, 4), RESULT_INVALID_STATE);
    EXPECT_EQ(KX_DataBufRecv(m_device, 0, bytes, &length), RESULT_INVALID_STATE);
    EXPECT_EQ(KX_CaptureStart(m_device), RESULT_INVALID_STATE);
    EXPECT_EQ(m_camera->Requests().size(), before);

    zkr::emu::UsbBus::Instance().Replug(m_camera);
    ASSERT_TRUE(PumpUntil([&] { return Events().size() >= 2; }));
    const size_t framesAtReconnect = FramesSeen();
    ASSERT_TRUE(PumpUntil([&] { return FramesSeen() >= framesAtReconnect + 3; }));
    PumpFor(50ms);
    EXPECT_EQ(Events(), (std::vector<uint32_t>{INFO_DEVICE_LOST, INFO_DEVICE_RECONNECTED}));
    EXPECT_EQ(KX_RegValueGet(m_device, 0, 0xFF00, &value), RESULT_OK);
    EXPECT_EQ(KX_CaptureStop(m_device), RESULT_OK);
    Close();
    EXPECT_EQ(m_camera->StaleSessionUses(), 0u);
    EXPECT_EQ(m_camera->OpenSessions(), 0u);
}

TEST_F(HotPlugTest, CaptureStartWhileLostIsInvalidState)
{
    OpenRecording(Camera("HOT0002", "PX_K0310M"));
    zkr::emu::UsbBus::Instance().Unplug(m_camera);
    ASSERT_TRUE(PumpUntil([&] { return Events().size() >= 1; }));
    EXPECT_EQ(KX_CaptureStart(m_device), RESULT_INVALID_STATE);
    // Closed while lost: nothing reaches the camera's dead sessions.
    Close();
    EXPECT_EQ(m_camera->StaleSessionUses(), 0u);
}

TEST_F(HotPlugTest, NoTransferReachesTheClosedDeviceUnderRegisterAndSerialTraffic)
{
    OpenRecording(Camera("HOT0007", "PX_K0860M"));
    ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
    std::atomic<bool> run{true};
    std::thread traffic([&] {
        uint32_t value = 0;
        uint8_t bytes[4] = {};
        while (run) {
            KX_RegValueGet(m_device, 0, 0xFF21, &value);
            KX_DataBufSend(m_device, 0, bytes, sizeof bytes);
        }
    });
    for (int round = 0; round < 3; ++round) {
        zkr::emu::UsbBus::Instance().Unplug(m_camera);
        ASSERT_TRUE(PumpUntil([&] { return Events().size() >= size_t(2 * round + 1); }));
        zkr::emu::UsbBus::Instance().Replug(m_camera);
        ASSERT_TRUE(PumpUntil([&] { return Events().size() >= size_t(2 * round + 2); }));
    }
    run = false;
    traffic.join();
    EXPECT_EQ(m_camera->StaleSessionUses(), 0u);
    EXPECT_EQ(m_camera->InterleaveErrors(), 0u);
    const std::vector<uint32_t> expected = {INFO_DEVICE_LOST, INFO_DEVICE_RECONNECTED, INFO_DEVICE_LOST,
                                            INFO_DEVICE_RECONNECTED, INFO_DEVICE_LOST, INFO_DEVICE_RECONNECTED};
    EXPECT_EQ(Events(), expected);
}

TEST_F(HotPlugTest, NoticesArriveInOrderEvenWhenHandledTogether)
{
    OpenRecording(Camera("HOT0003", "PX_K0310M"));
    // Both notices wait in the queue and are handled in one pump: neither report is merged away.
    zkr::emu::UsbBus::Instance().Unplug(m_camera);
    zkr::emu::UsbBus::Instance().Replug(m_camera);
    EXPECT_EQ(zkr::os::MessageQueue::Current()->DispatchPending(), 2u);
    ASSERT_TRUE(PumpUntil([&] { return Events().size() >= 2; }));
    PumpFor(50ms);
    EXPECT_EQ(Events(), (std::vector<uint32_t>{INFO_DEVICE_LOST, INFO_DEVICE_RECONNECTED}));
}

TEST_F(HotPlugTest, NothingHappensWhileTheOpeningThreadDoesNotPump)
{
    OpenRecording(Camera("HOT0004", "PX_K0310M"));
    zkr::emu::UsbBus::Instance().Unplug(m_camera);
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(Events().empty());
    EXPECT_FALSE(Lost() && m_camera->Plugged());
    ASSERT_TRUE(PumpUntil([&] { return Events().size() >= 1; }));
    EXPECT_EQ(Events(), std::vector<uint32_t>{INFO_DEVICE_LOST});
}

// Unplugged while streaming, and the opening thread does not pump: the plug-in does not know yet
// that the camera is gone and its reads keep failing. They back off instead of spinning, and the
// repeated failure is logged once with a count per interval, not once a read. Frames resume after
// the replug once the notices are handled.
TEST_F(HotPlugTest, FailingReadsBackOffWhileNobodyPumps)
{
    OpenRecording(Camera("HOT0008", "PX_K0860M"));
    ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
    ASSERT_TRUE(PumpUntil([&] { return FramesSeen() >= 3; }));

    const auto cpuSeconds = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    const size_t linesBefore = LogLines().size();
    const size_t failuresBefore = LogCount("CaptureRawData Fail");
    const double cpuBefore = cpuSeconds();
    zkr::emu::UsbBus::Instance().Unplug(m_camera);
    std::this_thread::sleep_for(1500ms);
    const double cpu = cpuSeconds() - cpuBefore;
    const size_t lines = LogLines().size() - linesBefore;
    // A reader that spins takes a whole processor for the 1.5 s; backing off, it takes a few ms.
    // The bound leaves room for what else the process does meanwhile (0.6 s was seen once in
    // the thread checker's build on a loaded machine, a few ms otherwise).
    EXPECT_LT(cpu, 0.75) << "seconds of CPU in 1.5 s with the camera gone";
    EXPECT_LE(lines, 20u) << "log lines in 1.5 s with the camera gone";
    EXPECT_GE(LogCount("CaptureRawData Fail"), failuresBefore + 1);
    EXPECT_GE(LogCount("times in"), 1u) << "the repeated failure is logged with its count";

    ASSERT_TRUE(PumpUntil([&] { return Events().size() >= 1; }));
    zkr::emu::UsbBus::Instance().Replug(m_camera);
    ASSERT_TRUE(PumpUntil([&] { return Events().size() >= 2; }));
    const size_t framesAtReconnect = FramesSeen();
    ASSERT_TRUE(PumpUntil([&] { return FramesSeen() >= framesAtReconnect + 3; }));
    EXPECT_EQ(Events(), (std::vector<uint32_t>{INFO_DEVICE_LOST, INFO_DEVICE_RECONNECTED}));
    EXPECT_EQ(KX_CaptureStop(m_device), RESULT_OK);
}

TEST_F(HotPlugTest, OtherCamerasNoticesChangeNothing)
{
    OpenRecording(Camera("HOT0005", "PX_K0310M"));
    // Another camera arrives and leaves while ours is connected.
    auto other = zkr::emu::UsbBus::Instance().Add(Camera("HOT0006", "PX_K0310M"));
    ASSERT_TRUE(other);
    zkr::emu::UsbBus::Instance().Unplug(other);
    PumpFor(50ms);
    EXPECT_TRUE(Events().empty());
    EXPECT_FALSE(Lost());

    // Ours is lost; the other camera comes back: it is looked at and left, ours stays lost.
    zkr::emu::UsbBus::Instance().Unplug(m_camera);
    ASSERT_TRUE(PumpUntil([&] { return Events().size() >= 1; }));
    zkr::emu::UsbBus::Instance().Replug(other);
    PumpFor(50ms);
    EXPECT_EQ(Events(), std::vector<uint32_t>{INFO_DEVICE_LOST});
    EXPECT_TRUE(Lost());
    EXPECT_EQ(other->OpenSessions(), 0u);

    zkr::emu::UsbBus::Instance().Replug(m_camera);
    ASSERT_TRUE(PumpUntil([&] { return Events().size() >= 2; }));
    EXPECT_FALSE(Lost());
    zkr::emu::UsbBus::Instance().Remove(other);
}

// The kept settings of the open camera, written back over the power-on values of a replug.
TEST_F(HotPlugTest, ReconnectionWritesTheKeptSettingsBack)
{
    struct Case {
        const char* product;
        uint32_t trigger;        // 0xFF1D before the open
        uint32_t triggerBack;    // what the rewrite writes
    };
    const Case cases[] = {
        {"PX_K0310M", 3, 3},     // 0xC001: the trigger source itself
        {"PX_K0860M", 2, 2},     // external trigger line
        {"PX_K4100M", 1, 1},     // software trigger
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        OpenRecording(Camera("HOTW00" + std::to_string(n++), c.product), [&](zkr::emu::UsbCamera& camera) {
            camera.SetRegister(0xFF21, 12345);
            camera.SetRegister(0xFF1D, c.trigger);
            camera.SetRegister(0xFF4D, 1);
        });
        zkr::emu::UsbBus::Instance().Unplug(m_camera);
        ASSERT_TRUE(PumpUntil([&] { return Events().size() >= 1; }));
        zkr::emu::UsbBus::Instance().Replug(m_camera);
        ASSERT_NE(m_camera->Register(0xFF1D), c.triggerBack); // power-on state
        m_camera->ClearRequests();
        ASSERT_TRUE(PumpUntil([&] { return Events().size() >= 2; }));

        const auto writes = Writes();
        ASSERT_GE(writes.size(), 12u);
        EXPECT_EQ(writes[0].first, 0xFF11);
        EXPECT_EQ(writes[1].first, 0xFF12);
        EXPECT_EQ(writes[2].first, 0xFF13);
        EXPECT_EQ(writes[3].first, 0xFF14);
        EXPECT_EQ(writes.back(), std::make_pair(uint16_t(0xFF4D), 1u));
        const auto at = [&](uint16_t address) {
            return std::find_if(writes.begin(), writes.end(), [&](auto& w) { return w.first == address; });
        };
        ASSERT_NE(at(0xFF1D), writes.end());
        EXPECT_EQ(at(0xFF1D)->second, c.triggerBack);
        ASSERT_NE(at(0xFF21), writes.end());
        EXPECT_EQ(at(0xFF21)->second, 12345u & 0xFFFF);
        EXPECT_EQ(at(0xFF22)->second, 12345u >> 16);
        EXPECT_LT(at(0xFF1D), at(0xFF43));
        EXPECT_EQ(at(0xFF1F), writes.end()); // the frame rate is not written back
        EXPECT_EQ(m_camera->Register(0xFF1D), c.triggerBack);
        Close();
        zkr::emu::UsbBus::Instance().RemoveAll();
        ClearEvents();
    }
}

} // namespace
} // namespace usbio
