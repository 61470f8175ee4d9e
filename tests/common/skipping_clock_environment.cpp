// Puts in the skipping clock for the whole test program, so device settle times, polls and pacing
// cost no real time, and the clock never steps back under a running thread.
#include <gtest/gtest.h>

#include "zkr/os/clock.h"

namespace {

class SkippingClockEnvironment : public ::testing::Environment {
public:
    void SetUp() override { zkr::os::SetClock(&m_clock); }

private:
    zkr::os::SkippingClock m_clock;
};

[[maybe_unused]] ::testing::Environment* const g_skippingClock =
    ::testing::AddGlobalTestEnvironment(new SkippingClockEnvironment);

} // namespace
