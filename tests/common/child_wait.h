// Waiting for a child process within a bound: a child that overstays it is killed and reaped, so
// a test never hangs on a child that hangs, nor leaves it behind.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>

#include "wait_until.h"

namespace zkr::test {

// Waits up to `bound` for child `pid` to end, and reaps it. True when it ended in time, its wait
// status then in `*status`; false when it did not (it is then killed and reaped) or is no child.
inline bool WaitForChild(pid_t pid, std::chrono::milliseconds bound, int* status = nullptr)
{
    if (pid <= 0)
        return false;
    int ended = 0;
    pid_t reaped = 0;
    if (!WaitUntil([&] { return (reaped = waitpid(pid, &ended, WNOHANG)) != 0; }, bound)) {
        kill(pid, SIGKILL);
        waitpid(pid, &ended, 0);
    }
    if (status)
        *status = ended;
    return reaped == pid;
}

// True when child `pid` ended within `bound` through exit with status 0.
inline bool ChildExitedCleanly(pid_t pid, std::chrono::milliseconds bound)
{
    int status = 0;
    return WaitForChild(pid, bound, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace zkr::test
