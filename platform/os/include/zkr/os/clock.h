// The process clock and sleeper. Code that waits for device settle times or polls goes through
// here, so tests can put in a clock whose sleeps advance virtual time at once.
#pragma once

#include <atomic>
#include <cstdint>

#include "ZKR_Export.h"

namespace zkr::os {

class ZKR_API Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t NowMs() = 0;           // monotonic milliseconds
    virtual uint64_t NowUs() = 0;           // monotonic microseconds
    virtual void SleepMs(uint32_t ms) = 0;
};

// The clock in force: the real one unless a test installed another.
ZKR_API Clock& GetClock();
// Installs a clock (null restores the real one); returns the one it replaced.
ZKR_API Clock* SetClock(Clock* clock);
// Whether the clock in force is the real one: only then are its times those of steady_clock, so
// that a wait may be made on them other than by SleepMs (a timed wait that an event can cut short).
ZKR_API bool RealClockInForce();

inline uint64_t NowMs() { return GetClock().NowMs(); }
inline uint64_t NowUs() { return GetClock().NowUs(); }
inline void SleepMs(uint32_t ms) { GetClock().SleepMs(ms); }

// A clock for tests: sleeping advances its time at once, without waiting.
class ZKR_API ManualClock : public Clock {
public:
    uint64_t NowMs() override;
    uint64_t NowUs() override;
    void SleepMs(uint32_t ms) override;
    void AdvanceMs(uint64_t ms);

private:
    std::atomic<uint64_t> m_us{0};
};

// A clock for tests that runs with real time, where every sleep moves it forward at once instead
// of waiting (settle times, polls and pacing cost nothing, yet time still passes between calls).
class ZKR_API SkippingClock : public Clock {
public:
    uint64_t NowMs() override;
    uint64_t NowUs() override;
    void SleepMs(uint32_t ms) override;

private:
    std::atomic<uint64_t> m_skippedUs{0};
};

// Installs a clock for the lifetime of the guard.
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock) : m_previous(SetClock(&clock)) {}
    ~ScopedClock() { SetClock(m_previous); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* m_previous;
};

} // namespace zkr::os
