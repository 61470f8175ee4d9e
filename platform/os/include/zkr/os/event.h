// A waitable event with auto- or manual-reset, the stand-in for the platform's event objects.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "ZKR_Export.h"

namespace zkr::os {

class ZKR_API Event {
public:
    enum class Mode { Auto, Manual };
    explicit Event(Mode mode = Mode::Auto, bool initiallySet = false);

    void Set();
    void Reset();
    bool IsSet() const;
    // Waits until the event is set or timeoutMs passes (kInfinite waits for ever). An auto-reset
    // event is cleared by the wait that takes it. Returns true when the event was taken.
    bool Wait(uint32_t timeoutMs);

    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set;
    const bool m_manual;
};

} // namespace zkr::os
