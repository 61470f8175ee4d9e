// The real monotonic clock, the replaceable process clock, and the manual clock for tests.
#include "zkr/os/clock.h"

#include <chrono>
#include <thread>

namespace zkr::os {
namespace {

class SteadyClock final : public Clock {
public:
    uint64_t NowMs() override { return NowUs() / 1000; }
    uint64_t NowUs() override
    {
        using namespace std::chrono;
        return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    }
    void SleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// Never destroyed: threads that a program leaves running at its end still read the clock while
// the libraries' static objects go away.
union SteadyStorage {
    constexpr SteadyStorage() : clock() {}
    ~SteadyStorage() {}
    SteadyClock clock;
};
SteadyStorage g_steadyStorage;
SteadyClock& g_steady = g_steadyStorage.clock;
std::atomic<Clock*> g_clock{&g_steadyStorage.clock};

} // namespace

Clock& GetClock() { return *g_clock.load(std::memory_order_acquire); }

Clock* SetClock(Clock* clock)
{
    return g_clock.exchange(clock ? clock : &g_steady, std::memory_order_acq_rel);
}

bool RealClockInForce() { return g_clock.load(std::memory_order_acquire) == &g_steady; }

uint64_t ManualClock::NowMs() { return m_us.load() / 1000; }
uint64_t ManualClock::NowUs() { return m_us.load(); }
void ManualClock::SleepMs(uint32_t ms)
{
    m_us.fetch_add(uint64_t(ms) * 1000);
    std::this_thread::yield();
}
void ManualClock::AdvanceMs(uint64_t ms) { m_us.fetch_add(ms * 1000); }

uint64_t SkippingClock::NowMs() { return NowUs() / 1000; }
uint64_t SkippingClock::NowUs() { return g_steady.NowUs() + m_skippedUs.load(); }
void SkippingClock::SleepMs(uint32_t ms)
{
    m_skippedUs.fetch_add(uint64_t(ms) * 1000);
    std::this_thread::yield();
}

} // namespace zkr::os
