// Runs the calling thread's message pump (device-change notices, as an application's pump does)
// until a condition holds.
#pragma once

#include <chrono>
#include <functional>
#include "wait_until.h"
#include "zkr/os/message_queue.h"

namespace zkr::test {

// Dispatches this thread's pending messages until `done` holds (true) or `timeout` has passed
// (false).
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
{
    return WaitUntil(
        [&] {
            zkr::os::MessageQueue::Current()->DispatchPending();
            return done();
        },
        timeout);
}

} // namespace zkr::test
