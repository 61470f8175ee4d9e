// The replaced operator new of programs that walk their calls' out-of-memory paths.
#include "failing_allocation.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Armed when at least 1: the allocation that brings it to 1 fails.
thread_local size_t t_countdown = 0;
// Kept apart from the countdown, which reads 0 both when nothing is armed and after the failure
// has come.
thread_local bool t_failed = false;

using NewFunction = void* (*)(std::size_t);

// The operator new this one replaced: the C++ library's, or a sanitizer's.
NewFunction Replaced()
{
    // Threads may race to the first lookup. They find the same address, so a second store changes
    // nothing and no lock is needed. The constant initializer lets allocations made before main
    // use it.
    static std::atomic<NewFunction> replaced{nullptr};
    NewFunction f = replaced.load(std::memory_order_acquire);
    if (!f) {
        // RTLD_NEXT searches the objects after this one, so the lookup does not find this operator
        // new again and recurse. _Znwm is the mangled operator new(unsigned long).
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
    // The zero test comes first so that a disarmed countdown does not wrap. With FailAllocation(2)
    // the countdown is 3: two allocations bring it to 2 and 1 and succeed, the third brings it to
    // 0 and throws, and later ones succeed again.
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
    // One more than n, since 0 means disarmed.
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
        // Disarmed before the check, whose own allocations must not be the ones that fail.
        const bool failed = StopFailingAllocation();
        check(failed);
        if (!failed)
            break;
        ++failedRuns;
    }
    return failedRuns;
}

void ExpectNoMemoryAtEachAllocation(const std::function<void()>& prepare, const std::function<RESULT_CODE()>& call,
                                    const std::function<void()>& undo, RESULT_CODE alsoAllowed)
{
    RESULT_CODE result = RESULT_ERROR;
    const size_t failures = ForEachFailingAllocation(
        prepare, [&] { result = call(); },
        [&](bool failed) {
            if (failed) {
                EXPECT_TRUE(result == RESULT_NO_MEMORY || result == RESULT_OK || result == alsoAllowed)
                    << "answered 0x" << std::hex << result;
            } else {
                EXPECT_EQ(result, RESULT_OK);
            }
            // Also undone when an allocation failed but the call still succeeded, so the next run
            // does not start on top of its effects.
            if (result == RESULT_OK && undo)
                undo();
        });
    EXPECT_GT(failures, 0u) << "the call allocated nothing: the walk proves nothing";
}

} // namespace zkr::test
