// The display exports on an opened device (headless windows): handle check first, then the
// channel's window and flag rules, titles, texts, and the window's life from Init to Fini.
#include <cstring>
#include <string>

#include "KX_SDK_Display.h"
#include "TableFixture.h"
#include "zkr/window/testing.h"

namespace win = zkr::window;

namespace {

class DisplayExportTest : public TableTest {
protected:
    // Runs before each test. A failed assertion here skips the test body, but TearDown still runs,
    // with h null if no device was opened.
    void SetUp() override
    {
        TableTest::SetUp();
        Drn(4711);
        Scan();
        ASSERT_EQ(OpenBySerial("4711", h), RESULT_OK);
    }
    void TearDown() override
    {
        // The check leaves a null handle alone: opening may have failed, or the test may have
        // closed the device itself through &h.
        if (h) {
            EXPECT_EQ(KX_DeviceClose(&h), RESULT_OK);
        }
        TableTest::TearDown();
    }
    DEVICE_HANDLE h = nullptr;
    // Left, top, right, bottom: a window area 400 wide and 300 high.
    const RECT rect{10, 20, 410, 320};
};

} // namespace

TEST_F(DisplayExportTest, HandleCheckAndChannelBoundComeFirst)
{
    FrameInfo frame{};
    int dummy = 0;
    // The address of a local int is non-null but was never returned by an open, so it tests more
    // than a null check.
    DEVICE_HANDLE unknown = &dummy;
    for (DEVICE_HANDLE bad : {DEVICE_HANDLE(nullptr), unknown}) {
        // Channel 0 and the other arguments are acceptable here, which leaves the handle as the
        // only reason to refuse.
        EXPECT_EQ(KX_DisplayInit(bad, 0, 0, &rect, 0, nullptr), RESULT_INVALID_HANDLE);
        EXPECT_EQ(KX_DisplaySetWindowPosition(bad, 0, 0, 0, 10, 10), RESULT_INVALID_HANDLE);
        EXPECT_EQ(KX_DisplayFrame(bad, 0, &frame, 0), RESULT_INVALID_HANDLE);
        EXPECT_EQ(KX_DisplayAddText(bad, 0, "x", 0, 0, 0, 0), RESULT_INVALID_HANDLE);
        EXPECT_EQ(KX_DisplayFini(bad, 0), RESULT_INVALID_HANDLE);
    }
    // Channel 8 is the first one out of range; 7 is still accepted, as the last test in this file
    // shows.
    EXPECT_EQ(KX_DisplayInit(h, 8, 0, &rect, 0, nullptr), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(KX_DisplaySetWindowPosition(h, 8, 0, 0, 10, 10), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(KX_DisplayFrame(h, 8, &frame, 0), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(KX_DisplayAddText(h, 8, "x", 0, 0, 0, 0), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(KX_DisplayFini(h, 8), RESULT_INVALID_PARAMETER);
}

TEST_F(DisplayExportTest, ChannelWithoutWindowRefusesEverything)
{
    // 8 x 8 pixels of one byte fill these 64 bytes exactly, so the frame itself gives no cause for
    // refusal.
    std::vector<uint8_t> pixels(64, 1);
    FrameInfo frame{};
    frame.Width = 8;
    frame.Height = 8;
    frame.Size = 64;
    frame.PixType = PIX_MONO8;
    frame.Buffer = pixels.data();
    // Without a window, the frame and text calls blame the parameter, while the position and Fini
    // calls below answer with the handle error, although the device handle is good.
    EXPECT_EQ(KX_DisplayFrame(h, 2, &frame, 0), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(KX_DisplayAddText(h, 2, "x", 0, 0, 0, 0), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(KX_DisplaySetWindowPosition(h, 2, 0, 0, 10, 10), RESULT_INVALID_HANDLE);
    EXPECT_EQ(KX_DisplayFini(h, 2), RESULT_INVALID_HANDLE);
    EXPECT_EQ(KX_DisplayInit(h, 2, 0, nullptr, 0, nullptr), RESULT_INVALID_PARAMETER); // pop-up needs a rect
}

TEST_F(DisplayExportTest, InitShowFiniAndNoSecondWindowUntilReopen)
{
    ASSERT_EQ(KX_DisplayInit(h, 3, 0, &rect, 0, ""), RESULT_OK);
    // The result tells the two refusals apart: a window still open gives the handle error, one
    // already closed by Fini gives RESULT_FAILED further down.
    EXPECT_EQ(KX_DisplayInit(h, 3, 0, &rect, 0, nullptr), RESULT_INVALID_HANDLE);
    EXPECT_EQ(KX_DisplaySetWindowPosition(h, 3, 5, 6, 320, 240), RESULT_OK);
    std::vector<uint8_t> pixels(64, 0x42);
    FrameInfo frame{};
    frame.Width = 8;
    frame.Height = 8;
    frame.Size = 64;
    frame.PixType = PIX_MONO8;
    frame.Buffer = pixels.data();
    EXPECT_EQ(KX_DisplayFrame(h, 3, &frame, 1), RESULT_OK);
    EXPECT_EQ(KX_DisplayAddText(h, 3, "label", -1, -1, 0, 0x0000FF), RESULT_OK);
    // A null text is accepted, and so is one of 1024 characters on the next line.
    EXPECT_EQ(KX_DisplayAddText(h, 3, nullptr, -1, -1, 0, -1), RESULT_OK);
    EXPECT_EQ(KX_DisplayAddText(h, 3, std::string(1024, 'x').c_str(), -1, -1, 0, -1), RESULT_OK);
    KX_DisplayPump(0);
    EXPECT_EQ(KX_DisplayFini(h, 3), RESULT_OK);
    EXPECT_EQ(KX_DisplayFrame(h, 3, &frame, 0), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(KX_DisplayFini(h, 3), RESULT_INVALID_HANDLE);
    EXPECT_EQ(KX_DisplayInit(h, 3, 0, &rect, 0, nullptr), RESULT_FAILED); // made once per opening
    // Closing and reopening the device is what lets channel 3 have a window again.
    ASSERT_EQ(KX_DeviceClose(&h), RESULT_OK);
    ASSERT_EQ(OpenBySerial("4711", h), RESULT_OK);
    EXPECT_EQ(KX_DisplayInit(h, 3, 0, &rect, 0, std::string(400, 't').c_str()), RESULT_OK);
    EXPECT_EQ(KX_DisplayFini(h, 3), RESULT_OK);
}

TEST_F(DisplayExportTest, DeviceCloseTakesOpenWindowsWithIt)
{
    // Channels 0 and 7 are the two ends of the range. Neither gets a Fini, so the close alone must
    // end both.
    ASSERT_EQ(KX_DisplayInit(h, 0, 0, &rect, 0, "one"), RESULT_OK);
    ASSERT_EQ(KX_DisplayInit(h, 7, 0, &rect, 0, "two"), RESULT_OK);
    EXPECT_EQ(KX_DeviceClose(&h), RESULT_OK);
    EXPECT_EQ(KX_DisplayPump(0), 0u);
}
