// The single-frame request's hand-over between a caller and the capture side.
#include "SingleFrameRequest.h"

#include <cstring>

namespace zkr::plugin {

// The caller holds m_mutex. Serve copies under the same mutex, so once this is done nothing writes
// to the target any more.
void SingleFrameRequest::WithdrawLocked()
{
    m_bPending.store(false, std::memory_order_release);
    m_pTarget = nullptr;
    m_nCapacity = 0;
}

void SingleFrameRequest::Withdraw()
{
    std::lock_guard lock(m_mutex);
    WithdrawLocked();
}

void SingleFrameRequest::Post(uint8_t* target, uint64_t capacity)
{
    std::lock_guard lock(m_mutex);
    m_pTarget = target;
    m_nCapacity = capacity;
    // Drops an answer nobody collected, so the next Await cannot take it for its own.
    m_bAnswered = false;
    // Requests are numbered from 1, which leaves 0 free to mean no request in BeginGrab, Wanted
    // and EndGrab.
    ++m_nRequest;
    m_bPending.store(true, std::memory_order_release);
}

RESULT_CODE SingleFrameRequest::Await(uint32_t timeoutMs, FrameInfo* frame, const std::function<void()>& abortGrab,
                                      std::chrono::milliseconds abortRetry)
{
    std::unique_lock lock(m_mutex);
    // A changed count ends the wait even if no answer came, and Await then goes on as after a
    // time-out.
    const uint64_t endWaits = m_nEndWaits;
    m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                  [&] { return m_bAnswered || m_nEndWaits != endWaits; });
    if (m_bAnswered) {
        m_bAnswered = false;
        if (frame != nullptr)
            *frame = m_LastFrame;
        return m_nAnswer;
    }
    // From here the caller may release its target, as a frame arriving later finds no pending
    // request.
    WithdrawLocked();
    // A grab for this request ends its read now rather than at its own time-out, so the capture
    // side is free at once. The abort is repeated: the read may have been about to begin.
    const uint64_t request = m_nRequest;
    // Runs until EndGrab clears m_nGrab or another grab replaces it. The lock is dropped around
    // the abort because EndGrab needs it to report the end.
    while (abortGrab && request != 0 && m_nGrab == request) {
        lock.unlock();
        abortGrab();
        lock.lock();
        m_cv.wait_for(lock, abortRetry, [&] { return m_nGrab != request; });
    }
    return RESULT_TIMEOUT;
}

FrameInfo SingleFrameRequest::LastFrame() const
{
    std::lock_guard lock(m_mutex);
    return m_LastFrame;
}

void SingleFrameRequest::EndWaits()
{
    {
        std::lock_guard lock(m_mutex);
        WithdrawLocked();
        ++m_nEndWaits;
    }
    m_cv.notify_all();
}

bool SingleFrameRequest::Serve(const FrameInfo& frame)
{
    // A first look without the lock, so frames nobody asked for cost little; the state is checked
    // again under the lock because the request may be withdrawn in between.
    if (!Pending())
        return false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_bPending.load(std::memory_order_relaxed) || m_pTarget == nullptr)
            return false;
        if (frame.Size > m_nCapacity) {
            // The geometry changed since the request was sized.
            if (m_oversize == Oversize::Skip)
                return false;
            m_nAnswer = RESULT_LENGTH_ERROR;
        } else {
            std::memcpy(m_pTarget, frame.Buffer, frame.Size);
            m_nAnswer = RESULT_OK;
        }
        m_LastFrame = frame;
        // The pixels were copied to the target, and the frame's own buffer may be reused, so its
        // pointer is not handed on.
        m_LastFrame.Buffer = nullptr;
        WithdrawLocked();
        m_bAnswered = true;
    }
    m_cv.notify_all();
    return true;
}

uint64_t SingleFrameRequest::BeginGrab()
{
    std::lock_guard lock(m_mutex);
    if (!m_bPending.load(std::memory_order_relaxed))
        return 0;
    // Remembers which request this grab is for, so that Await aborts only a grab made for its own
    // request.
    m_nGrab = m_nRequest;
    return m_nGrab;
}

bool SingleFrameRequest::Wanted(uint64_t grab) const
{
    std::lock_guard lock(m_mutex);
    return grab != 0 && m_bPending.load(std::memory_order_relaxed) && m_nRequest == grab;
}

void SingleFrameRequest::EndGrab(uint64_t grab)
{
    {
        std::lock_guard lock(m_mutex);
        // A grab that ends unanswered withdraws its own request only: if grab 7 ends after request
        // 8 was posted, request 8 stays pending.
        if (grab != 0 && m_nRequest == grab)
            WithdrawLocked();
        m_nGrab = 0;
    }
    // Wakes an Await that is repeating its abort, which then returns without sleeping out
    // abortRetry.
    m_cv.notify_all();
}

} // namespace zkr::plugin
