// The emulated cameras that ZKR_EMULATED_CAMERAS names appear in the USB device list.
#include <gtest/gtest.h>

#include <cstdlib>

#include "zkr/usb/usb.h"

TEST(UsbEnvironment, ListsTheUsbEntriesInOrder)
{
    // Read once per process, at the first look at the bus: this test is its program's only one.
    setenv("ZKR_EMULATED_CAMERAS",
           "usb:ZA000101:PX_K0310M;drn:4711:9;usb:ZA000102:PX_K4100C:release=0x1104:speed=2.0;usb:BAD:NOPE", 1);
    const auto devices = zkr::usb::ListDevices(0x04B4);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].serial, "ZA000101");
    EXPECT_EQ(devices[0].product, "PX_K0310M");
    EXPECT_EQ(devices[0].productId, 0x0310);
    EXPECT_EQ(devices[0].release, 0x1105);
    EXPECT_EQ(devices[0].speed, zkr::usb::Speed::Super);
    EXPECT_EQ(devices[1].serial, "ZA000102");
    EXPECT_EQ(devices[1].product, "PX_K4100C");
    EXPECT_EQ(devices[1].productId, 0x4101);
    EXPECT_EQ(devices[1].release, 0x1104);
    EXPECT_EQ(devices[1].speed, zkr::usb::Speed::High);
    EXPECT_NE(devices[0].token, devices[1].token);
    EXPECT_TRUE(zkr::usb::ListDevices(0x1234).empty());
}
