// Test programs that fork children which end by exit: such a child inherits objects that only its
// parent's threads hold, and the leak checker, finding no thread that holds them, would report
// them as the child's leaks (and its stop-the-world walk over threads that are not there may
// hang). The checker looks only at the process that started the program.
#include <unistd.h>

namespace {
const pid_t g_started = getpid();
}

extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() { return getpid() != g_started; }
