// A fake SVGenSDK64.so: exports the 75 entry points, records the bytes of every argument it
// receives (scribbling over records passed by value, as a careless callee may), answers a
// distinct result per entry point, and can hold a call until the test releases it. Like a real
// outside SDK it can run threads of its own that call back into the exports (and wait for them),
// end its waits for buffers when it is closed, take its time to close, and trace from inside a
// trace.
#include <pthread.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include "fake_svs.h"

#ifndef FAKE_SVS_INIT_RESULT
#define FAKE_SVS_INIT_RESULT 0
#endif

namespace {

std::mutex g_mutex;
std::condition_variable g_cv;
std::vector<FakeSvsCall> g_calls;
std::string g_blockName;
bool g_blocked = false;
std::string g_nestOuter, g_nestInner;

// Threads of the fake's own: a worker that one entry point starts and waits for, and a callback
// thread that runs from the outside start to the outside stop.
struct Worker {
    std::string callee;
    bool afterCloseBegins = false;
};
std::map<std::string, Worker> g_workers;        // by the entry point that starts the worker
std::map<std::string, int32_t> g_workerResults; // what each worker's call answered
std::string g_callbackCallee;
std::thread g_callbackThread;
bool g_callbackStop = false;
uint32_t g_closeDelayMs = 0;
bool g_closeBegun = false;
int g_pendingWaits = 0;    // infinite buffer waits that the next outside stop ends
uint32_t g_traceDepth = 0; // SVLogTraceA traces again from inside itself this many levels deep
thread_local uint32_t t_traceLevel = 0;

// Calls the SDK library's export `name` (its exported name reaches the SDK library first) with
// every argument zero.
template <class... A> int32_t CallZeroed(int32_t (*fn)(A...))
{
    std::tuple<std::remove_cvref_t<A>...> args{};
    return std::apply(fn, args);
}
int32_t CallByName(const std::string& name)
{
#define FAKE_SVS_BY_NAME(entry, params, args) \
    if (name == #entry)                       \
        return CallZeroed(&entry);
#define FAKE_SVS_SKIP(entry, params, args)
    KX_SV_ENTRY_POINTS(FAKE_SVS_BY_NAME, FAKE_SVS_BY_NAME, FAKE_SVS_SKIP)
#undef FAKE_SVS_BY_NAME
#undef FAKE_SVS_SKIP
    return INT32_MIN;
}

// The worker of `during`, when one is set: started now, joined by the returned object.
class WorkerRun {
public:
    explicit WorkerRun(const char* during)
    {
        Worker worker;
        {
            const std::lock_guard lock(g_mutex);
            const auto it = g_workers.find(during);
            if (it == g_workers.end())
                return;
            worker = it->second;
        }
        m_thread = std::thread([worker, name = std::string(during)] {
            if (worker.afterCloseBegins) {
                std::unique_lock lock(g_mutex);
                g_cv.wait(lock, [] { return g_closeBegun; });
            }
            const int32_t result = CallByName(worker.callee);
            const std::lock_guard lock(g_mutex);
            g_workerResults[name] = result;
        });
    }
    ~WorkerRun() { Join(); }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::thread m_thread;
};

template <class T> std::string BytesOf(const T& value)
{
    static_assert(std::is_trivially_copyable_v<T>);
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// The copy of a by-value record belongs to the callee, which may write into it; the caller's
// record must not change.
template <class T> void Scribble(T& value)
{
    if constexpr (std::is_class_v<T>) {
        std::memset(&value, 0xEE, sizeof value);
        asm volatile("" : : "r"(&value) : "memory"); // keep the store: nothing reads it here
    }
}

// Waits while the test holds calls of this name.
void MaybeBlock(const char* name)
{
    std::unique_lock lock(g_mutex);
    if (g_blockName != name)
        return;
    g_blockName.clear();
    g_blocked = true;
    g_cv.notify_all();
    g_cv.wait(lock, [] { return !g_blocked; });
}

// Calls `inner` through its exported name when `outer` runs, as a library calling its own
// interface does; the SDK library's export of that name is the one that answers.
void MaybeNest(const char* outer, FakeSvsCall& call)
{
    std::string inner;
    {
        const std::lock_guard lock(g_mutex);
        if (g_nestOuter != outer)
            return;
        inner = g_nestInner;
    }
    uint32_t count = 0;
    if (inner == "SVLibSystemGetCount")
        call.nestedResult = SVLibSystemGetCount(&count);
    else if (inner == "SVLibInit")
        call.nestedResult = SVLibInit("", "", "", "");
    else if (inner == "SVLibClose")
        call.nestedResult = SVLibClose();
}

template <class... A> bool LastIsInfinite(const std::tuple<A&...>& args)
{
    if constexpr (sizeof...(A) == 0) {
        return false;
    } else {
        const auto& last = std::get<sizeof...(A) - 1>(args);
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(last)>, uint32_t>)
            return last == 0xFFFFFFFFu;
        else
            return false;
    }
}

void StopCallbackThread()
{
    {
        const std::lock_guard lock(g_mutex);
        g_callbackStop = true;
        g_cv.notify_all();
    }
    if (g_callbackThread.joinable())
        g_callbackThread.join();
}

// A child forked while its parent's threads call the fake starts with an empty state of its own:
// what it inherited may be half changed by those threads (a lock held, a vector being grown), and
// its end must not destroy it.
template <class T> void StartOver(T& object) { new (static_cast<void*>(&object)) T(); }
void ForgetInChild()
{
    StartOver(g_mutex);
    StartOver(g_cv);
    StartOver(g_calls);
    StartOver(g_blockName);
    StartOver(g_nestOuter);
    StartOver(g_nestInner);
    StartOver(g_workers);
    StartOver(g_workerResults);
    StartOver(g_callbackCallee);
    StartOver(g_callbackThread);
}
struct ForkHandlers {
    ForkHandlers() { pthread_atfork(nullptr, nullptr, &ForgetInChild); }
} g_forkHandlers;

// A callback thread still running when the fake is unloaded is stopped first, in the process
// that loaded it: a forked child has neither the thread nor a usable lock (a caller of the
// parent may hold it).
struct StopAtUnload {
    const pid_t loadedBy = getpid();
    ~StopAtUnload()
    {
        if (getpid() == loadedBy)
            StopCallbackThread();
    }
} g_stopAtUnload;

template <class... A> int32_t Recorded(FakeSlot slot, const char* name, std::tuple<A&...> args, FakeSvsCall call = {})
{
    WorkerRun worker(name);
    MaybeNest(name, call);
    call.name = name;
    std::apply([&](auto&... a) { (call.args.push_back(BytesOf(a)), ...); }, args);
    std::apply([](auto&... a) { (Scribble(a), ...); }, args);
    {
        const std::lock_guard lock(g_mutex);
        g_calls.push_back(std::move(call));
    }
    MaybeBlock(name);
    if (slot == FakeSlot::SVStreamWaitForNewBuffer && LastIsInfinite(args)) {
        {
            std::unique_lock lock(g_mutex);
            ++g_pendingWaits;
            g_cv.notify_all();
            g_cv.wait(lock, [] { return g_closeBegun; });
        }
        worker.Join(); // ended only once its own thread has finished
        const std::lock_guard lock(g_mutex);
        --g_pendingWaits;
        g_cv.notify_all();
        return kFakeWaitAborted;
    }
    return slot == FakeSlot::SVLibInit ? FAKE_SVS_INIT_RESULT : FakeSvsResult(slot);
}

} // namespace

#define FAKE_SVS_DEFINE(name, params, args) \
    int32_t name params { return Recorded(FakeSlot::name, #name, std::forward_as_tuple args); }
#define FAKE_SVS_BY_HAND(name, params, args)

KX_SV_ENTRY_POINTS(FAKE_SVS_BY_HAND, FAKE_SVS_DEFINE, FAKE_SVS_BY_HAND)

int32_t SVLibInit(const char* tlPath, const char* genicamRoot, const char* genicamCache, const char* clProtocol)
{
    {
        std::unique_lock lock(g_mutex);
        if (!g_callbackCallee.empty() && !g_callbackThread.joinable()) {
            g_callbackStop = false;
            g_callbackThread = std::thread([callee = g_callbackCallee] {
                std::unique_lock lock(g_mutex);
                while (!g_callbackStop) {
                    lock.unlock();
                    CallByName(callee);
                    lock.lock();
                    g_cv.wait_for(lock, std::chrono::milliseconds(1), [] { return g_callbackStop; });
                }
            });
        }
    }
    FakeSvsCall call;
    call.texts = {tlPath, genicamRoot, genicamCache, clProtocol};
    return Recorded(FakeSlot::SVLibInit, "SVLibInit", std::forward_as_tuple(tlPath, genicamRoot, genicamCache, clProtocol), std::move(call));
}

// The outside stop ends the waits for buffers (and waits until they have returned), stops its
// callback thread, and then returns, taking the time it was told to.
int32_t SVLibClose()
{
    uint32_t delayMs;
    {
        const std::lock_guard lock(g_mutex);
        g_closeBegun = true;
        g_cv.notify_all();
        delayMs = g_closeDelayMs;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    {
        std::unique_lock lock(g_mutex);
        g_cv.wait(lock, [] { return g_pendingWaits == 0; });
    }
    StopCallbackThread();
    const int32_t result = Recorded(FakeSlot::SVLibClose, "SVLibClose", std::tuple<>());
    const std::lock_guard lock(g_mutex);
    g_closeBegun = false;
    return result;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
int32_t SVLogTraceA(uint32_t logId, uint32_t level, const char* format, ...)
{
    FakeSvsCall call;
    char text[512];
    va_list values;
    va_start(values, format);
    std::vsnprintf(text, sizeof text, format, values);
    va_end(values);
    call.traced = text;
    if (t_traceLevel < g_traceDepth) {
        ++t_traceLevel;
        // By the exported name, as a caller outside this library would reach it.
        const auto trace = reinterpret_cast<decltype(&SVLogTraceA)>(dlsym(RTLD_DEFAULT, "SVLogTraceA"));
        call.nestedResult = trace(logId, level, "%s", "nested");
        --t_traceLevel;
    }
    return Recorded(FakeSlot::SVLogTraceA, "SVLogTraceA", std::forward_as_tuple(logId, level, format), std::move(call));
}
#pragma GCC diagnostic pop

extern "C" {

ZKR_API void FakeSvs_Reset()
{
    StopCallbackThread();
    const std::lock_guard lock(g_mutex);
    g_workers.clear();
    g_workerResults.clear();
    g_callbackCallee.clear();
    g_closeDelayMs = 0;
    g_traceDepth = 0;
    g_calls.clear();
    g_blockName.clear();
    g_nestOuter.clear();
    g_nestInner.clear();
}

ZKR_API size_t FakeSvs_CallCount()
{
    const std::lock_guard lock(g_mutex);
    return g_calls.size();
}

ZKR_API bool FakeSvs_GetCall(size_t index, FakeSvsCall* out)
{
    const std::lock_guard lock(g_mutex);
    if (index >= g_calls.size())
        return false;
    *out = g_calls[index];
    return true;
}

ZKR_API void FakeSvs_BlockNext(const char* name)
{
    const std::lock_guard lock(g_mutex);
    g_blockName = name;
}

ZKR_API bool FakeSvs_WaitBlocked(uint32_t timeoutMs)
{
    std::unique_lock lock(g_mutex);
    return g_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return g_blocked; });
}

ZKR_API void FakeSvs_Unblock()
{
    const std::lock_guard lock(g_mutex);
    g_blocked = false;
    g_cv.notify_all();
}

ZKR_API void FakeSvs_Nest(const char* outer, const char* inner)
{
    const std::lock_guard lock(g_mutex);
    g_nestOuter = outer;
    g_nestInner = inner;
}

ZKR_API void FakeSvs_OnThread(const char* during, const char* callee, bool afterCloseBegins)
{
    const std::lock_guard lock(g_mutex);
    g_workers[during] = Worker{callee, afterCloseBegins};
}

ZKR_API int32_t FakeSvs_WorkerResult(const char* during)
{
    const std::lock_guard lock(g_mutex);
    const auto it = g_workerResults.find(during);
    return it == g_workerResults.end() ? INT32_MIN : it->second;
}

ZKR_API void FakeSvs_CallbackThread(const char* callee)
{
    const std::lock_guard lock(g_mutex);
    g_callbackCallee = callee;
}

ZKR_API void FakeSvs_CloseDelay(uint32_t ms)
{
    const std::lock_guard lock(g_mutex);
    g_closeDelayMs = ms;
}

ZKR_API bool FakeSvs_WaitPending(uint32_t timeoutMs)
{
    std::unique_lock lock(g_mutex);
    return g_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return g_pendingWaits > 0; });
}

ZKR_API void FakeSvs_TraceDepth(uint32_t depth)
{
    const std::lock_guard lock(g_mutex);
    g_traceDepth = depth;
}

} // extern "C"
