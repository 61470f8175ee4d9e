// The software triggers a capture thread waits for.
#include "OwedTriggers.h"

#include <chrono>

namespace zkr::plugin {

void SoftwareTriggers::Arm()
{
    std::lock_guard lock(m_mutex);
    m_owed.Clear();
    // After Shutdown this stays false, so a late Arm cannot make Post accept triggers again.
    m_bArmed = !m_bShutdown;
}

void SoftwareTriggers::Disarm()
{
    {
        std::lock_guard lock(m_mutex);
        m_owed.Clear();
        m_bArmed = false;
        ++m_nDisarms;
    }
    m_cv.notify_all();
}

void SoftwareTriggers::Shutdown()
{
    {
        std::lock_guard lock(m_mutex);
        m_bShutdown = true;
    }
    // Called after the lock is released, since Disarm locks the same mutex, which is not
    // recursive.
    Disarm();
}

RESULT_CODE SoftwareTriggers::Post()
{
    RESULT_CODE result;
    {
        std::lock_guard lock(m_mutex);
        if (!m_bArmed)
            return RESULT_INVALID_STATE;
        result = m_owed.Owe();
    }
    if (result == RESULT_OK)
        m_cv.notify_all();
    return result;
}

bool SoftwareTriggers::Take(uint32_t ms)
{
    std::unique_lock lock(m_mutex);
    if (m_bShutdown)
        return false;
    // Compared after the wait to tell whether a disarm came between. If it was 4 and a Disarm, Arm
    // and Post follow, the count is 5: this Take returns false and the new trigger stays owed for
    // the next one.
    const uint64_t disarms = m_nDisarms;
    m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_owed.Any() || m_nDisarms != disarms; });
    return m_nDisarms == disarms && m_owed.Take();
}

void SoftwareTriggers::Restore()
{
    std::lock_guard lock(m_mutex);
    if (m_bArmed)
        m_owed.Owe();
}

} // namespace zkr::plugin
