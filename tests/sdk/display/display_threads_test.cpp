// Frames from another thread: painted there without waiting for the window's thread, dropped
// while one is pending, and safe against zooming, repaints and closing on the window's thread.
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstring>
#include <thread>

#include "DisplayFixture.h"
#include "wait_until.h"

namespace win = zkr::window;

TEST_F(DisplayTest, CallbackThreadStreamsWhileTheWindowThreadZoomsAndCloses)
{
    std::atomic<bool> stop{false};
    std::atomic<int> shown{0};
    std::thread callback([&] {
        for (uint32_t n = 0; !stop; ++n) {
            const uint32_t w = 64 + (n % 7) * 100, h = 48 + (n % 5) * 90;
            TestFrame frame(w, h, n % 2 ? PIX_MONO8 : PIX_BAYGR8, 1);
            std::memset(frame.bytes.data(), int(n & 0xFF), frame.bytes.size());
            const RESULT_CODE result = display->ShowFrame(&frame.info, 0);
            if (result == RESULT_FAILED)
                break; // closed
            EXPECT_EQ(result, RESULT_OK);
            ++shown;
        }
    });
    const uint32_t commands[] = {32773, 32774, 32771, 32772, 32775, 32777, 32781, 32779};
    for (int i = 0; i < 200; ++i) {
        win::SendMessage(display->Window(), win::kMsgCommand, commands[i % 8], 0);
        win::Invalidate(display->Window(), i % 3 == 0);
        Pump();
    }
    // A loaded machine may not have run the callback thread yet: it shows frames before the close.
    zkr::test::WaitUntil(
        [&] {
            Pump();
            return shown.load() != 0;
        },
        std::chrono::seconds(10));
    display->Close();
    stop = true;
    callback.join();
    EXPECT_GT(shown.load(), 0);
}

TEST_F(DisplayTest, WindowThreadThatStopsPumpingNeverBlocksFrames)
{
    std::atomic<bool> done{false};
    std::thread callback([&] {
        TestFrame frame(640, 480, PIX_MONO8, 1);
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(display->ShowFrame(&frame.info, 0), RESULT_OK);
        done = true;
    });
    // This thread does not pump meanwhile; the frames still go through within a bounded time.
    EXPECT_TRUE(zkr::test::WaitUntil([&] { return done.load(); }, std::chrono::seconds(20)));
    callback.join();
    Pump();
}

TEST_F(DisplayTest, ClosingFromAnotherThreadCutsTheWindowOff)
{
    const win::WindowHandle window = display->Window();
    TestFrame frame(64, 48, PIX_MONO8, 1);
    ASSERT_EQ(display->ShowFrame(&frame.info, 0), RESULT_OK);
    std::thread closer([&] { EXPECT_EQ(display->Close(), RESULT_OK); });
    closer.join();
    EXPECT_FALSE(win::IsWindow(window));
    Pump(); // nothing left to run for it
    EXPECT_EQ(display->ShowFrame(&frame.info, 0), RESULT_FAILED);
}

// A paint held while it puts its pixels on the window keeps its frame pending: frames handed in
// meanwhile are dropped at once, and a paint asked for meanwhile backs off and repaints the kept
// frame later.
TEST_F(DisplayTest, FramesArrivingWhileOneIsPendingAreDropped)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false, release = false;
    win::SendMessage(display->Window(), win::kMsgCommand, 32771, 0);
    const std::thread::id main = std::this_thread::get_id();
    win::testing::SetPresentHook([&](win::WindowHandle) {
        if (std::this_thread::get_id() == main)
            return;
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    std::thread painter([&] {
        TestFrame first(8, 4, PIX_MONO8, 1);
        std::memset(first.bytes.data(), 0x55, first.bytes.size());
        EXPECT_EQ(display->ShowFrame(&first.info, 0), RESULT_OK);
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return inside; });
    }
    TestFrame frame(8, 4, PIX_MONO8, 1);
    std::memset(frame.bytes.data(), 0x99, frame.bytes.size());
    EXPECT_EQ(display->ShowFrame(&frame.info, 0), RESULT_OK); // dropped, without waiting
    EXPECT_EQ(display->Paint(), RESULT_ERROR);                 // busy: a repaint is posted instead
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    painter.join();
    win::testing::SetPresentHook({});
    Pump();
    EXPECT_EQ(Screen().Pixel(396, 298), 0x555555u); // the dropped frame never showed
    EXPECT_EQ(display->ShowFrame(&frame.info, 0), RESULT_OK);
    EXPECT_EQ(Screen().Pixel(396, 298), 0x999999u);
}
