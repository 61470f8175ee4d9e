// Waiting in tests for a state that another thread or process brings about: the condition is
// polled until it holds or the time is up, so a test waits as long as the state takes to come
// and no longer, however loaded the machine.
#pragma once

#include <chrono>
#include <thread>

namespace zkr::test {

// Polls `done` every `poll` until it holds (true) or `timeout` has passed (false); a condition
// that holds at the deadline still counts.
template <class Done>
bool WaitUntil(Done&& done, std::chrono::milliseconds timeout = std::chrono::seconds(5),
               std::chrono::milliseconds poll = std::chrono::milliseconds(1))
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return done();
        std::this_thread::sleep_for(poll);
    }
    return true;
}

} // namespace zkr::test
