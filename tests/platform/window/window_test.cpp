// The window layer, headless: handles, classes, messages across threads, scroll bars and their
// mouse handling, and the drawing primitives.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "zkr/window/testing.h"
#include "zkr/window/window.h"

namespace win = zkr::window;

namespace {

// One message as Record received it. The window layer calls Record for every window of class
// "test", Record appends to g_seen, and the tests compare that list with what they sent, posted or
// injected. The thread id is kept so that a test can prove which thread ran the handler, not just
// that it ran.
struct Seen {
    uint32_t message;
    uint64_t wParam;
    int64_t lParam;
    std::thread::id thread;
};
std::vector<Seen> g_seen;
// Not recursive: a test that locks it directly must not call Messages() or Pump() while holding
// it, since both end up taking it again on the same thread.
std::mutex g_seenMutex;

// The answer 7 is deliberately not 0, so SendMessage's result tells a handled message from one
// that was posted or had no window to go to.
int64_t Record(win::WindowHandle, uint32_t message, uint64_t wParam, int64_t lParam)
{
    std::lock_guard lock(g_seenMutex);
    g_seen.push_back({message, wParam, lParam, std::this_thread::get_id()});
    return 7;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        win::testing::UseBackend(win::testing::BackendKind::kHeadless);
        win::RegisterWindowClass("test", &Record);
        // Cleared before the window is made, so the size message sent during creation is the first
        // entry a test sees.
        g_seen.clear();
        window = win::CreateWindow({"test", "t", 0, {0, 0, 300, 200}});
        ASSERT_NE(window, 0u);
    }
    void TearDown() override
    {
        // The window goes first because a class with a living window cannot be unregistered. The
        // result is not checked: one test has already destroyed the window by now.
        win::DestroyWindow(window);
        EXPECT_TRUE(win::UnregisterWindowClass("test"));
    }
    static void Pump()
    {
        // Repeats until nothing is left, so a check after it sees the effect of everything queued
        // before.
        while (win::Pump(0) > 0) {
        }
    }
    std::vector<uint32_t> Messages()
    {
        std::lock_guard lock(g_seenMutex);
        std::vector<uint32_t> ids;
        for (const Seen& s : g_seen)
            ids.push_back(s.message);
        return ids;
    }
    win::WindowHandle window = 0;
};

} // namespace

TEST_F(WindowTest, HandlesAreNeverReusedAndClassesOutliveNoWindow)
{
    EXPECT_EQ(Messages(), std::vector<uint32_t>{win::kMsgSize}); // sent while the window is made
    EXPECT_FALSE(win::RegisterWindowClass("test", &Record));
    EXPECT_FALSE(win::UnregisterWindowClass("test")); // a window of it exists
    const win::WindowHandle second = win::CreateWindow({"test", "t", 0, {0, 0, 10, 10}});
    ASSERT_TRUE(win::DestroyWindow(second));
    EXPECT_FALSE(win::IsWindow(second));
    EXPECT_FALSE(win::DestroyWindow(second));
    EXPECT_FALSE(win::Blit(second, win::Surface(2, 2), 0, 0));
    // 0 and not Record's 7: the handler did not run for the dead handle.
    EXPECT_EQ(win::SendMessage(second, win::kMsgCommand, 1, 0), 0);
    // Same class and size, made right after the second window went, so a recycled handle would
    // show here.
    const win::WindowHandle third = win::CreateWindow({"test", "t", 0, {0, 0, 10, 10}});
    EXPECT_NE(third, second);
    win::DestroyWindow(third);
    EXPECT_EQ(win::CreateWindow({"unknown", "t", 0, {0, 0, 10, 10}}), 0u);
}

TEST_F(WindowTest, OtherThreadsPostAndNeverWaitAndPaintsMerge)
{
    g_seen.clear();
    EXPECT_EQ(win::SendMessage(window, win::kMsgCommand, 5, 0), 7); // owner: a direct call
    std::thread other([&] {
        EXPECT_EQ(win::SendMessage(window, win::kMsgCommand, 6, 0), 0); // posted
        for (int i = 0; i < 10; ++i)
            win::Invalidate(window, false);
    });
    other.join();
    // Only the direct call has reached Record. The posted command and the ten invalidations are
    // still pending, although the other thread has finished.
    EXPECT_EQ(Messages().size(), 1u);
    Pump();
    // One direct command, one posted command and a single paint for ten invalidations; the paint
    // comes after the command posted before it.
    EXPECT_EQ(Messages(), (std::vector<uint32_t>{win::kMsgCommand, win::kMsgCommand, win::kMsgPaint}));
    for (const Seen& s : g_seen)
        EXPECT_EQ(s.thread, std::this_thread::get_id()); // handled on the owner thread
}

TEST_F(WindowTest, DestroyFromAnotherThreadDropsPendingMessages)
{
    // Posting queues the message even on the owner thread, so it is still pending when the window
    // is destroyed.
    win::PostMessage(window, win::kMsgCommand, 1, 0);
    std::thread other([&] { EXPECT_TRUE(win::DestroyWindow(window)); });
    other.join();
    g_seen.clear();
    Pump();
    EXPECT_TRUE(Messages().empty());
}

TEST_F(WindowTest, ScrollBarsClampShowAndShrinkTheClient)
{
    win::Rect client;
    win::GetClientRect(window, &client);
    EXPECT_EQ(client, (win::Rect{0, 0, 300, 200}));
    win::ScrollInfo info{0, 999, 184, 5000, 0};
    ASSERT_TRUE(win::SetScrollInfo(window, win::ScrollBar::kVertical, win::kScrollAll, info));
    win::GetScrollInfo(window, win::ScrollBar::kVertical, &info);
    // The last position is max - (page - 1): 5000 is cut to 999 - 183 = 816, where a page of 184
    // covers 816 to 999.
    EXPECT_EQ(info.pos, 999 - 183);
    win::GetClientRect(window, &client);
    EXPECT_EQ(client.right, 300 - win::kScrollBarSize);
    // A range of 0 to 0 leaves nothing to scroll, so the bar goes and the client gets its full 300
    // back; -4 is raised to 0.
    info = {0, 0, 0, -4, 0}; // hidden again, position clamped to the range
    win::SetScrollInfo(window, win::ScrollBar::kVertical, win::kScrollAll, info);
    win::GetScrollInfo(window, win::ScrollBar::kVertical, &info);
    EXPECT_EQ(info.pos, 0);
    win::GetClientRect(window, &client);
    EXPECT_EQ(client.right, 300);
}

// Rectangles at the ends of the 32-bit range: extents never overflow, and one a window cannot
// take leaves the window where it was.
TEST_F(WindowTest, RectanglesAtTheEndsOfTheRange)
{
    constexpr int32_t lo = INT32_MIN, hi = INT32_MAX;
    // Extents saturate instead of wrapping. From -10 to hi is 2147483657, too large, so the width
    // reads hi and the rectangle is not representable. From lo to -1 is exactly 2147483647, which
    // still fits. From hi to lo is below the range and reads lo.
    const struct {
        win::Rect rect;
        int32_t width, height;
        bool representable;
    } cases[] = {
        {{lo, lo, hi, hi}, hi, hi, false},
        {{-10, 0, hi, 10}, hi, 10, false},
        {{lo, 0, -1, 5}, hi, 5, true},
        {{0, hi, 10, lo}, 10, lo, false},
        {{20, 30, 60, 90}, 40, 60, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.rect.Width(), c.width) << c.rect.left << " " << c.rect.right;
        EXPECT_EQ(c.rect.Height(), c.height) << c.rect.top << " " << c.rect.bottom;
        EXPECT_EQ(c.rect.Representable(), c.representable) << c.rect.left << " " << c.rect.top;
    }
    ASSERT_TRUE(win::SetWindowPos(window, {5, 6, 305, 206}, false));
    for (const win::Rect& refused : {win::Rect{lo, lo, hi, hi}, win::Rect{-10, 0, hi, 10}}) {
        EXPECT_FALSE(win::SetWindowPos(window, refused, true));
        win::Rect now;
        ASSERT_TRUE(win::GetWindowRect(window, &now));
        EXPECT_EQ(now, (win::Rect{5, 6, 305, 206}));
    }
    // Bottom above top: the window takes no height, as before.
    ASSERT_TRUE(win::SetWindowPos(window, {0, hi, 10, lo}, false));
    // Representable() is false for this rectangle too, yet it is accepted: a negative height
    // becomes zero by raising the bottom to the top, and only extents too large are refused.
    win::Rect now;
    ASSERT_TRUE(win::GetWindowRect(window, &now));
    EXPECT_EQ(now, (win::Rect{0, hi, 10, hi}));
}

// A window is never larger than its screen (the in-memory one is 8192 x 8192): asking for more,
// at creation or later, gives a window cut to the screen that still paints, not a picture the
// size of the request.
TEST_F(WindowTest, WindowsLargerThanTheScreenAreCutToIt)
{
    constexpr int32_t kScreen = 8192;
    // The last two are exactly INT32_MAX wide, the largest extent not refused, so they must be
    // cut. The second becomes {-5, 7, 8187, 100}: left and top stay, the width drops to 8192 and
    // the height of 93 is kept.
    for (const win::Rect& asked : {win::Rect{0, 0, 200000, 200000}, win::Rect{-5, 7, INT32_MAX - 5, 100},
                                   win::Rect{INT32_MIN, 0, -1, 5}}) {
        ASSERT_TRUE(win::SetWindowPos(window, asked, true)) << asked.left << " " << asked.right;
        win::Rect now;
        ASSERT_TRUE(win::GetWindowRect(window, &now));
        EXPECT_EQ(now.left, asked.left);
        EXPECT_EQ(now.top, asked.top);
        EXPECT_EQ(now.Width(), std::min(asked.Width(), kScreen));
        EXPECT_EQ(now.Height(), std::min(asked.Height(), kScreen));
        win::Surface shown;
        ASSERT_TRUE(win::testing::Snapshot(window, &shown));
        EXPECT_EQ(shown.Width(), now.Width());
        EXPECT_EQ(shown.Height(), now.Height());
    }
    const win::WindowHandle huge = win::CreateWindow({"test", "huge", 0, {0, 0, 100000, 70000}});
    ASSERT_NE(huge, 0u);
    win::Rect made;
    ASSERT_TRUE(win::GetWindowRect(huge, &made));
    EXPECT_EQ(made, (win::Rect{0, 0, kScreen, kScreen}));
    win::DestroyWindow(huge);
}

TEST_F(WindowTest, MouseOnBarsAndClientBecomesMessages)
{
    // Position 0 with a page of 100 in 1000 puts a short thumb at the top of the bar, so y = 3
    // hits it and y = 150 lies below it.
    win::SetScrollInfo(window, win::ScrollBar::kVertical, win::kScrollAll, win::ScrollInfo{0, 999, 100, 0, 0});
    g_seen.clear();
    win::testing::InjectButton(window, 10, 20, 1);     // client: left button
    win::testing::InjectButton(window, 10, 20, 4);     // wheel forward
    win::testing::InjectButton(window, 290, 150, 1);   // below the thumb: page down
    win::testing::InjectButton(window, 290, 3, 1);     // on the thumb: drag
    win::testing::InjectMotion(window, 290, 50, true);
    win::testing::InjectRelease(window, 290, 50);
    Pump();
    // Taken only after pumping, because Record locks the same mutex on this thread.
    std::lock_guard lock(g_seenMutex);
    // Six inputs give five messages: pressing the thumb sends nothing by itself, the motion sends
    // the track message and the release sends the end.
    ASSERT_EQ(g_seen.size(), 5u);
    EXPECT_EQ(g_seen[0].message, win::kMsgLButtonDown);
    EXPECT_EQ(g_seen[0].lParam, win::PackPoint(10, 20));
    EXPECT_EQ(g_seen[1].message, win::kMsgMouseWheel);
    EXPECT_EQ(int16_t(g_seen[1].wParam >> 16), 120);
    EXPECT_EQ(g_seen[2].wParam, win::kScrollPageDown);
    EXPECT_EQ(g_seen[3].wParam & 0xFFFF, win::kScrollThumbTrack);
    // The high word carries the dragged position, above 0 since the thumb was pulled down from the
    // top.
    EXPECT_GT(g_seen[3].wParam >> 16, 0u);
    EXPECT_EQ(g_seen[4].wParam, win::kScrollEnd);
}

TEST(Surface, LinesClipTextHasExactColourAndStretchFollowsTheDestination)
{
    win::Surface s(50, 40, 0);
    // Both ends lie far outside the 50 columns, yet the first and last column must still be
    // coloured.
    s.DrawLine(-1000000, 5, 1000000, 5, 0xFF0000);
    EXPECT_EQ(s.Pixel(0, 5), 0xFF0000u);
    EXPECT_EQ(s.Pixel(49, 5), 0xFF0000u);
    s.DrawLine(3, 0, 3, 39, 0x00FF00, win::LineStyle::kDashed);
    int on = 0;
    for (int y = 0; y < 40; ++y)
        on += s.Pixel(3, y) == 0x00FF00u;
    // Loose bounds on 40 rows: enough pixels to be a line, enough gaps to be dashed, without
    // fixing the pattern.
    EXPECT_GT(on, 10);
    EXPECT_LT(on, 35);
    win::Surface text(100, 30, 0);
    text.DrawText(2, 2, "Hi", 0x0000FF, win::Font{});
    bool found = false;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 100; ++x) {
            const uint32_t p = text.Pixel(x, y);
            // No blended shades at glyph edges: each pixel is either background or the exact text
            // colour. The found flag keeps a blank surface from passing.
            EXPECT_TRUE(p == 0 || p == 0x0000FF);
            found |= p == 0x0000FF;
        }
    EXPECT_TRUE(found);

    // Atomic, so the count holds even if rows are sampled on several threads.
    std::atomic<uint32_t> sampled{0};
    win::Surface target(8, 4);
    win::StretchRows(target, {0, 0, 8, 4}, {0, 0, 4000, 2000}, [&](uint32_t row, const uint32_t* cols, uint32_t n, uint32_t* out) {
        for (uint32_t i = 0; i < n; ++i, ++sampled)
            out[i] = row * 10000 + cols[i];
    });
    // 8 x 4 samples for a source of 4000 x 2000: the work follows the destination's size.
    EXPECT_EQ(sampled.load(), 32u);
    // Each pixel stores its source row and column as row * 10000 + column. For (7, 3) the column
    // is 7 * 4000 / 8 = 3500 and the row 3 * 2000 / 4 = 1500.
    EXPECT_EQ(target.Pixel(7, 3), 1500u * 10000 + 3500);
}
