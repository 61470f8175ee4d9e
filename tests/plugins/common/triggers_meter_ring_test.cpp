// The owed software triggers, the frame-rate measure and the frame ring both device plug-ins use.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <set>
#include <thread>

#include "FrameRateMeter.h"
#include "FrameRing.h"
#include "OwedTriggers.h"

namespace {

using namespace std::chrono_literals;
using zkr::plugin::kMaxOwedTriggers;
using zkr::plugin::SoftwareTriggers;

// Each trigger answered OK gives one frame, however quickly they come; beyond the bound they are
// refused, and none is owed while no acquisition runs.
TEST(SoftwareTriggers, EachTriggerAnsweredOkIsOwedOneFrame)
{
    SoftwareTriggers triggers;
    EXPECT_EQ(triggers.Post(), RESULT_INVALID_STATE) << "not acquiring";
    triggers.Arm();
    for (uint32_t i = 0; i < kMaxOwedTriggers; ++i)
        ASSERT_EQ(triggers.Post(), RESULT_OK) << i;
    EXPECT_EQ(triggers.Post(), RESULT_REFUSED);
    uint32_t taken = 0;
    while (triggers.Take(0))
        ++taken;
    EXPECT_EQ(taken, kMaxOwedTriggers);
    EXPECT_EQ(triggers.Post(), RESULT_OK) << "taken ones make room";

    // A stop forgets what is owed; the next start owes nothing from before it.
    triggers.Disarm();
    EXPECT_EQ(triggers.Post(), RESULT_INVALID_STATE);
    triggers.Arm();
    EXPECT_FALSE(triggers.Take(0));

    // A trigger taken whose frame could not be read (a pause) is owed again.
    ASSERT_EQ(triggers.Post(), RESULT_OK);
    ASSERT_TRUE(triggers.Take(0));
    triggers.Restore();
    EXPECT_TRUE(triggers.Take(0));
    triggers.Disarm();
    triggers.Restore();
    triggers.Arm();
    EXPECT_FALSE(triggers.Take(0)) << "restored after the stop";
}

TEST(SoftwareTriggers, AWaitEndsWithATriggerAStopOrTheClose)
{
    const struct {
        const char* what;
        void (*end)(SoftwareTriggers&);
        bool taken;
    } cases[] = {
        {"trigger", [](SoftwareTriggers& t) { ASSERT_EQ(t.Post(), RESULT_OK); }, true},
        {"stop", [](SoftwareTriggers& t) { t.Disarm(); }, false},
        {"stop and start", [](SoftwareTriggers& t) { t.Disarm(); t.Arm(); }, false},
        {"close", [](SoftwareTriggers& t) { t.Shutdown(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SoftwareTriggers triggers;
        triggers.Arm();
        auto take = std::async(std::launch::async, [&] { return triggers.Take(20000); });
        EXPECT_EQ(take.wait_for(30ms), std::future_status::timeout);
        c.end(triggers);
        ASSERT_EQ(take.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(take.get(), c.taken);
    }
    SoftwareTriggers closed;
    closed.Shutdown();
    closed.Arm();
    EXPECT_EQ(closed.Post(), RESULT_INVALID_STATE) << "no start after the close";
}

// The measure averages the frames since it began; it begins again at the tick that found the
// restart count reached (every tick for a count of 0), and a tick with no time passed keeps the
// last rate.
TEST(FrameRateMeter, AveragesSinceTheMeasureBegan)
{
    struct Step {
        uint32_t frames; // counted before the tick
        double tickMs;
        float rate;
    };
    const struct {
        uint32_t restartAt;
        std::vector<Step> steps;
    } cases[] = {
        {1001, {{500, 1000, 500}, {600, 2000, 550}, {100, 3000, 100}, {0, 3000, 100}, {50, 4000, 75}}},
        {0, {{500, 1000, 500}, {100, 3000, 50}, {0, 3000, 50}, {30, 3500, 60}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.restartAt);
        zkr::plugin::FrameRateMeter meter(c.restartAt);
        meter.Restart(0);
        for (const Step& s : c.steps) {
            for (uint32_t i = 0; i < s.frames; ++i)
                meter.Count();
            meter.Tick(s.tickMs);
            EXPECT_FLOAT_EQ(meter.Rate(), s.rate) << "tick at " << s.tickMs;
        }
    }
}

TEST(FrameRing, EightSeparateSlotsOfTheSizeOrNothing)
{
    zkr::plugin::FrameRing ring;
    ASSERT_TRUE(ring.Allocate(4096));
    std::set<uint8_t*> slots;
    for (int i = 0; i < zkr::plugin::kRingSlots; ++i) {
        ASSERT_NE(ring.Slot(i), nullptr);
        std::memset(ring.Slot(i), i, ring.SlotBytes()); // ASan: each slot holds all of it
        slots.insert(ring.Slot(i));
    }
    EXPECT_EQ(slots.size(), size_t(zkr::plugin::kRingSlots));
    EXPECT_TRUE(ring.Fits(4096));
    EXPECT_FALSE(ring.Fits(4097));

    // A ring of no size is no ring: no frame fits it.
    zkr::plugin::FrameRing none;
    EXPECT_FALSE(none.Allocate(0));
    EXPECT_EQ(none.Slot(0), nullptr);
    EXPECT_FALSE(none.Fits(1));
}

} // namespace
