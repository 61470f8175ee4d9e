// The USB device list and opening over the emulated bus: cameras a test adds, unplugs and
// replugs, and the device-change notices posted to the owning thread's queue.
#include <gtest/gtest.h>

#include <map>

#include "zkr/emu/usb_bus.h"
#include "zkr/usb/usb.h"

using zkr::emu::UsbBus;
using zkr::emu::UsbCameraConfig;

namespace {

// The bus is one instance for the whole process, so TearDown empties it after each test; the list
// sizes and indices expected below rely on starting from none. Camera() sets only serial and
// product and leaves the other settings at their defaults.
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
    // An index past the end of the list gives null, here with no camera at all.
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

    // Kept from before the unplug, to show that the token belongs to one attachment and not to the
    // camera.
    const uint64_t before = list[0].token;
    UsbBus::Instance().Unplug(a);
    list = zkr::usb::ListDevices(0x04B4);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].serial, "B2");
    UsbBus::Instance().Replug(a);
    list = zkr::usb::ListDevices(0x04B4);
    ASSERT_EQ(list.size(), 2u);
    // The replugged camera takes its old place ahead of B2 instead of going to the end, so an
    // index can point to another camera after a replug.
    EXPECT_EQ(list[0].serial, "A1");
    EXPECT_NE(list[0].token, before);  // a new attachment
    // A product name the emulator does not know adds nothing and returns null.
    EXPECT_EQ(UsbBus::Instance().Add(Camera("C3", "NO_SUCH_MODEL")), nullptr);
}

TEST_F(UsbDeviceList, OpensByIndexAndFailsCleanlyWhenClosedOrGone)
{
    auto cam = UsbBus::Instance().Add(Camera("A1", "PX_K0310M"));
    auto device = zkr::usb::OpenDevice(0x04B4, 0);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->Identity().serial, "A1");
    EXPECT_EQ(cam->OpenSessions(), 1u);
    // This request has no data stage, so it goes out with a null buffer and a length of 0.
    uint32_t length = 0;
    EXPECT_TRUE(device->ControlOut({zkr::usb::RequestType::Vendor, 0x57, 0, 0}, nullptr, length));

    device->Close();
    EXPECT_FALSE(device->IsOpen());
    EXPECT_EQ(cam->OpenSessions(), 0u);
    length = 0;
    EXPECT_FALSE(device->ControlOut({zkr::usb::RequestType::Vendor, 0x57, 0, 0}, nullptr, length));
    uint8_t buffer[16];
    // Preset to 99 to show that a failed read sets the count to 0 instead of leaving it alone.
    uint32_t received = 99;
    EXPECT_FALSE(device->BulkIn(buffer, sizeof buffer, received));
    EXPECT_EQ(received, 0u);
    EXPECT_FALSE(device->ResetPipe());
    EXPECT_EQ(cam->StaleSessionUses(), 0u);  // nothing reached the camera after the close

    // The camera stays plugged in but refuses to open, so index 0 fails at the open while index 1
    // is beyond the only entry.
    cam->SetOpenFails(true);
    EXPECT_EQ(zkr::usb::OpenDevice(0x04B4, 0), nullptr);
    EXPECT_EQ(zkr::usb::OpenDevice(0x04B4, 1), nullptr);
}

} // namespace

namespace {

// String descriptors reach callers as UTF-8 of at most 255 bytes, cut on a character boundary.
TEST(UsbStrings, Utf16ToUtf8)
{
    // Max counts UTF-8 bytes, not characters: 'a' plus the three-byte 0x4E2D needs 4, so a limit
    // of 3 leaves just the 'a'.
    const struct {
        std::vector<uint16_t> units;
        size_t max;
        std::string text;
    } cases[] = {
        {{'P', 'X', '_', 'K'}, 255, "PX_K"},
        {{'A', 0, 'B'}, 255, "A"},                                  // ends at a NUL
        {{0x00E9, 0x4E2D}, 255, "\xC3\xA9\xE4\xB8\xAD"},            // two- and three-byte characters
        {{0xD83D, 0xDE00}, 255, "\xF0\x9F\x98\x80"},                // a surrogate pair
        {{0xDE00, 'x'}, 255, "\xEF\xBF\xBDx"},                      // a lone surrogate
        {{'a', 0x4E2D}, 3, "a"},                                    // never half a character
        {std::vector<uint16_t>(300, 'z'), 255, std::string(255, 'z')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zkr::usb::StringFromUtf16(c.units.data(), c.units.size(), c.max), c.text);
    // A null pointer gives an empty string even with a length of 4.
    EXPECT_EQ(zkr::usb::StringFromUtf16(nullptr, 4), "");
}

TEST(UsbCameraConfig, FromEnvironmentEntries)
{
    // Fixes the kind and serial, so each call varies only the model and its options.
    const auto cameraSpec = [](const char* model, std::map<std::string, std::string> options) {
        return zkr::emu::CameraSpec{"usb", "S1", model, std::move(options)};
    };
    auto c = zkr::emu::UsbCameraConfigFromSpec(
        cameraSpec("PX_K4100M", {{"pid", "0x1234"}, {"release", "0x1104"}, {"speed", "2.0"}, {"devid", "0xC007"},
                           {"fw", "0x1109"}, {"fps", "0"}, {"width", "640"}, {"height", "480"}, {"bits", "8"}}));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->productId, 0x1234);
    EXPECT_EQ(c->release, 0x1104);
    EXPECT_EQ(c->speed, 2);
    EXPECT_EQ(c->niosDeviceId, 0xC007u);
    EXPECT_EQ(c->firmware, 0x1109u);
    EXPECT_EQ(c->frameRate, 0);
    EXPECT_EQ(c->width, 640u);
    EXPECT_EQ(c->pixelBits, 8);
    // One bad option refuses the whole entry: 0x10000 is one more than 16 bits hold, and an
    // unknown key such as colour is not skipped.
    for (auto bad : std::vector<std::map<std::string, std::string>>{
             {{"pid", "0x10000"}}, {{"speed", "4.0"}}, {{"fps", "fast"}}, {{"bits", "10"}}, {{"colour", "1"}}}) {
        EXPECT_FALSE(zkr::emu::UsbCameraConfigFromSpec(cameraSpec("PX_K0310M", bad)));
    }
}

} // namespace
