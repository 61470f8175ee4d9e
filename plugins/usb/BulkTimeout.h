// The bulk-in time-out for an exposure. The camera's rule: the record's image-request time-out
// while the exposure fits in it with a second to spare, otherwise 130 ms per tenth of a second of
// exposure. That rule can come out below the request time-out, below the exposure itself, or 0
// (which the USB layer would take as "wait for ever"), so the result is also at least the request
// time-out and 1.3 times the exposure, and never 0.
#pragma once

#include <algorithm>
#include <cstdint>

namespace zkr::usbcam {

inline constexpr uint32_t kFallbackBulkTimeoutMs = 1000;

constexpr uint32_t BulkTimeoutMs(uint32_t requestMs, uint32_t exposureUs)
{
    const uint32_t exposureMs = exposureUs / 1000;
    const uint64_t rule = exposureMs <= uint32_t(requestMs - 1000u) ? uint64_t(requestMs)
                                                                    : uint64_t(exposureUs / 100000) * 130;
    const uint64_t exposureNeed = (uint64_t(exposureUs) * 13 + 9999) / 10000; // ceil(1.3 x ms)
    const uint64_t ms = std::max({rule, uint64_t(requestMs), exposureNeed});
    if (ms == 0)
        return kFallbackBulkTimeoutMs;
    return uint32_t(std::min<uint64_t>(ms, UINT32_MAX));
}

} // namespace zkr::usbcam
