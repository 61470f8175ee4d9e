// The replaced operator new of programs that walk their calls' out-of-memory paths.
#include "failing_allocation.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Armed when at least 1: the allocation that brings it to 1 fails.
thread_local size_t t_countdown = 0;
thread_local bool t_failed = false;

using NewFunction = void* (*)(std::size_t);

// The operator new this one replaced: the C++ library's, or a sanitizer's.
NewFunction Replaced()
{
    static std::atomic<NewFunction> replaced{nullptr};
    NewFunction f = replaced.load(std::memory_order_acquire);
    if (!f) {
        f = reinterpret_cast<NewFunction>(dlsym(RTLD_NEXT, "_Znwm"));
        if (!f)
            std::abort();
        replaced.store(f, std::memory_order_release);
    }
    return f;
}

} // namespace

void* operator new(std::size_t size)
{
    if (t_countdown != 0 && --t_countdown == 0) {
        t_failed = true;
        throw std::bad_alloc();
    }
    return Replaced()(size);
}

namespace zkr::test {

void FailAllocation(size_t n)
{
    t_failed = false;
    t_countdown = n + 1;
}

bool StopFailingAllocation()
{
    t_countdown = 0;
    return t_failed;
}

size_t ForEachFailingAllocation(const std::function<void()>& reset, const std::function<void()>& call,
                                const std::function<void(bool failed)>& check, size_t limit)
{
    size_t failedRuns = 0;
    for (size_t n = 0; n < limit; ++n) {
        reset();
        FailAllocation(n);
        call();
        const bool failed = StopFailingAllocation();
        check(failed);
        if (!failed)
            break;
        ++failedRuns;
    }
    return failedRuns;
}

} // namespace zkr::test
