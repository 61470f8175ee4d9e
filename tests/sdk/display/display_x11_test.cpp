// The display in a real X server (Xvfb, started here; skipped when it is not installed): the
// window shows what the headless render shows, its procedure runs on its creating thread, and
// windows closed by the user or destroyed with their parent are survived.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "DisplayFixture.h"
#include "XHelper.h"

namespace win = zkr::window;

namespace {

// One server serves the whole suite, while the window backend is chosen afresh for each test.
// s_ready carries the outcome of the start to SetUp, which skips the test body when it is false;
// TearDown runs even then and puts the choice back to kAuto.
class XServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_ready = xhelper::StartServer(); }
    static void TearDownTestSuite() { xhelper::StopServer(); }
    void SetUp() override
    {
        if (!s_ready)
            GTEST_SKIP() << "Xvfb is not available";
        win::testing::UseBackend(win::testing::BackendKind::kX11);
    }
    void TearDown() override { win::testing::UseBackend(win::testing::BackendKind::kAuto); }

    // Pumps in short rounds on the calling thread until a steady_clock deadline. The deadline is
    // looked at only between rounds, so the last one may run past it, and 0 ms pumps nothing.
    static void PumpFor(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end)
            win::Pump(5);
    }

    static inline bool s_ready = false;
};

} // namespace

TEST_F(XServer, PopupShowsTheHeadlessRenderAndSurvivesTheUserClosingIt)
{
    Display display;
    ASSERT_EQ(display.Create(0, 2, 1), RESULT_OK);
    ASSERT_EQ(win::testing::ActiveBackend(display.Window()), win::testing::BackendKind::kX11);
    TestFrame frame(320, 240, PIX_BGR8, 3);
    for (size_t i = 0; i < frame.bytes.size(); ++i)
        frame.bytes[i] = uint8_t(i * 13);
    // The 1:1 zoom is set before the frame is shown. The 320x240 picture then sits unscaled in the
    // middle of the 800x600 window, over x 240 to 559 and y 180 to 419, so (400, 300) falls inside
    // it.
    win::SendMessage(display.Window(), win::kMsgCommand, 32771, 0);
    ASSERT_EQ(display.ShowFrame(&frame.info, 0), RESULT_OK);
    PumpFor(100);

    win::Surface expected;
    ASSERT_TRUE(win::testing::Snapshot(display.Window(), &expected));
    const uint64_t native = win::testing::NativeId(display.Window());
    const std::vector<uint32_t> shown = xhelper::Grab(native, 800, 600);
    // The loop below indexes by row, y * 800 + x, so a grab of another size has to end the test
    // before it is read out of bounds.
    ASSERT_EQ(shown.size(), 800u * 600u);
    int mismatches = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x)
            mismatches += shown[size_t(y) * 800 + x] != expected.Pixel(x, y);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(shown[size_t(300) * 800 + 400], expected.Pixel(400, 300));

    const win::WindowHandle window = display.Window();
    xhelper::SendDeleteWindow(native);
    // The close request is an event this thread has to pump. 200 rounds of 5 ms allow about a
    // second, and the loop ends as soon as the window is gone.
    for (int i = 0; i < 200 && win::IsWindow(window); ++i)
        PumpFor(5);
    EXPECT_FALSE(win::IsWindow(window));
    // Frames still get RESULT_OK after the user closed the window, unlike after Close(), which
    // makes ShowFrame answer RESULT_FAILED.
    EXPECT_EQ(display.ShowFrame(&frame.info, 0), RESULT_OK);
}

TEST_F(XServer, ChildOfAnApplicationWindowCoversItAndRunsOnItsThread)
{
    const uint64_t parent = xhelper::CreateAppWindow(640, 480);
    // The display is created inside this thread, which therefore owns the window and must do the
    // pumping. A failed ASSERT leaves only the lambda, so the join is still reached.
    std::thread owner([&] {
        Display display;
        ASSERT_EQ(display.Create(parent, 4, 2), RESULT_OK);
        win::Rect rect;
        win::GetWindowRect(display.Window(), &rect);
        EXPECT_EQ(rect.Width(), 640);
        EXPECT_EQ(rect.Height(), 480);
        EXPECT_TRUE(win::IsOwnerThread(display.Window()));
        TestFrame frame(64, 48, PIX_MONO8, 1);
        EXPECT_EQ(display.ShowFrame(&frame.info, 0), RESULT_OK);
        PumpFor(50);
        // The application destroys its window under ours: no X error ends the process.
        xhelper::DestroyAppWindow(parent);
        // X destroys child windows along with their parent; pumping lets this thread take in the
        // loss before the next frame and Close are tried.
        PumpFor(100);
        EXPECT_EQ(display.ShowFrame(&frame.info, 0), RESULT_OK);
        EXPECT_EQ(display.Close(), RESULT_OK);
    });
    owner.join();
}

TEST_F(XServer, RightClickMenuChoosesACommandAndFramesArriveFromAnotherThread)
{
    Display display;
    ASSERT_EQ(display.Create(0, 5, 3), RESULT_OK);
    const uint64_t native = win::testing::NativeId(display.Window());
    PumpFor(30);
    // The open menu keeps the window's thread busy inside the pump, so the click has to come from
    // another thread, started before the menu opens.
    std::thread picker([] { EXPECT_TRUE(xhelper::ClickPopupItem(6, 3000)); }); // " ShowOSDTime "
    xhelper::RightClick(native, 100, 100);
    for (int i = 0; i < 300 && !display.Snapshot().showTime; ++i)
        PumpFor(10);
    picker.join();
    EXPECT_TRUE(display.Snapshot().showTime);

    std::atomic<bool> done{false};
    std::thread callback([&] {
        TestFrame frame(640, 480, PIX_BAYGB8, 1);
        for (int n = 0; n < 40; ++n) {
            std::memset(frame.bytes.data(), n * 5, frame.bytes.size());
            EXPECT_EQ(display.ShowFrame(&frame.info, 0), RESULT_OK);
        }
        done = true;
    });
    while (!done)
        PumpFor(5);
    callback.join();
    PumpFor(30);
    win::Surface expected;
    ASSERT_TRUE(win::testing::Snapshot(display.Window(), &expected));
    const std::vector<uint32_t> shown = xhelper::Grab(native, 800, 600);
    ASSERT_EQ(shown.size(), 800u * 600u);
    EXPECT_EQ(shown[size_t(300) * 800 + 400], expected.Pixel(400, 300));
}

// Escape closes the right-button menu without choosing, and gives the window's thread back.
TEST_F(XServer, EscapeClosesTheRightClickMenu)
{
    Display display;
    ASSERT_EQ(display.Create(0, 6, 3), RESULT_OK);
    const uint64_t native = win::testing::NativeId(display.Window());
    PumpFor(30);
    std::atomic<bool> closed{false}, released{false};
    std::thread user([&] {
        ASSERT_NE(xhelper::WaitForPopup(3000), 0u);
        xhelper::PressEscape();
        closed = xhelper::WaitForNoPopup(2000);
        if (!closed)
            xhelper::ClickPopupItem(-1, 1000); // let the window's thread go all the same
        released = true;
    });
    xhelper::RightClick(native, 100, 100);
    while (!released)
        PumpFor(10);
    user.join();
    EXPECT_TRUE(closed);
    // Both values are those of a display nobody has changed; picking the item used in the test
    // before would have turned showTime on.
    const Display::State state = display.Snapshot();
    EXPECT_TRUE(state.fit); // nothing was chosen
    EXPECT_FALSE(state.showTime);
}

// A window made on a thread that has ended goes on showing frames painted from another thread
// (a frame callback), on the screen as in its own picture, and closes from there.
TEST_F(XServer, WindowOutlivesTheThreadThatMadeIt)
{
    Display display;
    // The title is set before Create so that the window can be looked up by name on the server
    // after Close.
    display.SetTitle("orphaned");
    std::thread maker([&] {
        ASSERT_EQ(display.Create(0, 7, 4), RESULT_OK);
        win::SendMessage(display.Window(), win::kMsgCommand, 32771, 0); // zoom 1:1
        PumpFor(30);
    });
    // From here on no thread pumps for this window, so the frames can reach the screen only
    // through the thread that calls ShowFrame.
    maker.join();
    ASSERT_TRUE(display.HasWindow());
    const uint64_t native = win::testing::NativeId(display.Window());
    ASSERT_NE(native, 0u);

    std::thread callback([&] {
        TestFrame frame(320, 240, PIX_BGR8, 3);
        for (int n = 0; n < 10; ++n) {
            for (size_t i = 0; i < frame.bytes.size(); ++i)
                frame.bytes[i] = uint8_t(i * 7 + n);
            EXPECT_EQ(display.ShowFrame(&frame.info, 0), RESULT_OK);
        }
    });
    callback.join();
    win::Surface expected;
    ASSERT_TRUE(win::testing::Snapshot(display.Window(), &expected));
    // Two blank pictures would also match each other, so the frame must first be seen in the
    // window's own picture.
    EXPECT_NE(expected.Pixel(400, 300), win::kBackground);
    // The server shows the last picture once it has taken the requests of the window's connection.
    int mismatches = -1;
    // Starting at -1 gets the loop going without counting as a match. The first grab is immediate,
    // later ones wait 5 ms each, and the last count stands if 200 attempts do not bring it to 0.
    for (int attempt = 0; attempt < 200 && mismatches != 0; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::vector<uint32_t> shown = xhelper::Grab(native, 800, 600);
        ASSERT_EQ(shown.size(), 800u * 600u);
        mismatches = 0;
        for (int y = 0; y < 600; ++y)
            for (int x = 0; x < 800; ++x)
                mismatches += shown[size_t(y) * 800 + x] != expected.Pixel(x, y);
    }
    EXPECT_EQ(mismatches, 0);

    EXPECT_EQ(display.Close(), RESULT_OK);
    for (int i = 0; i < 200 && xhelper::HasWindowTitled("orphaned"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(xhelper::HasWindowTitled("orphaned"));
}
