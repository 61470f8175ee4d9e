// The binding to the outside GenICam SDK: loading SVGenSDK64.so from $SVS_SDK_BIN_64, resolving
// its 75 entry points, and the exports SVLibInit and SVLibClose that load, start, stop and unload it.
//
// The outside SDK runs threads of its own that call back into these exports, and its start and
// stop may wait for them. So the outside SVLibInit and SVLibClose run with the gate open, kept
// apart from each other only by a lifecycle lock; the gate is closed only to fill the table (before
// the outside start) and to clear it and unload (after the outside stop, which is what ends the
// calls still waiting in the library).
#include "genicam/SVGenSDKBinding.h"

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "ZKR_ExportGuard.h"
#include "zkr/os/call_gate.h"
#include "zkr/os/debug_sink.h"
#include "zkr/os/module.h"

namespace zkr::genicam {
namespace {

constexpr const char* kEntryNames[] = {
#define ZKR_SV_NAME(name, params, args) #name,
    KX_SV_ENTRY_POINTS(ZKR_SV_NAME, ZKR_SV_NAME, ZKR_SV_NAME)
#undef ZKR_SV_NAME
};
static_assert(std::size(kEntryNames) == kSvEntryCount);

// g_hSVGenSDK and g_SVGenSDKProcs are either all set or all null. The table is written only while
// the gate is closed and no call is inside; calls read it only while they are admitted.
struct SVGenSDKBinding {
    zkr::os::CallGate gate{zkr::os::CallGate::Initially::Closed};
    std::mutex lifecycle; // one SVLibInit or SVLibClose at a time
    zkr::os::Module g_hSVGenSDK; // under `lifecycle`
    std::array<void*, kSvEntryCount> g_SVGenSDKProcs{};
    // The process that started the outside SDK: only it closes it at its end. A forked child
    // shares the parent's copy of the library's state, whose threads and locks stayed with the
    // parent.
    std::atomic<pid_t> startedBy{0};
};

// Never destroyed: threads may still call a forwarder while the process ends, after the
// application object has closed the library, and must find the gate (closed) rather than freed
// memory. It lives in this library's own storage, so it goes only when the library itself is
// unloaded.
SVGenSDKBinding& Binding()
{
    alignas(SVGenSDKBinding) static unsigned char storage[sizeof(SVGenSDKBinding)];
    static SVGenSDKBinding* const binding = new (storage) SVGenSDKBinding;
    return *binding;
}

// Forwarded calls this thread is inside, and whether it runs the outside start or stop: such a
// thread must not start, stop or unload the library under itself.
thread_local int t_calls = 0;
thread_local bool t_inLifecycle = false;

class LifecycleMark {
public:
    LifecycleMark() { t_inLifecycle = true; }
    ~LifecycleMark() { t_inLifecycle = false; }
    LifecycleMark(const LifecycleMark&) = delete;
    LifecycleMark& operator=(const LifecycleMark&) = delete;
};

bool InsideTheBinding() { return t_calls > 0 || t_inLifecycle; }

// Under `lifecycle`, with the gate closed. 0, or -1001 with nothing loaded and the reason given.
int32_t LoadSVGenSDK(SVGenSDKBinding& binding, std::string& why)
{
    try {
        // One read of the variable serves both the printed and the loaded path. Empty counts as
        // not set: it would name a library at the file-system root.
        const char* folder = secure_getenv("SVS_SDK_BIN_64");
        if (!folder || !*folder) {
            why = "SVS_SDK_BIN_64 is not set";
            return SV_RESULT_LOAD_FAILED;
        }
        const std::string path = std::string(folder) + "/SVGenSDK64.so";
        std::fputs(path.c_str(), stdout);
        std::fflush(stdout);
        if (folder[0] != '/') {
            why = std::string("SVS_SDK_BIN_64 is not an absolute folder (no search path is used): ") + folder;
            return SV_RESULT_LOAD_FAILED;
        }
        if (!binding.g_hSVGenSDK.Load(path)) {
            why = "cannot load " + path + ": " + binding.g_hSVGenSDK.Error();
            return SV_RESULT_LOAD_FAILED;
        }
        for (size_t i = 0; i < kSvEntryCount; ++i) {
            void* entry = binding.g_hSVGenSDK.Symbol(kEntryNames[i]);
            if (!entry) {
                binding.g_SVGenSDKProcs.fill(nullptr);
                binding.g_hSVGenSDK.Unload();
                why = path + " lacks " + kEntryNames[i];
                return SV_RESULT_LOAD_FAILED;
            }
            binding.g_SVGenSDKProcs[i] = entry;
        }
        return 0;
    } catch (...) {
        binding.g_SVGenSDKProcs.fill(nullptr);
        binding.g_hSVGenSDK.Unload();
        why = "out of memory";
        return SV_RESULT_LOAD_FAILED;
    }
}

// Under `lifecycle`, after the outside stop: turns calls away, waits for those still inside, then
// clears the table and unloads. False when calls remain after `bound`: the library then stays.
bool Unload(SVGenSDKBinding& binding, std::chrono::milliseconds bound)
{
    binding.gate.BeginClose();
    if (!binding.gate.WaitIdle(bound))
        return false;
    binding.g_SVGenSDKProcs.fill(nullptr); // before the library goes: its unload finds no entry point
    binding.g_hSVGenSDK.Unload();
    binding.startedBy.store(0);
    return true;
}

template <SvEntry slot, class Fn> Fn EntryAs(SVGenSDKBinding& binding)
{
    return reinterpret_cast<Fn>(binding.g_SVGenSDKProcs[size_t(slot)]);
}

// SVLibClose under `lifecycle`.
int32_t CloseLocked(SVGenSDKBinding& binding, std::chrono::milliseconds bound)
{
    const auto close = EntryAs<SvEntry::SVLibClose, decltype(&SVLibClose)>(binding);
    if (!binding.g_hSVGenSDK.IsLoaded() || !close)
        return SV_RESULT_NOT_LOADED;
    const LifecycleMark mark;
    const int32_t result = close(); // with the gate open: its own threads' calls go through
    Unload(binding, bound);
    return result;
}

} // namespace

bool EnterCall()
{
    if (!Binding().gate.Enter())
        return false;
    ++t_calls;
    return true;
}

void LeaveCall()
{
    --t_calls;
    Binding().gate.Leave();
}

void* EntryOfEnteredCall(SvEntry slot) { return Binding().g_SVGenSDKProcs[size_t(slot)]; }

int32_t InitBinding(const char* tlPath, const char* genicamRoot, const char* genicamCache, const char* clProtocol,
                    std::string& whyNotLoaded)
{
    if (InsideTheBinding())
        return SV_RESULT_NOT_AVAILABLE; // called from inside the outside SDK: it cannot restart under itself
    SVGenSDKBinding& binding = Binding();
    const std::lock_guard lock(binding.lifecycle);
    if (!binding.g_hSVGenSDK.IsLoaded()) {
        const int32_t loaded = LoadSVGenSDK(binding, whyNotLoaded);
        if (loaded != 0)
            return loaded;
        binding.gate.Reopen();
    }
    const auto init = EntryAs<SvEntry::SVLibInit, decltype(&SVLibInit)>(binding);
    if (!init)
        return SV_RESULT_NOT_AVAILABLE;
    const LifecycleMark mark;
    binding.startedBy.store(getpid());
    return init(tlPath, genicamRoot, genicamCache, clProtocol); // with the gate open, as SVLibClose
}

void CloseBindingAtExit(std::chrono::milliseconds bound)
{
    SVGenSDKBinding& binding = Binding();
    if (binding.startedBy.load() != getpid())
        return; // not started by this process (a forked child's parent did, or nobody)
    // Polled with plain tries rather than taken with a timed lock, which the thread checker does
    // not follow.
    std::unique_lock lock(binding.lifecycle, std::defer_lock);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return; // a start or stop that does not end: the library stays loaded
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    (void)CloseLocked(binding, bound);
}

} // namespace zkr::genicam

using namespace zkr::genicam;

int32_t SVLibInit(const char* tlPath, const char* genicamRoot, const char* genicamCache, const char* clProtocol)
{
    return zkr::GuardValue(int32_t(SV_RESULT_LOAD_FAILED), [&] {
        std::string why;
        const int32_t result = InitBinding(tlPath, genicamRoot, genicamCache, clProtocol, why);
        if (!why.empty())
            zkr::os::DebugOutput(("ZKR_SVS::SVLibInit--" + why + "\n").c_str());
        return result;
    });
}

int32_t SVLibClose()
{
    if (InsideTheBinding())
        return SV_RESULT_NOT_AVAILABLE; // called from inside the outside SDK: it cannot unload under itself
    return zkr::GuardValue(int32_t(SV_RESULT_NOT_LOADED), [&] {
        SVGenSDKBinding& binding = Binding();
        const std::lock_guard lock(binding.lifecycle);
        return CloseLocked(binding, zkr::os::CallGate::kForever);
    });
}
