// Raising a thread above the normal time-sharing class, and binding it to one processor, where
// the process is allowed to (a real-time policy needs CAP_SYS_NICE or a non-zero RLIMIT_RTPRIO).
// Unprivileged processes keep the normal class; callers learn so and say it once in their log.
#pragma once

#include "ZKR_Export.h"

namespace zkr::os {

// The two raised levels device threads ask for: the thread that reads the wire above the one that
// hands frames to callbacks.
enum class ThreadPriority { Highest, TimeCritical };

// Moves the calling thread to the round-robin real-time class at the level's priority (held below
// what RLIMIT_RTPRIO allows). False, with the thread unchanged, when the process may not.
ZKR_API bool RaiseCurrentThreadPriority(ThreadPriority level);

// Binds the calling thread to one logical processor; false (affinity unchanged) when that
// processor does not exist or is not among those the thread may already run on (the process's
// own restriction is never widened).
ZKR_API bool BindCurrentThreadToProcessor(unsigned processor);

} // namespace zkr::os
