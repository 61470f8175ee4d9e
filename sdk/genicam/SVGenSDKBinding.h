// The binding to the outside GenICam SDK: its module and its 75 entry points, taken whole or not
// at all, and the holds that keep loading, closing and forwarded calls apart.
#pragma once

#include <cstddef>

#include "KX_SDK_SV.h"

namespace zkr::genicam {

// Slots of the entry-point table, in the order the names are resolved.
enum class SvEntry : size_t {
#define ZKR_SV_SLOT(name, params, args) name,
    KX_SV_ENTRY_POINTS(ZKR_SV_SLOT, ZKR_SV_SLOT, ZKR_SV_SLOT)
#undef ZKR_SV_SLOT
    Count
};
inline constexpr size_t kSvEntryCount = size_t(SvEntry::Count);
static_assert(kSvEntryCount == KX_SV_ENTRY_POINT_COUNT);

// Takes a shared hold on the binding for the current thread: the table stays as it is until the
// matching release. A thread that already holds the binding (a call made from inside the outside
// SDK, on the thread that is running it) is not blocked again. Returns whether this call took the
// lock, to be handed to ReleaseCall.
bool AcquireCall();
void ReleaseCall(bool tookLock);
// The entry point in `slot`; null while the library is not loaded. Only under a hold.
void* EntryUnderHold(SvEntry slot);

// The hold of one forwarded call.
class CallHold {
public:
    CallHold() : m_tookLock(AcquireCall()) {}
    ~CallHold() { ReleaseCall(m_tookLock); }
    CallHold(const CallHold&) = delete;
    CallHold& operator=(const CallHold&) = delete;

private:
    const bool m_tookLock;
};

} // namespace zkr::genicam
