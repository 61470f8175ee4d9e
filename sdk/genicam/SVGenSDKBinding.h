// The binding to the outside GenICam SDK: its module and its 75 entry points, taken whole or not
// at all, and the gate that keeps unloading and forwarded calls apart.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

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

// Enters the binding for one forwarded call: while it is entered the library stays loaded and the
// table as it is. False (nothing entered) while the library is not loaded, or being unloaded.
// Never waits: calls made from the outside SDK's own threads, or from inside a call, go through.
bool EnterCall();
void LeaveCall();
// The entry point in `slot`. Only between a successful EnterCall and its LeaveCall.
void* EntryOfEnteredCall(SvEntry slot);

// One forwarded call.
class CallHold {
public:
    CallHold() : m_entered(EnterCall()) {}
    ~CallHold()
    {
        if (m_entered)
            LeaveCall();
    }
    CallHold(const CallHold&) = delete;
    CallHold& operator=(const CallHold&) = delete;
    explicit operator bool() const { return m_entered; }

private:
    const bool m_entered;
};

// SVLibInit with the reason a load failed (empty when it did not fail), for the start-up's log.
int32_t InitBinding(const char* tlPath, const char* genicamRoot, const char* genicamCache, const char* clProtocol,
                    std::string& whyNotLoaded);

// The close at the end of the process: SVLibClose, with waits bounded by `bound` (for another
// init or close still running, for calls still inside the library); when they run out, the
// library is left loaded for the rest of the process, so no waiting thread returns into freed code.
void CloseBindingAtExit(std::chrono::milliseconds bound);

} // namespace zkr::genicam
