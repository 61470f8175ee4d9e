// The device threads' priority levels, and processor binding of the calling thread.
#include "zkr/os/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zkr::os {
namespace {

// A low real-time priority: above every time-sharing thread, below the kernel's own real-time
// threads and whatever an administrator runs higher. A thread that spins there briefly (the
// capture thread's pacing) delays the time-sharing threads of its processor by as much.
constexpr int kTimeCriticalRealTime = 1;
constexpr int kBestNice = -20;

bool EnterRealTimeClass()
{
    const int maximum = sched_get_priority_max(SCHED_RR);
    const int minimum = sched_get_priority_min(SCHED_RR);
    if (maximum < 0 || minimum < 0)
        return false;
    sched_param param{};
    param.sched_priority = std::clamp(kTimeCriticalRealTime, minimum, maximum);
    // Without CAP_SYS_NICE the soft RLIMIT_RTPRIO must allow it; the kernel decides.
    return pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
}

bool LowerNice()
{
    const pid_t thread = gettid();
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, id_t(thread));
    if (current == -1 && errno != 0)
        return false;
    if (setpriority(PRIO_PROCESS, id_t(thread), kBestNice) == 0)
        return true;
    // Without CAP_SYS_NICE the soft RLIMIT_NICE bounds it: down to 20 - the limit.
    rlimit limit{};
    if (getrlimit(RLIMIT_NICE, &limit) != 0)
        return false;
    const rlim_t allowed = limit.rlim_cur == RLIM_INFINITY ? 40 : std::min<rlim_t>(limit.rlim_cur, 40);
    const int floor = 20 - int(allowed);
    return floor < current && setpriority(PRIO_PROCESS, id_t(thread), floor) == 0;
}

// The calling thread's affinity in `set`, when it holds `processor`.
bool AffinityHolds(unsigned processor, cpu_set_t& set)
{
    return processor < CPU_SETSIZE && pthread_getaffinity_np(pthread_self(), sizeof set, &set) == 0 &&
           CPU_ISSET(processor, &set);
}

} // namespace

bool RaiseCurrentThreadPriority(ThreadPriority level)
{
    if (level == ThreadPriority::TimeCritical && EnterRealTimeClass())
        return true;
    return LowerNice();
}

bool BindCurrentThreadToProcessor(unsigned processor)
{
    // The affinity the thread has is the bound: a processor the process was kept off (a
    // restricted start, say) is not taken back by binding to it.
    cpu_set_t set;
    if (!AffinityHolds(processor, set))
        return false;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

bool KeepCurrentThreadOffProcessor(unsigned processor)
{
    cpu_set_t set;
    if (!AffinityHolds(processor, set) || CPU_COUNT(&set) < 2)
        return false;
    CPU_CLR(processor, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

} // namespace zkr::os
