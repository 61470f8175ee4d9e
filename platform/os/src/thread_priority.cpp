// Real-time class and processor binding of the calling thread.
#include "zkr/os/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>

namespace zkr::os {
namespace {

// Modest real-time priorities: above every time-sharing thread, below the kernel's own
// real-time threads and whatever an administrator runs higher.
constexpr int kHighest = 10;
constexpr int kTimeCritical = 15;

} // namespace

bool RaiseCurrentThreadPriority(ThreadPriority level)
{
    int wanted = level == ThreadPriority::TimeCritical ? kTimeCritical : kHighest;
    const int maximum = sched_get_priority_max(SCHED_RR);
    const int minimum = sched_get_priority_min(SCHED_RR);
    if (maximum < 0 || minimum < 0)
        return false;
    wanted = std::clamp(wanted, minimum, maximum);
    // Without CAP_SYS_NICE the soft RLIMIT_RTPRIO bounds the priority; try within it first, then
    // let the kernel decide (a privileged process may go higher than its limit).
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0 &&
        rlim_t(wanted) > limit.rlim_cur) {
        sched_param bounded{};
        bounded.sched_priority = std::max(minimum, int(limit.rlim_cur));
        if (pthread_setschedparam(pthread_self(), SCHED_RR, &bounded) == 0)
            return true;
    }
    sched_param param{};
    param.sched_priority = wanted;
    return pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
}

bool BindCurrentThreadToProcessor(unsigned processor)
{
    if (processor >= CPU_SETSIZE)
        return false;
    // The affinity the thread has is the bound: a processor the process was kept off (a
    // restricted start, say) is not taken back by binding to it.
    cpu_set_t set;
    if (pthread_getaffinity_np(pthread_self(), sizeof set, &set) != 0 || !CPU_ISSET(processor, &set))
        return false;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

} // namespace zkr::os
