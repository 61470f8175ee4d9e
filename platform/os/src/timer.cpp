// Periodic timer thread.
#include "zkr/os/timer.h"

#include <chrono>

namespace zkr::os {

PeriodicTimer::~PeriodicTimer() { Stop(); }

bool PeriodicTimer::Start(uint32_t periodMs, std::function<void()> tick)
{
    std::lock_guard lock(m_mutex);
    // The handle stays joinable until Stop takes it, so a second Start changes neither period nor
    // tick.
    if (m_thread.joinable())
        return false;
    m_stop = false;
    m_tick = std::move(tick);
    m_thread = std::thread([this, periodMs] { Run(periodMs); });
    return true;
}

void PeriodicTimer::Stop()
{
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        // Taken out under the lock but joined after its release: Run needs the mutex to see m_stop
        // and return.
        thread = std::move(m_thread);
    }
    m_cv.notify_all();
    if (thread.joinable())
        thread.join(); // waits for a running tick
}

bool PeriodicTimer::Running() const
{
    std::lock_guard lock(m_mutex);
    return m_thread.joinable();
}

void PeriodicTimer::Run(uint32_t periodMs)
{
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Counted from the last deadline, so tick time adds no drift: at 10 ms, a tick running
        // from 10 to 35 is followed at once by those due at 20 and 30.
        next += std::chrono::milliseconds(periodMs);
        if (m_cv.wait_until(lock, next, [this] { return m_stop; }))
            return;
        // Unlocked so that the tick can call Running without deadlock.
        lock.unlock();
        m_tick();
        lock.lock();
        if (m_stop)
            return;
    }
}

} // namespace zkr::os
