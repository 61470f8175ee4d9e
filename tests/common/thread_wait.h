// Whether a thread of this process is asleep in a timed wait (a condition variable or event
// waited on with a time-out), read from the kernel's view of the thread: for tests that must act
// only once a call on another thread has reached its wait.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace zkr::test {

// The calling thread's id, as the kernel numbers it.
inline pid_t ThreadId() { return pid_t(syscall(SYS_gettid)); }

// True while thread `tid` of this process sleeps in a futex wait that has a time-out; a thread
// that runs, or waits for a lock (no time-out), gives false.
inline bool InTimedWait(pid_t tid)
{
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return false;
    // "nr arg1 ... arg6 sp pc" while the thread sleeps in a call; "running" otherwise.
    long nr = -1;
    unsigned long address = 0, op = 0, value = 0, timeout = 0;
    const int fields = std::fscanf(file, "%ld %lx %lx %lx %lx", &nr, &address, &op, &value, &timeout);
    std::fclose(file);
    if (fields != 5 || nr != SYS_futex)
        return false;
    const unsigned long command = op & FUTEX_CMD_MASK;
    return (command == FUTEX_WAIT || command == FUTEX_WAIT_BITSET) && timeout != 0;
}

} // namespace zkr::test
