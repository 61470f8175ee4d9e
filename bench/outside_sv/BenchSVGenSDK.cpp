// A stand-in outside GenICam SDK for the call-cost benchmark: every entry point returns 0 at once,
// so that what a forwarded call costs beyond a direct one is all that is measured.
#include "KX_SDK_SV.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

#define BENCH_SV_ENTRY(name, params, args) \
    int32_t name params { return 0; }
#define BENCH_SV_VARIADIC(name, params, args) \
    int32_t name params { return 0; }
KX_SV_ENTRY_POINTS(BENCH_SV_ENTRY, BENCH_SV_ENTRY, BENCH_SV_VARIADIC)
