// The libusb back-end's own behaviour against the rig: what a list and an open touch (cameras of
// the product table only), how many bulk transfers keep the bus busy, devices that answer garbage,
// that cannot be opened or claimed, that are unconfigured or read wLength as one byte.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fork_checks.h"
#include "KX_SDK.h"
#include "libusb_fixture.h"
#include "rig_cameras.h"
#include "wait_until.h"
#include "zkr/os/message_queue.h"
#include "zkr/usb/usb.h"

namespace libusbtest {
namespace {

using namespace std::chrono_literals;
using zkr::emu::UsbCameraConfig;

UsbCameraConfig Config(const std::string& serial, uint32_t width = 96, uint32_t height = 40)
{
    return Mono8Camera(serial, width, height, 0); // as fast as read
}

class Backend : public LibusbOnly {
protected:
    void TearDown() override
    {
        if (m_device != nullptr) {
            EXPECT_EQ(KX_DeviceClose(&m_device), RESULT_OK);
        }
        LibusbOnly::TearDown();
    }

    // The SDK's log also goes to the debug sink from now on (switch 0x0002 through a device).
    static void EnableSdkLogTrace(DEVICE_HANDLE device)
    {
        PARAM_ITEM item{};
        item.lParamID = 0x0002;
        int32_t on = 1;
        ASSERT_EQ(KX_ParamSetValue(device, &item, &on, VALUE_INT), RESULT_OK);
    }

    DEVICE_HANDLE m_device = nullptr;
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

// While a large frame streams, several bulk transfers wait on the endpoint at once: the one
// being filled and the one for the next frame. (The camera waits for its trigger line here, so
// that the transfers wait for it and not the other way round.)
TEST_F(Backend, SeveralBulkTransfersStayInFlightWhileStreaming)
{
    auto camera = TheBus().Add(Config("LB000021", 1008, 1024));
    camera->SetRegister(0xFF1D, 2);
    uint8_t count = 0;
    ASSERT_EQ(KX_DeviceScan(&count, FAMILY_USB), RESULT_OK);
    ASSERT_EQ(KX_DeviceOpen("LB000021", &m_device, DEVICE_SN, FAMILY_USB), RESULT_OK);
    ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
    EXPECT_TRUE(zkr::test::WaitUntil([&] { return usbrig::UsbRig::Instance().MostBulkInFlight(camera) >= 2; }));
    EXPECT_GE(usbrig::UsbRig::Instance().MostBulkInFlight(camera), 2u);
    for (int i = 0; i < 5; ++i) {
        const uint64_t sent = camera->FramesSent();
        camera->PulseTriggerLine();
        EXPECT_TRUE(zkr::test::WaitUntil([&] { return camera->FramesSent() > sent; }));
    }
    EXPECT_GE(camera->FramesSent(), 5u);
    EXPECT_EQ(KX_CaptureStop(m_device), RESULT_OK);
}

// A child forked while the USB layer is idle (no camera open, no notices asked for) ends normally
// and leaves its parent's USB library alone: afterwards the parent is still told of a camera
// plugged in (the child must not stop the library's monitoring, which it shares with the parent).
TEST_F(Backend, AForkedChildLeavesItsParentsPlugNotices)
{
    ZKR_SKIP_FORK_BESIDE_RUNNING_THREADS();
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
    ASSERT_TRUE(TheBus().Add(Config("LB000031"), [] { usbrig::NodeFaults f; f.shortDescriptors = true; return f; }()));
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
    ASSERT_TRUE(TheBus().Add(Config("LB000051"), [] { usbrig::NodeFaults f; f.badConfig = true; return f; }()));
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
    EXPECT_TRUE(zkr::test::WaitUntil([&] { return good->FramesSent() >= 3; })) << good->FramesSent() << " frames";
    EXPECT_EQ(KX_CaptureStop(m_device), RESULT_OK);
}

// A device of the cameras' vendor that is no camera (a keypad with its HID driver bound, a
// development board): never listed, never opened, its driver left where it is.
TEST_F(Backend, OnlyProductsOfTheCameraTableAreListedOrTouched)
{
    struct Other {
        const char* serial;
        uint16_t productId;
        uint8_t interfaceClass;
        const char* driver;
    };
    const Other others[] = {{"KP000061", 0x0101, 3, "usbhid"}, {"DB000062", 0x00F3, 0xFF, ""}};
    std::vector<std::shared_ptr<zkr::emu::UsbCamera>> devices;
    for (const Other& other : others) {
        UsbCameraConfig config = Config(other.serial);
        config.product = "USB Device";
        config.productId = other.productId;
        config.sensorType = 0xC004;  // the model needs one; the host never asks for it
        usbrig::NodeFaults node;
        node.interfaceClass = other.interfaceClass;
        node.kernelDriver = other.driver;
        devices.push_back(TheBus().Add(config, node));
        ASSERT_TRUE(devices.back());
    }
    auto camera = TheBus().Add(Config("LB000063"));
    ASSERT_TRUE(camera);

    const auto list = zkr::usb::ListDevices(0x04B4);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].serial, "LB000063");
    uint8_t count = 0;
    ASSERT_EQ(KX_DeviceScan(&count, FAMILY_USB), RESULT_OK);
    ASSERT_EQ(KX_DeviceOpen("LB000063", &m_device, DEVICE_SN, FAMILY_USB), RESULT_OK);
    for (size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(others[i].serial);
        DeviceInfo info{};
        EXPECT_EQ(KX_DeviceGetInfo(others[i].serial, &info, DEVICE_SN, FAMILY_USB), RESULT_INVALID_PARAMETER);
        EXPECT_EQ(usbrig::UsbRig::Instance().Requests(devices[i]), 0u);
        EXPECT_EQ(usbrig::UsbRig::Instance().KernelDriver(devices[i]), others[i].driver);
    }
}

// Firmware that keeps only the low byte of wLength answers a request for 256 bytes with none;
// asked for 255, two such cameras keep their names and serials, and stay two.
TEST_F(Backend, CamerasThatReadWLengthAsOneByteKeepTheirNames)
{
    usbrig::NodeFaults quirk;
    quirk.wLengthLowByte = true;
    ASSERT_TRUE(TheBus().Add(Config("LB000071"), quirk));
    ASSERT_TRUE(TheBus().Add(Config("LB000072"), quirk));
    auto list = zkr::usb::ListDevices(0x04B4);
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.serial < b.serial; });
    ASSERT_EQ(list.size(), 2u);
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i].serial, "LB00007" + std::to_string(i + 1));
        EXPECT_EQ(list[i].product, "PX_K0860M");
    }
    uint8_t count = 0;
    ASSERT_EQ(KX_DeviceScan(&count, FAMILY_USB), RESULT_OK);
    for (const char* serial : {"LB000071", "LB000072"}) {
        DeviceInfo info{};
        ASSERT_EQ(KX_DeviceGetInfo(serial, &info, DEVICE_SN, FAMILY_USB), RESULT_OK) << serial;
        EXPECT_EQ(info.OnLineStatus, 1u);
    }
}

// Another program holds the camera's interface: the open fails with RESULT_OPEN_FAILED and one
// line, in the SDK's log as on the debug sink, names the cause.
TEST_F(Backend, AClaimThatFailsFailsTheOpenAndTheLogSaysWhy)
{
    ASSERT_TRUE(TheBus().Add(Config("LB000081")));
    usbrig::NodeFaults busy;
    busy.claimBusy = true;
    auto held = TheBus().Add(Config("LB000082"), busy);
    ASSERT_TRUE(held);
    uint8_t count = 0;
    ASSERT_EQ(KX_DeviceScan(&count, FAMILY_USB), RESULT_OK);
    ASSERT_EQ(KX_DeviceOpen("LB000081", &m_device, DEVICE_SN, FAMILY_USB), RESULT_OK);
    EnableSdkLogTrace(m_device);

    DEVICE_HANDLE other = nullptr;
    EXPECT_EQ(KX_DeviceOpen("LB000082", &other, DEVICE_SN, FAMILY_USB), RESULT_OPEN_FAILED);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(Lines("USB ", "EBUSY"), 1u);
    EXPECT_EQ(Lines("ZKRSDK::USB ", "EBUSY"), 1u);
    EXPECT_EQ(held->OpenSessions(), 0u);
}

// A camera left in no configuration is given its configuration before its interface is claimed,
// and then streams.
TEST_F(Backend, AnUnconfiguredCameraIsConfiguredAndOpens)
{
    usbrig::NodeFaults unconfigured;
    unconfigured.unconfigured = true;
    auto camera = TheBus().Add(Config("LB000091"), unconfigured);
    ASSERT_TRUE(camera);
    ASSERT_FALSE(usbrig::UsbRig::Instance().Configured(camera));
    uint8_t count = 0;
    ASSERT_EQ(KX_DeviceScan(&count, FAMILY_USB), RESULT_OK);
    ASSERT_EQ(KX_DeviceOpen("LB000091", &m_device, DEVICE_SN, FAMILY_USB), RESULT_OK);
    EXPECT_TRUE(usbrig::UsbRig::Instance().Configured(camera));
    ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (camera->FramesSent() < 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    EXPECT_GE(camera->FramesSent(), 3u);
    EXPECT_EQ(KX_CaptureStop(m_device), RESULT_OK);
}

// A camera whose node the user may not open is passed over as a device that does not open: not
// listed, no entry in the device table. The hint (its bus and address, its ids and the udev
// rule) is given once in the process, to the SDK's log and the debug sink, not at every scan.
// A device of the vendor that is no camera gets no hint.
TEST_F(Backend, NoAccessCameraIsPassedOverAndNamedOncePerProcess)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root opens any node; the unprivileged run covers this";
    ASSERT_TRUE(TheBus().Add(Config("LB0000A1")));
    uint8_t count = 0;
    ASSERT_EQ(KX_DeviceScan(&count, FAMILY_USB), RESULT_OK);
    ASSERT_EQ(KX_DeviceOpen("LB0000A1", &m_device, DEVICE_SN, FAMILY_USB), RESULT_OK);
    EnableSdkLogTrace(m_device);

    usbrig::NodeFaults denied;
    denied.denyOpen = true;
    ASSERT_TRUE(TheBus().Add(Config("LB0000A2"), denied));
    UsbCameraConfig keypad = Config("KP0000A3");
    keypad.product = "USB Keypad";
    keypad.productId = 0x0101;
    keypad.sensorType = 0xC004;
    ASSERT_TRUE(TheBus().Add(keypad, denied));
    for (int scan = 0; scan < 3; ++scan)
        ASSERT_EQ(KX_DeviceScan(&count, FAMILY_USB), RESULT_OK);

    const auto list = zkr::usb::ListDevices(0x04B4);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].serial, "LB0000A1");
    // Every USB entry of the table names its camera.
    for (int32_t index = 0; index < count; ++index) {
        DeviceInfo info{};
        ASSERT_EQ(KX_DeviceGetInfo(&index, &info, DEVICE_INDEX, FAMILY_USB), RESULT_OK);
        const auto* record = static_cast<const UsbDeviceInfo*>(info.FamilyRecord);
        EXPECT_GT(strnlen(record->SerialNumber, sizeof record->SerialNumber), 0u) << "entry " << index;
    }
    EXPECT_EQ(Lines("USB: no permission", "70-zkr-cameras.rules"), 1u);
    EXPECT_EQ(Lines("USB: no permission", "(04b4:0860)"), 1u);
    EXPECT_EQ(Lines("ZKRSDK::USB: no permission", "70-zkr-cameras.rules"), 1u);
    EXPECT_EQ(LogCount("04b4:0101"), 0u);
}

} // namespace
} // namespace libusbtest
