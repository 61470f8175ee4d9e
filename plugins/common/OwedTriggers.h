// Software triggers owed a running acquisition: each trigger answered RESULT_OK gives one frame,
// however quickly they follow each other, up to a bound beyond which they are refused.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "ZKR_SDKDef.h"

namespace zkr::plugin {

inline constexpr uint32_t kMaxOwedTriggers = 64;

// The count alone, for an owner that keeps it under a lock of its own with the rest of its
// acquisition state.
class OwedTriggers {
public:
    // RESULT_OK with one more owed, or RESULT_REFUSED when kMaxOwedTriggers are owed already.
    RESULT_CODE Owe()
    {
        if (m_nOwed >= kMaxOwedTriggers)
            return RESULT_REFUSED;
        ++m_nOwed;
        return RESULT_OK;
    }
    // Takes one owed trigger; false when none is.
    bool Take()
    {
        if (m_nOwed == 0)
            return false;
        --m_nOwed;
        return true;
    }
    void Clear() { m_nOwed = 0; }
    bool Any() const { return m_nOwed > 0; }

private:
    uint32_t m_nOwed = 0;
};

// The count with its own lock, for a capture thread that waits for the triggers.
class SoftwareTriggers {
public:
    // Acquisition starts: none owed, triggers accepted.
    void Arm();
    // Acquisition ends: none owed, triggers refused; a waiting Take returns.
    void Disarm();
    // For good (the device closes): as Disarm, and no Take waits from now on.
    void Shutdown();
    // RESULT_OK with one more owed, RESULT_REFUSED when kMaxOwedTriggers are owed, or
    // RESULT_INVALID_STATE when not armed (nothing is owed then).
    RESULT_CODE Post();
    // Waits up to `ms` for an owed trigger and takes it; false when none came or the triggers
    // were disarmed.
    bool Take(uint32_t ms);
    // Owes again a trigger that was taken but did not get its frame, while still armed.
    void Restore();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    OwedTriggers m_owed;
    bool m_bArmed = false;
    bool m_bShutdown = false;
    uint64_t m_nDisarms = 0; // so a Take that slept through a disarm and a new arm ends too
};

} // namespace zkr::plugin
