// The SV-prefixed forwarders: each hands its arguments unchanged to the outside function of the
// same name and returns its result, or -1003 while that entry point is not available. The
// variadic SVLogTraceA lives in SVLogTraceA.cpp.
#include "genicam/SVGenSDKBinding.h"

using namespace zkr::genicam;

#define ZKR_SV_FORWARD(name, params, args)                                                       \
    int32_t name params                                                                          \
    {                                                                                            \
        const CallHold hold;                                                                     \
        if (!hold)                                                                               \
            return SV_RESULT_NOT_AVAILABLE;                                                      \
        const auto entry = reinterpret_cast<decltype(&name)>(EntryOfEnteredCall(SvEntry::name)); \
        return entry ? entry args : SV_RESULT_NOT_AVAILABLE;                                     \
    }
#define ZKR_SV_ELSEWHERE(name, params, args)

KX_SV_ENTRY_POINTS(ZKR_SV_ELSEWHERE, ZKR_SV_FORWARD, ZKR_SV_ELSEWHERE)
