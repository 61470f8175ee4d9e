// The device object's life as the SDK drives it: a failed open, stops that must not wait out a
// pending read, closes while frames stream (also from inside a callback), and no thread of the
// plug-in left behind.
#include <stdexcept>
#include <thread>

#include "stream_fixture.h"
#include "wait_until.h"

namespace usbstream {
namespace {

struct StopCase {
    const char* name;
    int32_t frameRate;
    uint32_t triggerRegister; // 0xFF1D: 0 free run, 1 software trigger, 2 external trigger
};

class StopWhileReading : public StreamTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopWhileReading, ReturnsPromptlyAndCanStartAgain)
{
    const StopCase& c = GetParam();
    zkr::emu::UsbCameraConfig config = Mono8Camera("ZL000001");
    config.frameRate = c.frameRate;
    Open(config, [&](zkr::emu::UsbCamera& camera) { camera.SetRegister(0xFF1D, c.triggerRegister); });
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
        // The capture thread has switched the stream on and gone into its read, or (software
        // trigger) into its wait for a trigger, which is all that follows the switch.
        ASSERT_TRUE(zkr::test::WaitUntil([&] {
            return m_camera->Streaming() && (c.triggerRegister == 1 || m_camera->PendingBulkReads() > 0);
        }));
        const auto start = Clock::now();
        EXPECT_EQ(KX_CaptureStop(m_device), RESULT_OK);
        EXPECT_LT(Clock::now() - start, 1000ms);
    }
    EXPECT_FALSE(m_camera->Streaming());
}

INSTANTIATE_TEST_SUITE_P(Modes, StopWhileReading,
                         ::testing::Values(StopCase{"FreeRun", 1, 0}, StopCase{"SoftwareTrigger", 200, 1},
                                           StopCase{"ExternalTrigger", 200, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamTest, CloseWhileStreamingIsPromptAndLeavesNoThread)
{
    Open(Mono8Camera("ZL000002"));
    Close(); // the first open may start the library's own threads; count without them
    const size_t baseline = ThreadCount();
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(KX_DeviceOpen("ZL000002", &m_device, DEVICE_SN, FAMILY_USB), RESULT_OK);
        m_onFrame = [](const FrameInfo&) { std::this_thread::sleep_for(2ms); };
        RecordFrames();
        ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
        ASSERT_TRUE(WaitFrames(size_t(5 * (round + 1))));
        const auto start = Clock::now();
        ASSERT_EQ(KX_DeviceClose(&m_device), RESULT_OK);
        EXPECT_LT(Clock::now() - start, 1000ms);
        EXPECT_EQ(m_device, nullptr);
        EXPECT_TRUE(WaitThreadCount(baseline)) << ThreadCount() << " threads, " << baseline << " before";
    }
}

TEST_F(StreamTest, CloseWithExternalTriggerReadPendingIsPrompt)
{
    Open(Mono8Camera("ZL000003"), [](zkr::emu::UsbCamera& camera) { camera.SetRegister(0xFF1D, 2); });
    ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
    ASSERT_TRUE(zkr::test::WaitUntil([&] { return m_camera->PendingBulkReads() > 0; })) << "no read pending";
    const auto start = Clock::now();
    ASSERT_EQ(KX_DeviceClose(&m_device), RESULT_OK);
    EXPECT_LT(Clock::now() - start, 1000ms);
}

struct SelfClose {
    std::atomic<DEVICE_HANDLE> handle{nullptr};
    std::atomic<RESULT_CODE> result{0xFFFFFFFF};
    std::atomic<bool> done{false};
};

void CloseFromCallback(DEVICE_HANDLE, FrameInfo, void* user)
{
    auto& self = *static_cast<SelfClose*>(user);
    DEVICE_HANDLE handle = self.handle.exchange(nullptr);
    if (handle == nullptr)
        return;
    self.result = KX_DeviceClose(&handle);
    self.done = true;
}

TEST_F(StreamTest, CloseFromInsideItsOwnCallbackEndsCleanly)
{
    Open(Mono8Camera("ZL000004"));
    Close();
    const size_t baseline = ThreadCount();
    ASSERT_EQ(KX_DeviceOpen("ZL000004", &m_device, DEVICE_SN, FAMILY_USB), RESULT_OK);
    SelfClose self;
    self.handle = m_device;
    ASSERT_EQ(KX_SetFrameCallback(m_device, CloseFromCallback, &self, FRAME_CALLBACK_RAW), RESULT_OK);
    ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
    m_device = nullptr; // the callback owns the close now
    ASSERT_TRUE(zkr::test::WaitUntil([&] { return self.done.load(); }));
    EXPECT_EQ(self.result.load(), RESULT_OK);
    EXPECT_TRUE(WaitThreadCount(baseline)) << ThreadCount() << " threads, " << baseline << " before";
}

TEST_F(StreamTest, FailedOpenLeavesNothingBehindAndTheNextOpenWorks)
{
    Open(Mono8Camera("ZL000005"));
    Close();
    const size_t baseline = ThreadCount();
    // The camera's processor does not answer its device-id read.
    m_camera->InjectControlFault({zkr::emu::ControlFault::Kind::Fail, 0x81, 0xFF00, 0, 1});
    EXPECT_EQ(KX_DeviceOpen("ZL000005", &m_device, DEVICE_SN, FAMILY_USB), RESULT_OPEN_FAILED);
    EXPECT_EQ(m_device, nullptr);
    EXPECT_EQ(m_camera->OpenSessions(), 0u);
    EXPECT_TRUE(WaitThreadCount(baseline));
    EXPECT_GE(m_log->Count("ZKRUSB::ConnectUSBDevice--Read NIOS DevID Failed"), 1u);

    m_camera->ClearFaults();
    ASSERT_EQ(KX_DeviceOpen("ZL000005", &m_device, DEVICE_SN, FAMILY_USB), RESULT_OK);
    // The failed open stopped its log manager once; this camera still logs.
    const size_t before = m_log->Count("ZKRUSB::ContinueFrameCaptureStart--Capture Enabled");
    ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
    EXPECT_EQ(m_log->Count("ZKRUSB::ContinueFrameCaptureStart--Capture Enabled"), before + 1);
}

TEST_F(StreamTest, CallbackSetToNullIsNotCalledAfterTheSetReturns)
{
    Open(Mono8Camera("ZL000006"));
    std::atomic<bool> cleared{false};
    std::atomic<int> lateCalls{0};
    m_onFrame = [&](const FrameInfo&) {
        std::this_thread::sleep_for(3ms);
        if (cleared) // still running after the set returned
            ++lateCalls;
    };
    RecordFrames();
    ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
    ASSERT_TRUE(WaitFrames(5));
    ASSERT_EQ(KX_SetFrameCallback(m_device, nullptr, nullptr, FRAME_CALLBACK_RAW), RESULT_OK);
    cleared = true;
    // Two more frames at the kind-2 callback: the processing thread has left the frame whose
    // kind-0 call may have been running when the set returned.
    size_t aux = 0;
    for (const Seen& s : Frames())
        aux += s.kind == 2;
    ASSERT_TRUE(WaitFrames(aux + 2, 3000ms, 2));
    EXPECT_EQ(lateCalls.load(), 0);
    ASSERT_EQ(KX_CaptureStop(m_device), RESULT_OK);
}

} // namespace
} // namespace usbstream

namespace usbstream {
namespace {

void Throwing(DEVICE_HANDLE, FrameInfo, void* user)
{
    ++*static_cast<std::atomic<int>*>(user);
    throw std::runtime_error("the application's own failure");
}

TEST_F(StreamTest, ThrowingCallbackNeitherEndsDeliveryNorBlocksRegistration)
{
    Open(Mono8Camera("ZL000007"));
    std::atomic<int> calls{0};
    ASSERT_EQ(KX_SetFrameCallback(m_device, Throwing, &calls, FRAME_CALLBACK_RAW), RESULT_OK);
    ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
    EXPECT_TRUE(zkr::test::WaitUntil([&] { return calls >= 5; })) << calls.load() << " calls";
    EXPECT_EQ(KX_SetFrameCallback(m_device, nullptr, nullptr, FRAME_CALLBACK_RAW), RESULT_OK);
    EXPECT_EQ(KX_CaptureStop(m_device), RESULT_OK);
}

} // namespace
} // namespace usbstream
