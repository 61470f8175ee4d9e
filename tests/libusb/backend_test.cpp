// The libusb back-end's own paths against the rig: what the shipped code does with a device that
// is slow, stalls, goes away, cannot be opened or answers garbage.
#include <gtest/gtest.h>

#include "bus.h"
#include "zkr/usb/usb.h"

namespace libusbtest {
namespace {

TEST(Backend, ListsTheRigCameras)
{
    if (!TheBus().Libusb())
        GTEST_SKIP() << "libusb run only";
    zkr::emu::UsbCameraConfig c;
    c.serial = "LB000001";
    c.product = "PX_K0310M";
    auto camera = TheBus().Add(c);
    ASSERT_TRUE(camera);
    const auto list = zkr::usb::ListDevices(0x04B4);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].serial, "LB000001");
    EXPECT_EQ(list[0].product, "PX_K0310M");
    EXPECT_EQ(list[0].speed, zkr::usb::Speed::Super);
    TheBus().RemoveAll();
}

} // namespace
} // namespace libusbtest
