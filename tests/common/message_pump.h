// Runs the calling thread's message pump (device-change notices, as an application's pump does)
// until a condition holds.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "zkr/os/message_queue.h"

namespace zkr::test {

// Dispatches this thread's pending messages until `done` holds (true) or `timeout` has passed
// (false).
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        zkr::os::MessageQueue::Current()->DispatchPending();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace zkr::test
