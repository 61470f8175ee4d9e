// The binding to the outside GenICam SDK: loading SVGenSDK64.so from $SVS_SDK_BIN_64, resolving
// its 75 entry points, and the exports SVLibInit and SVLibClose that load, start, stop and unload it.
#include "genicam/SVGenSDKBinding.h"

#include <stdlib.h>

#include <array>
#include <cstdio>
#include <string>

#include "genicam/CallGate.h"
#include "zkr/os/module.h"

namespace zkr::genicam {
namespace {

constexpr const char* kEntryNames[] = {
#define ZKR_SV_NAME(name, params, args) #name,
    KX_SV_ENTRY_POINTS(ZKR_SV_NAME, ZKR_SV_NAME, ZKR_SV_NAME)
#undef ZKR_SV_NAME
};
static_assert(std::size(kEntryNames) == kSvEntryCount);

// g_hSVGenSDK and g_SVGenSDKProcs are either all set or all null. Forwarded calls hold the gate
// shared; loading, the outside start and stop, and unloading hold it exclusively, so the library
// never goes away under a running call.
struct SVGenSDKBinding {
    CallGate gate;
    zkr::os::Module g_hSVGenSDK;
    std::array<void*, kSvEntryCount> g_SVGenSDKProcs{};
};

// Never destroyed: the SDK's application object closes the library from its own destructor,
// whose order against this file's statics is not fixed.
SVGenSDKBinding& Binding()
{
    static SVGenSDKBinding& binding = *new SVGenSDKBinding;
    return binding;
}

// Holds of the binding this thread has taken and not yet released.
thread_local int t_holds = 0;

// The exclusive hold of SVLibInit and SVLibClose. Not taken on a thread that already holds the
// binding: that thread is inside a call into the outside SDK and would wait for itself.
class ExclusiveHold {
public:
    ExclusiveHold() : m_taken(t_holds == 0)
    {
        if (m_taken) {
            Binding().gate.EnterExclusive();
            ++t_holds;
        }
    }
    ~ExclusiveHold()
    {
        if (m_taken) {
            --t_holds;
            Binding().gate.LeaveExclusive();
        }
    }
    ExclusiveHold(const ExclusiveHold&) = delete;
    ExclusiveHold& operator=(const ExclusiveHold&) = delete;
    bool Taken() const { return m_taken; }

private:
    const bool m_taken;
};

void ClearBinding(SVGenSDKBinding& binding)
{
    // Cleared before the library goes, so whatever its unload runs finds no entry point.
    binding.g_SVGenSDKProcs.fill(nullptr);
    binding.g_hSVGenSDK.Unload();
}

// Under the exclusive hold. 0, or -1001 with nothing loaded.
int32_t LoadSVGenSDK()
{
    SVGenSDKBinding& binding = Binding();
    try {
        // One read of the variable serves both the printed and the loaded path. Empty counts as
        // not set: it would name a library at the file-system root.
        const char* folder = secure_getenv("SVS_SDK_BIN_64");
        if (!folder || !*folder)
            return SV_RESULT_LOAD_FAILED;
        const std::string path = std::string(folder) + "/SVGenSDK64.so";
        std::fputs(path.c_str(), stdout);
        std::fflush(stdout);

        // Module loads by absolute path only, never through a search path.
        if (!binding.g_hSVGenSDK.Load(path))
            return SV_RESULT_LOAD_FAILED;
        for (size_t i = 0; i < kSvEntryCount; ++i) {
            void* entry = binding.g_hSVGenSDK.Symbol(kEntryNames[i]);
            if (!entry) {
                ClearBinding(binding);
                return SV_RESULT_LOAD_FAILED;
            }
            binding.g_SVGenSDKProcs[i] = entry;
        }
        return 0;
    } catch (...) {
        ClearBinding(binding);
        return SV_RESULT_LOAD_FAILED;
    }
}

template <SvEntry slot, class Fn> Fn EntryAs()
{
    return reinterpret_cast<Fn>(Binding().g_SVGenSDKProcs[size_t(slot)]);
}

} // namespace

bool AcquireCall()
{
    const bool takeLock = t_holds == 0;
    if (takeLock)
        Binding().gate.EnterShared();
    ++t_holds;
    return takeLock;
}

void ReleaseCall(bool tookLock)
{
    --t_holds;
    if (tookLock)
        Binding().gate.LeaveShared();
}

void* EntryUnderHold(SvEntry slot) { return Binding().g_SVGenSDKProcs[size_t(slot)]; }

} // namespace zkr::genicam

using namespace zkr::genicam;

int32_t SVLibInit(const char* tlPath, const char* genicamRoot, const char* genicamCache, const char* clProtocol)
{
    const ExclusiveHold hold;
    if (!hold.Taken())
        return SV_RESULT_NOT_AVAILABLE; // called from inside the outside SDK: it cannot restart under itself
    if (!Binding().g_hSVGenSDK.IsLoaded()) {
        const int32_t loaded = LoadSVGenSDK();
        if (loaded != 0)
            return loaded;
    }
    const auto init = EntryAs<SvEntry::SVLibInit, decltype(&SVLibInit)>();
    if (!init)
        return SV_RESULT_NOT_AVAILABLE;
    return init(tlPath, genicamRoot, genicamCache, clProtocol);
}

int32_t SVLibClose()
{
    const ExclusiveHold hold;
    if (!hold.Taken())
        return SV_RESULT_NOT_AVAILABLE; // called from inside the outside SDK: it cannot unload under itself
    const auto close = EntryAs<SvEntry::SVLibClose, decltype(&SVLibClose)>();
    if (!EntryAs<SvEntry::SVLibInit, void*>() || !close)
        return SV_RESULT_NOT_LOADED;
    const int32_t result = close();
    ClearBinding(Binding());
    return result;
}
