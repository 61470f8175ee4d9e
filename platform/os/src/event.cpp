// Auto- and manual-reset events over a mutex and a condition variable.
#include "zkr/os/event.h"

namespace zkr::os {

// The flag m_set, guarded by the mutex, is the whole state: Set raises it and wakes waiters, and
// an auto-reset Wait lowers it under the same lock, so two Sets before one Wait release only that
// one.
Event::Event(Mode mode, bool initiallySet) : m_set(initiallySet), m_manual(mode == Mode::Manual) {}

void Event::Set()
{
    {
        std::lock_guard lock(m_mutex);
        m_set = true;
    }
    if (m_manual)
        m_cv.notify_all();
    else
        m_cv.notify_one();
}

void Event::Reset()
{
    std::lock_guard lock(m_mutex);
    m_set = false;
}

bool Event::IsSet() const
{
    std::lock_guard lock(m_mutex);
    return m_set;
}

bool Event::Wait(uint32_t timeoutMs)
{
    std::unique_lock lock(m_mutex);
    // The predicate absorbs spurious wakeups; with a timeout of 0 this merely polls.
    if (timeoutMs == kInfinite)
        m_cv.wait(lock, [this] { return m_set; });
    else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_set; }))
        return false;
    if (!m_manual)
        m_set = false;
    return true;
}

} // namespace zkr::os
