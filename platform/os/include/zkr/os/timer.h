// A periodic timer on a thread of its own, the stand-in for multimedia timers. Stop waits for a
// tick that is running, so nothing the tick uses is freed under it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "ZKR_Export.h"

namespace zkr::os {

class ZKR_API PeriodicTimer {
public:
    PeriodicTimer() = default;
    ~PeriodicTimer();
    PeriodicTimer(const PeriodicTimer&) = delete;
    PeriodicTimer& operator=(const PeriodicTimer&) = delete;

    // Calls tick every periodMs on the timer's thread until Stop. Returns false when running.
    bool Start(uint32_t periodMs, std::function<void()> tick);
    // Ends the timer; returns after a running tick has finished. Must not be called from a tick.
    void Stop();
    bool Running() const;

private:
    void Run(uint32_t periodMs);

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::function<void()> m_tick;
    std::thread m_thread;
    bool m_stop = false;
};

} // namespace zkr::os
