// Whether a test may fork a child while the parent's own threads run. The thread checker's
// runtime takes neither its allocator's locks nor its module list's lock around a fork, so a child
// forked while another of the parent's threads was inside that allocator waits for ever on its
// lock as soon as it frees memory or unloads a library (seen in both, before any of the project's
// code runs). The C library's allocator has no such gap: the default and AddressSanitizer builds
// run these tests, the thread checker's build leaves them out.
#pragma once

#include <gtest/gtest.h>

namespace zkr::test {
#if defined(__SANITIZE_THREAD__)
constexpr bool kForkBesideRunningThreads = false;
#else
constexpr bool kForkBesideRunningThreads = true;
#endif
} // namespace zkr::test

#if defined(__SANITIZE_THREAD__)
#define ZKR_SKIP_FORK_BESIDE_RUNNING_THREADS()                                                              \
    GTEST_SKIP() << "a child forked beside running threads is not dependable under the thread checker"
#else
#define ZKR_SKIP_FORK_BESIDE_RUNNING_THREADS() static_cast<void>(0)
#endif
