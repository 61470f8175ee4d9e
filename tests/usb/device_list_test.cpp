// The USB device list and opening over the emulated bus: cameras a test adds, unplugs and
// replugs, and the device-change notices posted to the owning thread's queue.
#include <gtest/gtest.h>

#include "zkr/emu/usb_bus.h"
#include "zkr/usb/usb.h"

using zkr::emu::UsbBus;
using zkr::emu::UsbCameraConfig;

namespace {

// Runs device listing and opening against cameras placed on the one process-wide emulated bus.
// Each test adds cameras, lists or opens them through the USB layer, and compares the answers with
// what the camera objects themselves report, such as their open sessions. The bus outlives a test,
// so the teardown empties it; a camera left behind would shift the counts and indexes the next
// test relies on.
class UsbDeviceList : public ::testing::Test {
protected:
    void TearDown() override { UsbBus::Instance().RemoveAll(); }
    static UsbCameraConfig Camera(const char* serial, const char* product)
    {
        UsbCameraConfig c;
        c.serial = serial;
        c.product = product;
        return c;
    }
};

TEST_F(UsbDeviceList, EmptyWithoutCameras)
{
    EXPECT_TRUE(zkr::usb::ListDevices(0x04B4).empty());
    EXPECT_EQ(zkr::usb::OpenDevice(0x04B4, 0), nullptr);
}

TEST_F(UsbDeviceList, ListsAddedCamerasAndSkipsUnplugged)
{
    auto a = UsbBus::Instance().Add(Camera("A1", "PX_K0860M"));
    auto b = UsbBus::Instance().Add(Camera("B2", "TRN-8600-45qsNIR"));
    ASSERT_TRUE(a && b);
    auto list = zkr::usb::ListDevices(0x04B4);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].serial, "A1");
    EXPECT_EQ(list[1].product, "TRN-8600-45qsNIR");
    EXPECT_EQ(list[1].productId, 0x8600);

    const uint64_t before = list[0].token;
    UsbBus::Instance().Unplug(a);
    list = zkr::usb::ListDevices(0x04B4);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].serial, "B2");
    // The replugged camera is expected back at index 0, ahead of B2: the list does not follow the
    // order of the latest plugging.
    UsbBus::Instance().Replug(a);
    list = zkr::usb::ListDevices(0x04B4);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].serial, "A1");
    EXPECT_NE(list[0].token, before);  // a new attachment
    EXPECT_EQ(UsbBus::Instance().Add(Camera("C3", "NO_SUCH_MODEL")), nullptr);
}

TEST_F(UsbDeviceList, OpensByIndexAndFailsCleanlyWhenClosedOrGone)
{
    auto cam = UsbBus::Instance().Add(Camera("A1", "PX_K0310M"));
    auto device = zkr::usb::OpenDevice(0x04B4, 0);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->Identity().serial, "A1");
    EXPECT_EQ(cam->OpenSessions(), 1u);
    uint32_t length = 0;
    EXPECT_TRUE(device->ControlOut({zkr::usb::RequestType::Vendor, 0x57, 0, 0}, nullptr, length));

    device->Close();
    EXPECT_FALSE(device->IsOpen());
    EXPECT_EQ(cam->OpenSessions(), 0u);
    length = 0;
    EXPECT_FALSE(device->ControlOut({zkr::usb::RequestType::Vendor, 0x57, 0, 0}, nullptr, length));
    uint8_t buffer[16];
    // Starts at 99 so that the check for 0 proves a failed read sets the count and does not merely
    // leave it alone.
    uint32_t received = 99;
    EXPECT_FALSE(device->BulkIn(buffer, sizeof buffer, received));
    EXPECT_EQ(received, 0u);
    EXPECT_FALSE(device->ResetPipe());
    EXPECT_EQ(cam->StaleSessionUses(), 0u);  // nothing reached the camera after the close

    // Two ways to get null: index 0 names a camera that is present but refuses to open, and index
    // 1 lies past the only camera.
    cam->SetOpenFails(true);
    EXPECT_EQ(zkr::usb::OpenDevice(0x04B4, 0), nullptr);
    EXPECT_EQ(zkr::usb::OpenDevice(0x04B4, 1), nullptr);
}

} // namespace
