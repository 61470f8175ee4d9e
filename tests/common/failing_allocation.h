// Lets a test make one allocation fail inside a call: linked into a test program, it puts in the
// program's operator new, which throws std::bad_alloc at the calling thread's armed allocation
// and otherwise hands the request on to the operator new it replaced. Other threads are never
// failed, and nothing changes while nothing is armed.
#pragma once

#include <cstddef>
#include <functional>

#include "ZKR_SDKDef.h"

namespace zkr::test {

// The `n`-th allocation of this thread from now (0: the next) throws std::bad_alloc; the others
// succeed.
void FailAllocation(size_t n);
// Disarms; true when the armed allocation came and failed.
bool StopFailingAllocation();

// Runs `call` once for each allocation it makes, failing that one allocation: n = 0, 1, ... until
// a run makes fewer than n + 1 allocations (so none failed), at most `limit` runs. `reset` runs
// before each run, unarmed; `check` after it, unarmed, with whether the allocation failed.
// Returns the number of runs in which an allocation failed.
size_t ForEachFailingAllocation(const std::function<void()>& reset, const std::function<void()>& call,
                                const std::function<void(bool failed)>& check, size_t limit = 20000);

// The walk over an export that answers a result code: a run whose allocation failed answers
// RESULT_NO_MEMORY, or still RESULT_OK where the step that wanted memory was optional, or
// `alsoAllowed`; the run in which none failed answers RESULT_OK. `prepare` brings back the state
// the call starts from, `undo` takes back a call that answered RESULT_OK. A call that allocates
// nothing fails the test: its walk would prove nothing.
void ExpectNoMemoryAtEachAllocation(const std::function<void()>& prepare, const std::function<RESULT_CODE()>& call,
                                    const std::function<void()>& undo = {},
                                    RESULT_CODE alsoAllowed = RESULT_NO_MEMORY);

} // namespace zkr::test
