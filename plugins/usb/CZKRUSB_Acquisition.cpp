// The acquisition state's requests and answers.
#include "CZKRUSB_Acquisition.h"

namespace zkr::usbcam {

bool CZKRUSBAcquisition::Acquiring() const
{
    std::lock_guard lock(m_cs);
    return m_bAcquisition;
}

RESULT_CODE CZKRUSBAcquisition::Start()
{
    std::lock_guard lock(m_cs);
    if (m_bAcquisition || !m_bStopAcknowledged)
        return RESULT_CAPTURE_RUNNING;
    m_bStopRequest = false;
    m_bStopAcknowledged = false;
    m_bRestartRequest = true;
    m_OwedTriggers.Clear();
    m_bAcquisition = true;
    m_cv.notify_all();
    return RESULT_OK;
}

RESULT_CODE CZKRUSBAcquisition::Stop(std::chrono::milliseconds timeout, std::chrono::milliseconds retry,
                                     const Nudge& nudge)
{
    std::unique_lock lock(m_cs);
    if (!m_bAcquisition)
        return RESULT_CAPTURE_STOPPED;
    m_bAcquisition = false;
    m_OwedTriggers.Clear();
    if (m_bStopAcknowledged)
        return RESULT_OK;
    if (!m_bServed) {
        // No capture thread reads: nothing to wait for.
        m_bStopAcknowledged = true;
        return RESULT_OK;
    }
    m_bStopRequest = true;
    m_cv.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_bStopAcknowledged && m_bServed) {
        // The nudge runs unlocked: it may wait for the endpoint's own lock. It is repeated, so a
        // read that was just about to start when the first one came ends as promptly.
        lock.unlock();
        if (nudge)
            nudge();
        lock.lock();
        if (m_cv.wait_for(lock, retry, [this] { return m_bStopAcknowledged || !m_bServed; }))
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            return RESULT_TIMEOUT;
    }
    return RESULT_OK;
}

void CZKRUSBAcquisition::BeginPause(std::chrono::milliseconds retry, const Nudge& nudge)
{
    std::unique_lock lock(m_cs);
    ++m_nPauseRequests;
    m_cv.notify_all();
    const auto answered = [this] { return m_bPauseAcknowledged || !m_bAcquisition || !m_bServed || m_bShutdown; };
    // A streamed read normally ends within a frame; one that does not (a long exposure, a camera
    // that stopped sending) is ended by the nudge.
    while (!m_cv.wait_for(lock, retry, answered)) {
        lock.unlock();
        if (nudge)
            nudge();
        lock.lock();
    }
}

void CZKRUSBAcquisition::EndPause()
{
    std::lock_guard lock(m_cs);
    if (m_nPauseRequests > 0)
        --m_nPauseRequests;
    m_cv.notify_all();
}

bool CZKRUSBAcquisition::PauseRequested() const
{
    std::lock_guard lock(m_cs);
    return m_nPauseRequests > 0;
}

RESULT_CODE CZKRUSBAcquisition::PostTrigger()
{
    std::lock_guard lock(m_cs);
    if (!m_bAcquisition)
        return RESULT_INVALID_STATE;
    const RESULT_CODE result = m_OwedTriggers.Owe();
    if (result == RESULT_OK)
        m_cv.notify_all();
    return result;
}

void CZKRUSBAcquisition::Serve(bool serving)
{
    std::lock_guard lock(m_cs);
    m_bServed = serving;
    if (!serving)
        m_bStopAcknowledged = !m_bAcquisition || m_bStopAcknowledged;
    m_cv.notify_all();
}

void CZKRUSBAcquisition::Shutdown()
{
    std::lock_guard lock(m_cs);
    if (m_bAcquisition) {
        // The capture thread turns the stream off on its way out.
        m_bAcquisition = false;
        m_bStopRequest = true;
    }
    m_OwedTriggers.Clear();
    m_bShutdown = true;
    m_cv.notify_all();
}

bool CZKRUSBAcquisition::BeginPass()
{
    std::unique_lock lock(m_cs);
    while (m_nPauseRequests > 0 && !m_bStopRequest && !m_bShutdown) {
        m_bPauseAcknowledged = true;
        m_cv.notify_all();
        m_cv.wait(lock);
    }
    m_bPauseAcknowledged = false;
    return m_bAcquisition;
}

bool CZKRUSBAcquisition::TakeRestart()
{
    std::lock_guard lock(m_cs);
    const bool owed = m_bRestartRequest;
    m_bRestartRequest = false;
    return owed;
}

void CZKRUSBAcquisition::OweRestart()
{
    std::lock_guard lock(m_cs);
    if (m_bAcquisition)
        m_bRestartRequest = true;
}

bool CZKRUSBAcquisition::StopRequested() const
{
    std::lock_guard lock(m_cs);
    return m_bStopRequest;
}

void CZKRUSBAcquisition::AcknowledgeStop()
{
    std::lock_guard lock(m_cs);
    m_bStopRequest = false;
    m_bStopAcknowledged = true;
    m_cv.notify_all();
}

bool CZKRUSBAcquisition::TakeTrigger(uint32_t ms)
{
    std::unique_lock lock(m_cs);
    m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_OwedTriggers.Any() || InterruptedLocked(); });
    // A trigger owed when a pause comes stays owed until the pause has ended.
    if (!m_bAcquisition || InterruptedLocked())
        return false;
    return m_OwedTriggers.Take();
}

void CZKRUSBAcquisition::Rest(uint32_t ms)
{
    std::unique_lock lock(m_cs);
    m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return InterruptedLocked(); });
}

} // namespace zkr::usbcam
