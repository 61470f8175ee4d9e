// The libusb back-end's own behaviour against the rig: what an open touches, how many bulk
// transfers keep the bus busy, devices that answer garbage or cannot be opened.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KX_SDK.h"
#include "bus.h"
#include "log_watch.h"
#include "sdk_trace.h"
#include "zkr/os/message_queue.h"
#include "zkr/usb/usb.h"

namespace libusbtest {
namespace {

using namespace std::chrono_literals;
using zkr::emu::UsbCameraConfig;

UsbCameraConfig Config(const std::string& serial, uint32_t width = 96, uint32_t height = 40)
{
    UsbCameraConfig c;
    c.serial = serial;
    c.product = "PX_K0860M";
    c.width = width;
    c.height = height;
    c.pixelBits = 8;
    c.frameRate = 0;  // as fast as read
    return c;
}

class Backend : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TheBus().Libusb())
            GTEST_SKIP() << "the libusb run only";
        zkr::test::EnableSdkTrace();
        TheBus().RemoveAll();
        m_log.emplace();
    }
    void TearDown() override
    {
        if (m_device != nullptr) {
            EXPECT_EQ(KX_DeviceClose(&m_device), RESULT_OK);
        }
        m_log.reset();
        TheBus().RemoveAll();
    }
    size_t LogCount(const std::string& fragment) const { return m_log->Count(fragment); }

    DEVICE_HANDLE m_device = nullptr;

private:
    std::optional<zkr::test::LogWatch> m_log;
};

TEST_F(Backend, ListGivesIdentityAndSpeedFromTheDescriptors)
{
    struct Case {
        uint8_t speed;
        zkr::usb::Speed expected;
    };
    const Case cases[] = {{3, zkr::usb::Speed::Super}, {2, zkr::usb::Speed::High}, {1, zkr::usb::Speed::Full}};
    int n = 0;
    for (const Case& c : cases) {
        UsbCameraConfig config = Config("LB00000" + std::to_string(n++));
        config.speed = c.speed;
        config.release = uint16_t(0x1100 + n);
        ASSERT_TRUE(TheBus().Add(config));
    }
    auto list = zkr::usb::ListDevices(0x04B4);
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.serial < b.serial; });
    ASSERT_EQ(list.size(), 3u);
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i].serial, "LB00000" + std::to_string(i));
        EXPECT_EQ(list[i].product, "PX_K0860M");
        EXPECT_EQ(list[i].productId, zkr::emu::FindUsbProduct("PX_K0860M")->productId);
        EXPECT_EQ(list[i].release, 0x1101 + i);
        EXPECT_EQ(list[i].speed, cases[i].expected);
    }
    EXPECT_TRUE(zkr::usb::ListDevices(0x1234).empty());
}

// Opening one camera sends nothing to the others: the open neither re-lists nor re-opens them.
TEST_F(Backend, OpenTouchesNoOtherCamera)
{
    auto first = TheBus().Add(Config("LB000011"));
    auto second = TheBus().Add(Config("LB000012"));
    auto third = TheBus().Add(Config("LB000013"));
    uint8_t count = 0;
    ASSERT_EQ(KX_DeviceScan(&count, FAMILY_USB), RESULT_OK);
    ASSERT_GE(count, 3);  // the table keeps the cameras of earlier tests, offline
    const uint64_t firstBefore = usbrig::UsbRig::Instance().Requests(first);
    const uint64_t thirdBefore = usbrig::UsbRig::Instance().Requests(third);
    ASSERT_EQ(KX_DeviceOpen("LB000012", &m_device, DEVICE_SN, FAMILY_USB), RESULT_OK);
    EXPECT_EQ(usbrig::UsbRig::Instance().Requests(first), firstBefore);
    EXPECT_EQ(usbrig::UsbRig::Instance().Requests(third), thirdBefore);
    EXPECT_EQ(second->OpenSessions(), 1u);
}

// While a large frame streams, several bulk transfers wait on the endpoint at once.
TEST_F(Backend, SeveralBulkTransfersStayInFlightWhileStreaming)
{
    auto camera = TheBus().Add(Config("LB000021", 1024, 1024));
    uint8_t count = 0;
    ASSERT_EQ(KX_DeviceScan(&count, FAMILY_USB), RESULT_OK);
    ASSERT_EQ(KX_DeviceOpen("LB000021", &m_device, DEVICE_SN, FAMILY_USB), RESULT_OK);
    ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (camera->FramesSent() < 5 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    EXPECT_GE(camera->FramesSent(), 5u);
    EXPECT_GE(usbrig::UsbRig::Instance().MostBulkInFlight(camera), 2u);
    EXPECT_EQ(KX_CaptureStop(m_device), RESULT_OK);
}

// A child forked while the USB layer is idle (no camera open, no notices asked for) ends normally
// and leaves its parent's USB library alone: afterwards the parent is still told of a camera
// plugged in (the child must not stop the library's monitoring, which it shares with the parent).
TEST_F(Backend, AForkedChildLeavesItsParentsPlugNotices)
{
    TheBus().Add(Config("LB000071"));
    ASSERT_FALSE(zkr::usb::ListDevices(0x04B4).empty());
    const pid_t child = fork();
    if (child == 0)
        std::exit(0); // every library's end runs, the USB layer's among them
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const auto queue = zkr::os::MessageQueue::Current();
    std::atomic<int> arrivals{0};
    const zkr::os::HandlerId handler = queue->AddHandler([&](const zkr::os::Message& m) {
        if (m.id == zkr::usb::kMsgDeviceArrival)
            ++arrivals;
    });
    {
        const auto notices = zkr::usb::RegisterDeviceNotices(0x04B4, queue, handler);
        ASSERT_TRUE(notices);
        TheBus().Add(Config("LB000072"));
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (arrivals == 0 && std::chrono::steady_clock::now() < end) {
            queue->DispatchPending();
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_GT(arrivals, 0) << "no notice of the camera plugged in after the child ended";
    }
    queue->RemoveHandler(handler);
}

// Garbage string descriptors: the camera is listed without its texts and the others stay usable.
TEST_F(Backend, GarbageStringDescriptorsBreakNothing)
{
    ASSERT_TRUE(TheBus().Add(Config("LB000031"), usbrig::NodeFaults{false, true}));
    ASSERT_TRUE(TheBus().Add(Config("LB000032")));
    auto list = zkr::usb::ListDevices(0x04B4);
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.serial < b.serial; });
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].serial, "");
    EXPECT_EQ(list[1].serial, "LB000032");
    uint8_t count = 0;
    ASSERT_EQ(KX_DeviceScan(&count, FAMILY_USB), RESULT_OK);
    ASSERT_EQ(KX_DeviceOpen("LB000032", &m_device, DEVICE_SN, FAMILY_USB), RESULT_OK);
}

// A configuration descriptor that claims more than it holds: nothing crashes or hangs, and the
// good camera beside it works.
TEST_F(Backend, BrokenConfigurationDescriptorBreaksNothing)
{
    ASSERT_TRUE(TheBus().Add(Config("LB000051"), usbrig::NodeFaults{false, false, true}));
    auto good = TheBus().Add(Config("LB000052"));
    ASSERT_TRUE(good);
    uint8_t count = 0;
    ASSERT_EQ(KX_DeviceScan(&count, FAMILY_USB), RESULT_OK);
    DEVICE_HANDLE broken = nullptr;
    const RESULT_CODE opened = KX_DeviceOpen("LB000051", &broken, DEVICE_SN, FAMILY_USB);
    if (opened == RESULT_OK) {
        // Whatever the stream does without a usable endpoint, stop and close end it.
        KX_CaptureStart(broken);
        std::this_thread::sleep_for(100ms);
        KX_CaptureStop(broken);
        EXPECT_EQ(KX_DeviceClose(&broken), RESULT_OK);
    }
    ASSERT_EQ(KX_DeviceOpen("LB000052", &m_device, DEVICE_SN, FAMILY_USB), RESULT_OK);
    ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (good->FramesSent() < 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    EXPECT_GE(good->FramesSent(), 3u);
    EXPECT_EQ(KX_CaptureStop(m_device), RESULT_OK);
}

// A node the user may not open: the camera is listed, its open fails with a clear result and the
// log names the udev rule that grants access.
TEST_F(Backend, NoAccessAtOpenFailsClearlyAndNamesTheUdevRule)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root opens any node; the unprivileged run covers this";
    ASSERT_TRUE(TheBus().Add(Config("LB000041"), usbrig::NodeFaults{true, false}));
    const auto list = zkr::usb::ListDevices(0x04B4);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].productId, zkr::emu::FindUsbProduct("PX_K0860M")->productId);
    uint8_t count = 0;
    ASSERT_EQ(KX_DeviceScan(&count, FAMILY_USB), RESULT_OK);
    ASSERT_GE(count, 1);
    const int32_t index = count - 1;
    EXPECT_EQ(KX_DeviceOpen(&index, &m_device, DEVICE_INDEX, FAMILY_USB), RESULT_OPEN_FAILED);
    EXPECT_EQ(m_device, nullptr);
    EXPECT_GE(LogCount("70-zkr-cameras.rules"), 1u);
}

} // namespace
} // namespace libusbtest
