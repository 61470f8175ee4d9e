// Whether a thread of this process is asleep in a futex wait (a condition variable, an event or a
// lock), read from the kernel's view of the thread: for tests that must act only once a call on
// another thread has reached its wait, or once threads another call started are under way.
#pragma once

#include <dirent.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zkr::test {

// The calling thread's id, as the kernel numbers it.
inline pid_t ThreadId() { return pid_t(syscall(SYS_gettid)); }

// The ids of this process's threads.
inline std::vector<pid_t> ProcessThreads()
{
    std::vector<pid_t> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ids.push_back(pid_t(std::atol(entry->d_name)));
        closedir(dir);
    }
    return ids;
}

enum class FutexWait { None, Untimed, Timed };

// How thread `tid` of this process sleeps: in a futex wait with a time-out, in one without, or
// not in a futex wait at all (it runs, or sleeps in another call).
inline FutexWait FutexWaitOf(pid_t tid)
{
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return FutexWait::None;
    // "nr arg1 ... arg6 sp pc" while the thread sleeps in a call; "running" otherwise.
    long nr = -1;
    unsigned long address = 0, op = 0, value = 0, timeout = 0;
    const int fields = std::fscanf(file, "%ld %lx %lx %lx %lx", &nr, &address, &op, &value, &timeout);
    std::fclose(file);
    if (fields != 5 || nr != SYS_futex)
        return FutexWait::None;
    const unsigned long command = op & FUTEX_CMD_MASK;
    if (command != FUTEX_WAIT && command != FUTEX_WAIT_BITSET)
        return FutexWait::None;
    return timeout != 0 ? FutexWait::Timed : FutexWait::Untimed;
}

// True while thread `tid` of this process sleeps in a futex wait that has a time-out; a thread
// that runs, or waits for a lock (no time-out), gives false.
inline bool InTimedWait(pid_t tid) { return FutexWaitOf(tid) == FutexWait::Timed; }

} // namespace zkr::test
