// The fake outside GenICam SDK used by the tests: what it records of each call, the result each
// entry point answers, and the control functions the tests reach through dlopen.
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KX_SDK_SV.h"

// Index of each entry point in the resolution order.
enum class FakeSlot : size_t {
#define FAKE_SVS_SLOT(name, params, args) name,
    KX_SV_ENTRY_POINTS(FAKE_SVS_SLOT, FAKE_SVS_SLOT, FAKE_SVS_SLOT)
#undef FAKE_SVS_SLOT
    Count
};

// What one entry point of the fake received.
struct FakeSvsCall {
    std::string name;
    std::vector<std::string> args;    // the bytes of each argument, as received
    std::vector<std::string> texts;   // SVLibInit: its four texts
    std::string traced;               // SVLogTraceA: the format applied to the variable arguments
    int32_t nestedResult = 0;         // with nesting on: what the nested call answered
};

// The fake's answer: 0 from SVLibInit (unless the variant fails it), else distinct per entry
// point, negative for odd indexes and positive for even ones.
constexpr int32_t kFakeInitFailure = -1009;
// What an infinite SVStreamWaitForNewBuffer answers when the outside stop ends it (GenTL's abort).
constexpr int32_t kFakeWaitAborted = -1012;
constexpr int32_t FakeSvsResult(FakeSlot slot)
{
    const auto i = int32_t(slot);
    return i == 0 ? 0 : (i % 2 ? -(2000 + i) : 100 + i);
}

extern "C" {
using FakeSvsResetFn = void (*)();
using FakeSvsCallCountFn = size_t (*)();
using FakeSvsGetCallFn = bool (*)(size_t index, FakeSvsCall* out);
// The next call of `name` waits inside the fake until FakeSvs_Unblock.
using FakeSvsBlockNextFn = void (*)(const char* name);
using FakeSvsWaitBlockedFn = bool (*)(uint32_t timeoutMs);
using FakeSvsUnblockFn = void (*)();
// While `outer` runs, it calls `inner` (SVLibSystemGetCount, SVLibInit or SVLibClose) through
// the exported name, as a library calling its own interface, or a callback, does.
using FakeSvsNestFn = void (*)(const char* outer, const char* inner);
// While `during` runs, a thread of the fake calls `callee` through its exported name with every
// argument zero, and `during` returns only once that thread has finished; with
// `afterCloseBegins` the thread makes its call only once the outside SVLibClose has begun.
using FakeSvsOnThreadFn = void (*)(const char* during, const char* callee, bool afterCloseBegins);
// What the thread started by `during` answered; INT32_MIN while none has.
using FakeSvsWorkerResultFn = int32_t (*)(const char* during);
// From the outside SVLibInit to the outside SVLibClose a thread of the fake keeps calling `callee`.
using FakeSvsCallbackThreadFn = void (*)(const char* callee);
// The outside SVLibClose takes this long.
using FakeSvsCloseDelayFn = void (*)(uint32_t ms);
// An SVStreamWaitForNewBuffer with time-out 0xFFFFFFFF is waiting (it waits until SVLibClose).
using FakeSvsWaitPendingFn = bool (*)(uint32_t timeoutMs);
// SVLogTraceA traces again through the exported name from inside itself, `depth` levels deep.
using FakeSvsTraceDepthFn = void (*)(uint32_t depth);
}

// The control functions of the fake at `path`; keeps the fake mapped while it lives.
class FakeSvsControl {
public:
    explicit FakeSvsControl(const std::string& path) : m_handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (!m_handle)
            return;
        Reset = Get<FakeSvsResetFn>("FakeSvs_Reset");
        CallCount = Get<FakeSvsCallCountFn>("FakeSvs_CallCount");
        GetCall = Get<FakeSvsGetCallFn>("FakeSvs_GetCall");
        BlockNext = Get<FakeSvsBlockNextFn>("FakeSvs_BlockNext");
        WaitBlocked = Get<FakeSvsWaitBlockedFn>("FakeSvs_WaitBlocked");
        Unblock = Get<FakeSvsUnblockFn>("FakeSvs_Unblock");
        Nest = Get<FakeSvsNestFn>("FakeSvs_Nest");
        OnThread = Get<FakeSvsOnThreadFn>("FakeSvs_OnThread");
        WorkerResult = Get<FakeSvsWorkerResultFn>("FakeSvs_WorkerResult");
        CallbackThread = Get<FakeSvsCallbackThreadFn>("FakeSvs_CallbackThread");
        CloseDelay = Get<FakeSvsCloseDelayFn>("FakeSvs_CloseDelay");
        WaitPending = Get<FakeSvsWaitPendingFn>("FakeSvs_WaitPending");
        TraceDepth = Get<FakeSvsTraceDepthFn>("FakeSvs_TraceDepth");
    }
    ~FakeSvsControl()
    {
        if (m_handle)
            dlclose(m_handle);
    }
    FakeSvsControl(const FakeSvsControl&) = delete;
    FakeSvsControl& operator=(const FakeSvsControl&) = delete;

    bool Ok() const
    {
        return m_handle && Reset && CallCount && GetCall && BlockNext && WaitBlocked && Unblock && Nest && OnThread &&
               WorkerResult && CallbackThread && CloseDelay && WaitPending && TraceDepth;
    }
    std::vector<FakeSvsCall> Calls() const
    {
        std::vector<FakeSvsCall> calls(CallCount());
        for (size_t i = 0; i < calls.size(); ++i)
            GetCall(i, &calls[i]);
        return calls;
    }

    FakeSvsResetFn Reset = nullptr;
    FakeSvsCallCountFn CallCount = nullptr;
    FakeSvsGetCallFn GetCall = nullptr;
    FakeSvsBlockNextFn BlockNext = nullptr;
    FakeSvsWaitBlockedFn WaitBlocked = nullptr;
    FakeSvsUnblockFn Unblock = nullptr;
    FakeSvsNestFn Nest = nullptr;
    FakeSvsOnThreadFn OnThread = nullptr;
    FakeSvsWorkerResultFn WorkerResult = nullptr;
    FakeSvsCallbackThreadFn CallbackThread = nullptr;
    FakeSvsCloseDelayFn CloseDelay = nullptr;
    FakeSvsWaitPendingFn WaitPending = nullptr;
    FakeSvsTraceDepthFn TraceDepth = nullptr;

private:
    template <class Fn> Fn Get(const char* name) { return reinterpret_cast<Fn>(dlsym(m_handle, name)); }
    void* m_handle;
};
