// Whether a test may fork a child while the parent's own threads run. A child has only the thread
// that forked, so every lock another thread held at that moment stays held in it for ever. The C
// library's allocator takes its locks around a fork; the sanitizers' runtimes of this toolchain
// take none of theirs: a child forked while another of the parent's threads was inside the
// sanitizer's allocator waits for ever on that lock as soon as it allocates or frees (seen under
// the thread checker, also on its module list's lock when a library unloads, and under
// AddressSanitizer on a size class's lock of its allocator as the child's exit freed a string),
// before any of the project's code takes a lock. These tests run in the default build; the
// sanitizer builds leave them out.
#pragma once

#include <gtest/gtest.h>

namespace zkr::test {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kForkBesideRunningThreads = false;
#else
constexpr bool kForkBesideRunningThreads = true;
#endif
} // namespace zkr::test

#define ZKR_SKIP_FORK_BESIDE_RUNNING_THREADS()                                                              \
    do {                                                                                                    \
        if (!zkr::test::kForkBesideRunningThreads)                                                          \
            GTEST_SKIP() << "a child forked beside running threads is not dependable under the sanitizer's " \
                            "allocator";                                                                    \
    } while (false)
