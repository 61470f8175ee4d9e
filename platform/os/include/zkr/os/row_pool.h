// Sharing the rows of one synchronous job (a frame conversion, say) between the calling thread
// and the helper threads of one process-wide pool. The caller always works on its own job and
// returns only when every row is done; helpers join only while cores are free, so however many
// threads call at once, the threads working on jobs never outnumber the cores this process may
// run on, unless the callers alone do.
#pragma once

#include <cstdint>
#include <functional>

#include "ZKR_Export.h"

namespace zkr::os {

// Calls work(first, end) for bands [first, end) that together cover [0, rows) once each, some on
// helper threads, and returns when all of them have returned. Bands hold at least minBandRows
// rows (all of them in one band when rows < 2 x minBandRows) and start at a multiple of
// `alignment` (at least 1). `work` must not throw; bands may run in any order and at once.
ZKR_API void ShareRows(uint32_t rows, uint32_t minBandRows, uint32_t alignment,
                       const std::function<void(uint32_t first, uint32_t end)>& work);

// The cores the pool counts (the processors this process may run on when the pool started).
ZKR_API uint32_t RowPoolCores();

} // namespace zkr::os
