// The single-frame request both device plug-ins hand frames over with: the copy stays within the
// room recorded with the request, nothing reaches a buffer after its wait gave up, a close ends a
// wait at once, and a grab for a withdrawn request is ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "SingleFrameRequest.h"

namespace {

using namespace std::chrono_literals;
using zkr::plugin::SingleFrameRequest;

constexpr uint8_t kGuard = 0xEE;

FrameInfo Frame(std::vector<uint8_t>& pixels, uint32_t number)
{
    FrameInfo f{};
    f.FrameNumber = number;
    f.Width = uint32_t(pixels.size());
    f.Height = 1;
    f.Size = uint32_t(pixels.size());
    f.Buffer = pixels.data();
    return f;
}

size_t Written(const std::vector<uint8_t>& target)
{
    return size_t(std::count_if(target.begin(), target.end(), [](uint8_t b) { return b != kGuard; }));
}

TEST(SingleFrameRequest, AFrameIsCopiedOnlyWithinTheRoomRecordedWithTheRequest)
{
    struct Case {
        SingleFrameRequest::Oversize policy;
        uint32_t frameBytes;
        bool served;         // the frame answered the request
        RESULT_CODE answer;  // what the wait then says
    } cases[] = {
        {SingleFrameRequest::Oversize::Skip, 100, true, RESULT_OK},
        {SingleFrameRequest::Oversize::Skip, 64, true, RESULT_OK},
        {SingleFrameRequest::Oversize::Skip, 101, false, RESULT_TIMEOUT},
        {SingleFrameRequest::Oversize::Refuse, 100, true, RESULT_OK},
        {SingleFrameRequest::Oversize::Refuse, 101, true, RESULT_LENGTH_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "frame " << c.frameBytes << " policy " << int(c.policy));
        SingleFrameRequest request(c.policy);
        std::vector<uint8_t> target(200, kGuard);
        std::vector<uint8_t> pixels(c.frameBytes, 0x11);
        request.Post(target.data(), 100);
        EXPECT_TRUE(request.Pending());
        EXPECT_EQ(request.Serve(Frame(pixels, 7)), c.served);
        EXPECT_EQ(request.Pending(), !c.served);
        FrameInfo got{};
        EXPECT_EQ(request.Await(c.served ? 1000 : 30, &got), c.answer);
        EXPECT_EQ(Written(target), c.answer == RESULT_OK ? c.frameBytes : 0u);
        if (c.served) {
            EXPECT_EQ(got.FrameNumber, 7u);
            EXPECT_EQ(got.Size, c.frameBytes);
            EXPECT_EQ(got.Buffer, nullptr);
        }
        EXPECT_FALSE(request.Pending()) << "a wait that ended leaves no request behind";
    }
}

TEST(SingleFrameRequest, NothingReachesTheBufferAfterTheWaitGaveUp)
{
    SingleFrameRequest request(SingleFrameRequest::Oversize::Skip);
    std::vector<uint8_t> target(64, kGuard);
    std::vector<uint8_t> pixels(64, 0x22);
    request.Post(target.data(), target.size());
    EXPECT_EQ(request.Await(20), RESULT_TIMEOUT);
    EXPECT_FALSE(request.Serve(Frame(pixels, 1)));
    EXPECT_EQ(Written(target), 0u);

    // A wait with no request times out too, and one posted later is answered as usual.
    EXPECT_EQ(request.Await(10), RESULT_TIMEOUT);
    request.Post(target.data(), target.size());
    EXPECT_TRUE(request.Serve(Frame(pixels, 2)));
    EXPECT_EQ(request.Await(0), RESULT_OK) << "an answer that came before the wait is kept for it";
    EXPECT_EQ(request.LastFrame().FrameNumber, 2u);
}

TEST(SingleFrameRequest, ACloseEndsTheWaitAtOnceAndWithdrawsTheRequest)
{
    SingleFrameRequest request(SingleFrameRequest::Oversize::Refuse);
    std::vector<uint8_t> target(64, kGuard);
    request.Post(target.data(), target.size());
    const auto start = std::chrono::steady_clock::now();
    auto wait = std::async(std::launch::async, [&] { return request.Await(20000); });
    EXPECT_EQ(wait.wait_for(50ms), std::future_status::timeout);
    request.EndWaits();
    ASSERT_EQ(wait.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(wait.get(), RESULT_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    std::vector<uint8_t> pixels(64, 0x33);
    EXPECT_FALSE(request.Serve(Frame(pixels, 1)));
    EXPECT_EQ(Written(target), 0u);
}

// A grab serves the request alone. A wait that gives up ends the grab's read through the abort
// (repeated until the grab has ended), and a request posted while a grab for an older one runs
// outlives that grab.
TEST(SingleFrameRequest, AWithdrawnRequestEndsTheGrabServingIt)
{
    SingleFrameRequest request(SingleFrameRequest::Oversize::Skip);
    std::vector<uint8_t> target(64, kGuard);
    request.Post(target.data(), target.size());
    const uint64_t grab = request.BeginGrab();
    ASSERT_NE(grab, 0u);
    EXPECT_TRUE(request.Wanted(grab));

    std::atomic<int> aborts{0};
    std::promise<void> aborted;
    auto wait = std::async(std::launch::async, [&] {
        return request.Await(10, nullptr, [&] {
            if (++aborts == 2)
                aborted.set_value();
        }, 5ms);
    });
    aborted.get_future().wait(); // aborted twice: the grab has not ended yet
    EXPECT_EQ(wait.wait_for(20ms), std::future_status::timeout) << "the wait left before the grab ended";
    EXPECT_FALSE(request.Wanted(grab));
    request.EndGrab(grab);
    ASSERT_EQ(wait.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(wait.get(), RESULT_TIMEOUT);

    request.Post(target.data(), target.size());
    const uint64_t older = request.BeginGrab();
    request.Post(target.data(), target.size());
    EXPECT_FALSE(request.Wanted(older));
    request.EndGrab(older);
    EXPECT_TRUE(request.Pending()) << "the newer request was withdrawn with the older grab";
    EXPECT_EQ(request.BeginGrab(), older + 1);
}

} // namespace
