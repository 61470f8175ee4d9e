// Raising a device thread's priority as far as the process is allowed to, and binding it to one
// processor. The two levels device threads ask for map onto this platform as inside an ordinary
// process elsewhere: "time-critical" may take a low real-time priority, "highest" stays in the
// normal class at the best nice value the process may give. Unprivileged processes keep what
// they have; callers learn so and say it once in their log.
#pragma once

#include "ZKR_Export.h"

namespace zkr::os {

// The two raised levels device threads ask for: the thread that reads the wire above the one that
// hands frames to callbacks.
enum class ThreadPriority { Highest, TimeCritical };

// Highest: the calling thread stays in the normal time-sharing class with its nice value as low
// as the process may set it (-20 with CAP_SYS_NICE, else 20 - RLIMIT_NICE when that is below the
// thread's own). TimeCritical: the round-robin real-time class at a low priority (above every
// time-sharing thread, below nearly every real-time one) where the process may use it
// (CAP_SYS_NICE or RLIMIT_RTPRIO); where not, as Highest. False, with the thread unchanged, when
// the process may raise it neither way.
ZKR_API bool RaiseCurrentThreadPriority(ThreadPriority level);

// Binds the calling thread to one logical processor; false (affinity unchanged) when that
// processor does not exist or is not among those the thread may already run on (the process's
// own restriction is never widened).
ZKR_API bool BindCurrentThreadToProcessor(unsigned processor);

// Takes one logical processor out of those the calling thread may run on, so that it never
// competes with a thread bound there; false (affinity unchanged) when the thread may not run
// there anyway or has no other processor.
ZKR_API bool KeepCurrentThreadOffProcessor(unsigned processor);

} // namespace zkr::os
