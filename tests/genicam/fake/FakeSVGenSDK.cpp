// A fake SVGenSDK64.so: exports the 75 entry points, records the bytes of every argument it
// receives (scribbling over records passed by value, as a careless callee may), answers a
// distinct result per entry point, and can hold a call until the test releases it.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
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

template <class... A> int32_t Recorded(FakeSlot slot, const char* name, std::tuple<A&...> args, FakeSvsCall call = {})
{
    MaybeNest(name, call);
    call.name = name;
    std::apply([&](auto&... a) { (call.args.push_back(BytesOf(a)), ...); }, args);
    std::apply([](auto&... a) { (Scribble(a), ...); }, args);
    {
        const std::lock_guard lock(g_mutex);
        g_calls.push_back(std::move(call));
    }
    MaybeBlock(name);
    return slot == FakeSlot::SVLibInit ? FAKE_SVS_INIT_RESULT : FakeSvsResult(slot);
}

} // namespace

#define FAKE_SVS_DEFINE(name, params, args) \
    int32_t name params { return Recorded(FakeSlot::name, #name, std::forward_as_tuple args); }
#define FAKE_SVS_BY_HAND(name, params, args)

KX_SV_ENTRY_POINTS(FAKE_SVS_BY_HAND, FAKE_SVS_DEFINE, FAKE_SVS_BY_HAND)

int32_t SVLibInit(const char* tlPath, const char* genicamRoot, const char* genicamCache, const char* clProtocol)
{
    FakeSvsCall call;
    call.texts = {tlPath, genicamRoot, genicamCache, clProtocol};
    return Recorded(FakeSlot::SVLibInit, "SVLibInit", std::forward_as_tuple(tlPath, genicamRoot, genicamCache, clProtocol), std::move(call));
}

int32_t SVLibClose() { return Recorded(FakeSlot::SVLibClose, "SVLibClose", std::tuple<>()); }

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
    return Recorded(FakeSlot::SVLogTraceA, "SVLogTraceA", std::forward_as_tuple(logId, level, format), std::move(call));
}
#pragma GCC diagnostic pop

extern "C" {

ZKR_API void FakeSvs_Reset()
{
    const std::lock_guard lock(g_mutex);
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

} // extern "C"
