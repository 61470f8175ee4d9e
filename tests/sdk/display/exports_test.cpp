// The display exports on an opened device (headless windows): handle check first, then the
// channel's window and flag rules, titles, texts, and the window's life from Init to Fini; and
// which windows the environment gets (Xvfb, started here, for the X server cases).
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KX_SDK_Display.h"
#include "TableFixture.h"
#include "XHelper.h"
#include "failing_allocation.h"
#include "zkr/window/testing.h"

namespace win = zkr::window;

namespace {

// Each test starts with the device of serial 4711 found by a scan and opened in h. The base
// fixture is set up first and torn down last, so the device is closed while the base's set-up
// still stands.
class DisplayExportTest : public TableTest {
protected:
    void SetUp() override
    {
        TableTest::SetUp();
        Drn(4711);
        Scan();
        ASSERT_EQ(OpenBySerial("4711", h), RESULT_OK);
    }
    void TearDown() override
    {
        // A test may have closed the device itself. The close takes the address of h, and this
        // check relies on h being null afterwards to avoid closing twice; h is also null when
        // SetUp failed before opening.
        if (h) {
            EXPECT_EQ(KX_DeviceClose(&h), RESULT_OK);
        }
        TableTest::TearDown();
    }
    DEVICE_HANDLE h = nullptr;
    // Left, top, right and bottom, which makes a window of 410 - 10 = 400 by 320 - 20 = 300.
    const RECT rect{10, 20, 410, 320};
};

// An 8x8 Mono8 frame over pixels of its own, all of one value.
struct SmallFrame {
    explicit SmallFrame(uint8_t value) : pixels(64, value)
    {
        info.Width = 8;
        info.Height = 8;
        info.Size = 64;
        info.PixType = PIX_MONO8;
        info.Buffer = pixels.data();
    }
    // A copied info would still point at the pixels of the object it came from, and dangle once
    // that object is gone.
    SmallFrame(const SmallFrame&) = delete;
    SmallFrame& operator=(const SmallFrame&) = delete;
    std::vector<uint8_t> pixels;
    FrameInfo info{};
};

} // namespace

TEST_F(DisplayExportTest, HandleCheckAndChannelBoundComeFirst)
{
    FrameInfo frame{};
    int dummy = 0;
    // The address of a local int is not null, yet no open ever returned it, so a null check alone
    // cannot give the expected answer.
    DEVICE_HANDLE unknown = &dummy;
    for (DEVICE_HANDLE bad : {DEVICE_HANDLE(nullptr), unknown}) {
        EXPECT_EQ(KX_DisplayInit(bad, 0, 0, &rect, 0, nullptr), RESULT_INVALID_HANDLE);
        EXPECT_EQ(KX_DisplaySetWindowPosition(bad, 0, 0, 0, 10, 10), RESULT_INVALID_HANDLE);
        EXPECT_EQ(KX_DisplayFrame(bad, 0, &frame, 0), RESULT_INVALID_HANDLE);
        EXPECT_EQ(KX_DisplayAddText(bad, 0, "x", 0, 0, 0, 0), RESULT_INVALID_HANDLE);
        EXPECT_EQ(KX_DisplayFini(bad, 0), RESULT_INVALID_HANDLE);
    }
    // Channels run from 0 to 7, so 8 is the first one out of range. The handle is good here, which
    // leaves the channel as the reason for refusal.
    EXPECT_EQ(KX_DisplayInit(h, 8, 0, &rect, 0, nullptr), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(KX_DisplaySetWindowPosition(h, 8, 0, 0, 10, 10), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(KX_DisplayFrame(h, 8, &frame, 0), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(KX_DisplayAddText(h, 8, "x", 0, 0, 0, 0), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(KX_DisplayFini(h, 8), RESULT_INVALID_PARAMETER);
}

TEST_F(DisplayExportTest, ChannelWithoutWindowRefusesEverything)
{
    // The frame is well formed, so its refusal can only come from the missing window. Note the two
    // codes: frames and texts answer RESULT_INVALID_PARAMETER, positioning and Fini
    // RESULT_INVALID_HANDLE.
    SmallFrame small(1);
    FrameInfo& frame = small.info;
    EXPECT_EQ(KX_DisplayFrame(h, 2, &frame, 0), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(KX_DisplayAddText(h, 2, "x", 0, 0, 0, 0), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(KX_DisplaySetWindowPosition(h, 2, 0, 0, 10, 10), RESULT_INVALID_HANDLE);
    EXPECT_EQ(KX_DisplayFini(h, 2), RESULT_INVALID_HANDLE);
    EXPECT_EQ(KX_DisplayInit(h, 2, 0, nullptr, 0, nullptr), RESULT_INVALID_PARAMETER); // pop-up needs a rect
}

TEST_F(DisplayExportTest, InitShowFiniAndNoSecondWindowUntilReopen)
{
    ASSERT_EQ(KX_DisplayInit(h, 3, 0, &rect, 0, ""), RESULT_OK);
    // A second Init answers RESULT_INVALID_HANDLE while the window is open, but RESULT_FAILED once
    // Fini has closed it. Only closing and reopening the device makes the channel usable again, as
    // the end of this test shows.
    EXPECT_EQ(KX_DisplayInit(h, 3, 0, &rect, 0, nullptr), RESULT_INVALID_HANDLE);
    EXPECT_EQ(KX_DisplaySetWindowPosition(h, 3, 5, 6, 320, 240), RESULT_OK);
    SmallFrame small(0x42);
    FrameInfo& frame = small.info;
    EXPECT_EQ(KX_DisplayFrame(h, 3, &frame, 1), RESULT_OK);
    EXPECT_EQ(KX_DisplayAddText(h, 3, "label", -1, -1, 0, 0x0000FF), RESULT_OK);
    EXPECT_EQ(KX_DisplayAddText(h, 3, nullptr, -1, -1, 0, -1), RESULT_OK);
    EXPECT_EQ(KX_DisplayAddText(h, 3, std::string(1024, 'x').c_str(), -1, -1, 0, -1), RESULT_OK);
    KX_DisplayPump(0);
    EXPECT_EQ(KX_DisplayFini(h, 3), RESULT_OK);
    EXPECT_EQ(KX_DisplayFrame(h, 3, &frame, 0), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(KX_DisplayFini(h, 3), RESULT_INVALID_HANDLE);
    EXPECT_EQ(KX_DisplayInit(h, 3, 0, &rect, 0, nullptr), RESULT_FAILED); // made once per opening
    ASSERT_EQ(KX_DeviceClose(&h), RESULT_OK);
    ASSERT_EQ(OpenBySerial("4711", h), RESULT_OK);
    EXPECT_EQ(KX_DisplayInit(h, 3, 0, &rect, 0, std::string(400, 't').c_str()), RESULT_OK);
    EXPECT_EQ(KX_DisplayFini(h, 3), RESULT_OK);
}

// Rectangles and positions at the ends of the 32-bit range are taken without overflow; the window
// keeps showing frames.
TEST_F(DisplayExportTest, RectanglesAtTheEndsOfTheRange)
{
    // The width is 2147483647 - (-2147483648) = 4294967295, which a signed 32-bit subtraction
    // cannot hold. The two calls after it do the same to position plus size, and pass negative
    // sizes.
    const RECT wide{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    ASSERT_EQ(KX_DisplayInit(h, 1, 0, &wide, 0, "wide"), RESULT_OK);
    EXPECT_EQ(KX_DisplaySetWindowPosition(h, 1, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX), RESULT_OK);
    EXPECT_EQ(KX_DisplaySetWindowPosition(h, 1, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN), RESULT_OK);
    // Far larger than any screen: the window is cut to its screen, not given a picture that size.
    EXPECT_EQ(KX_DisplaySetWindowPosition(h, 1, 0, 0, 200000, 200000), RESULT_OK);
    std::vector<uint8_t> pixels(64, 0x42);
    FrameInfo frame{};
    frame.Width = 8;
    frame.Height = 8;
    frame.Size = 64;
    frame.PixType = PIX_MONO8;
    frame.Buffer = pixels.data();
    EXPECT_EQ(KX_DisplayFrame(h, 1, &frame, 0), RESULT_OK);
    KX_DisplayPump(0);
    EXPECT_EQ(KX_DisplayFini(h, 1), RESULT_OK);
}

// A frame record that claims more than its buffer holds is refused before anything is copied.
TEST_F(DisplayExportTest, FramesShortOfTheirFormatAreRefused)
{
    ASSERT_EQ(KX_DisplayInit(h, 2, 0, &rect, 0, "frames"), RESULT_OK);
    std::vector<uint8_t> pixels(64, 0x42);
    FrameInfo frame{};
    // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits and would then seem to fit any Size. The
    // true need is one byte more than the claimed 0xFFFFFFFF, while the buffer really holds 64.
    frame.Width = 65536;
    frame.Height = 65536;
    frame.Size = 0xFFFFFFFFu;
    frame.PixType = PIX_MONO8;
    frame.Buffer = pixels.data();
    EXPECT_EQ(KX_DisplayFrame(h, 2, &frame, 0), RESULT_INVALID_PARAMETER);
    frame.Width = frame.Height = 8;
    frame.Size = 64;
    // Three bytes a pixel need 8 * 8 * 3 = 192 bytes, more than the 64 given. Back at one byte a
    // pixel the same record fits exactly and is shown, so the refusals did not harm the window.
    frame.PixType = PIX_BGR8;
    EXPECT_EQ(KX_DisplayFrame(h, 2, &frame, 0), RESULT_INVALID_PARAMETER);
    frame.PixType = 0x12345678;
    EXPECT_EQ(KX_DisplayFrame(h, 2, &frame, 0), RESULT_NOT_SUPPORTED);
    frame.PixType = PIX_MONO8;
    EXPECT_EQ(KX_DisplayFrame(h, 2, &frame, 0), RESULT_OK);
    EXPECT_EQ(KX_DisplayFini(h, 2), RESULT_OK);
}

TEST_F(DisplayExportTest, DeviceCloseTakesOpenWindowsWithIt)
{
    // Channels 0 and 7 are the two ends of the range. Neither gets a Fini, so the device close
    // alone has to take both windows down.
    ASSERT_EQ(KX_DisplayInit(h, 0, 0, &rect, 0, "one"), RESULT_OK);
    ASSERT_EQ(KX_DisplayInit(h, 7, 0, &rect, 0, "two"), RESULT_OK);
    EXPECT_EQ(KX_DeviceClose(&h), RESULT_OK);
    EXPECT_EQ(KX_DisplayPump(0), 0u);
}

// Out of memory anywhere inside a display export answers RESULT_NO_MEMORY and leaves the channel
// as it was: the same call works once memory is there.
TEST_F(DisplayExportTest, OutOfMemoryAnswersNoMemoryAndTheCallWorksAgain)
{
    SmallFrame small(0x42);
    FrameInfo& frame = small.info;
    // A channel makes its window once per opening, so Init can be tried again only on a freshly
    // opened device.
    const auto reopen = [&] {
        if (h) {
            ASSERT_EQ(KX_DeviceClose(&h), RESULT_OK);
        }
        ASSERT_EQ(OpenBySerial("4711", h), RESULT_OK);
    };
    const auto withWindow = [&] {
        reopen();
        ASSERT_EQ(KX_DisplayInit(h, 1, 0, &rect, 0, "window"), RESULT_OK);
    };
    const struct Row {
        const char* name;
        std::function<void()> prepare;
        // The lambdas capture by reference, so each call uses the handle the latest reopen stored
        // in h and not the one from when the table was built.
        std::function<RESULT_CODE()> call;
    } rows[] = {
        {"KX_DisplayInit", reopen, [&] { return KX_DisplayInit(h, 1, 0, &rect, 0, "window"); }},
        {"KX_DisplayFrame", withWindow, [&] { return KX_DisplayFrame(h, 1, &frame, 0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zkr::test::ExpectNoMemoryAtEachAllocation(row.prepare, row.call);
    }
    // The last row prepared a window on channel 1; closing it normally shows that the failed frame
    // calls left it intact.
    EXPECT_EQ(KX_DisplayFini(h, 1), RESULT_OK);
}

namespace {

// Sets an environment variable (null: unsets it) for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        // The old value is copied before Set runs, because setenv may invalidate the pointer
        // getenv returned. An empty m_old means the variable was not set, which differs from being
        // set to an empty string, so the destructor knows whether to unset it.
        if (const char* old = std::getenv(name))
            m_old = old;
        Set(value);
    }
    ~ScopedEnv() { Set(m_old ? m_old->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Set(const char* value)
    {
        if (value)
            setenv(m_name.c_str(), value, 1);
        else
            unsetenv(m_name.c_str());
    }
    std::string m_name;
    std::optional<std::string> m_old;
};

} // namespace

// Without a window system a display cannot be made: the in-memory windows are used only when
// chosen, never as a silent stand-in that shows nothing.
TEST_F(DisplayExportTest, WindowsNeedAWindowSystemUnlessTheInMemoryOneIsChosen)
{
    const bool xvfb = xhelper::StartServer();
    // The server's name is copied now, since the cases below overwrite DISPLAY.
    const std::string server = xvfb ? std::getenv("DISPLAY") : "";
    const std::string dead = xhelper::UnusedDisplay();
    enum Server { kNone, kEmpty, kDead, kRunning };
    struct Case {
        const char* name;
        const char* backend; // ZKR_WINDOW_BACKEND
        Server display;
        RESULT_CODE init, frame;
        bool onScreen;
    };
    const Case cases[] = {
        {"no DISPLAY", nullptr, kNone, RESULT_FAILED, RESULT_INVALID_PARAMETER, false},
        {"empty DISPLAY", nullptr, kEmpty, RESULT_FAILED, RESULT_INVALID_PARAMETER, false},
        {"DISPLAY names no server", nullptr, kDead, RESULT_FAILED, RESULT_INVALID_PARAMETER, false},
        {"in-memory chosen, no DISPLAY", "headless", kNone, RESULT_OK, RESULT_OK, false},
        {"in-memory chosen beside a server", "headless", kRunning, RESULT_OK, RESULT_OK, false},
        {"a server runs", nullptr, kRunning, RESULT_OK, RESULT_OK, true},
    };
    SmallFrame small(0x42);
    FrameInfo& frame = small.info;
    // Each case takes a channel of its own, as a channel makes its window only once per opening.
    // Six cases use 0 to 5, within the limit of 8 channels.
    uint8_t channel = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without Xvfb the cases that need a server fail instead of being skipped, and the others
        // still run.
        if (c.display == kRunning && !xvfb) {
            ADD_FAILURE() << "Xvfb could not be started";
            continue;
        }
        const char* display = c.display == kNone ? nullptr
                              : c.display == kEmpty ? ""
                              : c.display == kDead ? dead.c_str()
                                                   : server.c_str();
        // Both variables last for one round of the loop, so each case starts from the environment
        // the test was given.
        const ScopedEnv backendEnv("ZKR_WINDOW_BACKEND", c.backend);
        const ScopedEnv displayEnv("DISPLAY", display);
        const std::string title = "choice " + std::to_string(channel);
        EXPECT_EQ(KX_DisplayInit(h, channel, 0, &rect, 0, title.c_str()), c.init);
        EXPECT_EQ(KX_DisplayFrame(h, channel, &frame, 0), c.frame);
        KX_DisplayPump(0);
        // The in-memory case beside a running server is checked here too: its title must not turn
        // up on that server.
        if (xvfb) {
            EXPECT_EQ(xhelper::HasWindowTitled(title), c.onScreen);
        }
        // Fini follows Init: where no window was made it answers like a channel that never had
        // one.
        EXPECT_EQ(KX_DisplayFini(h, channel), c.init == RESULT_OK ? RESULT_OK : RESULT_INVALID_HANDLE);
        ++channel;
    }
    xhelper::StopServer();
}
