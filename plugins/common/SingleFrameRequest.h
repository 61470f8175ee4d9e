// A caller's request for the next frame: where the frame is to be copied and how much room is
// there, recorded together, the capture side's copy, and the caller's wait for it. The copy and a
// withdrawal exclude each other, so no byte reaches a caller's buffer after its call returned,
// and a copy never exceeds the room recorded with the request.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "ZKR_SDKDef.h"

namespace zkr::plugin {

class SingleFrameRequest {
public:
    // What a frame larger than the request's room gets: left for a later frame that fits, or an
    // answer of RESULT_LENGTH_ERROR at once.
    enum class Oversize { Skip, Refuse };
    explicit SingleFrameRequest(Oversize oversize) : m_oversize(oversize) {}
    SingleFrameRequest(const SingleFrameRequest&) = delete;
    SingleFrameRequest& operator=(const SingleFrameRequest&) = delete;

    // ---- the caller's side
    // Withdraws a request still pending: no copy goes to its target after this returns.
    void Withdraw();
    // Posts a request for the next frame into `target`, which has room for `capacity` bytes. One
    // request is pending at a time: this one replaces any other, and clears an earlier answer.
    void Post(uint8_t* target, uint64_t capacity);
    // Waits up to `timeoutMs` for the answer to the request posted last. RESULT_OK: the frame was
    // copied; its record (Buffer null) goes to `frame` when given. RESULT_LENGTH_ERROR: the frame
    // was too large and refused. RESULT_TIMEOUT: no answer in time, or EndWaits came; the request
    // is withdrawn then, and when an idle grab serves it, `abortGrab` runs (again every
    // `abortRetry`) until that grab has ended.
    RESULT_CODE Await(uint32_t timeoutMs, FrameInfo* frame = nullptr, const std::function<void()>& abortGrab = {},
                      std::chrono::milliseconds abortRetry = std::chrono::milliseconds(20));
    // The record of the last frame copied (or refused), Buffer null.
    FrameInfo LastFrame() const;
    // Ends every wait now, as on its time-out: the device closes.
    void EndWaits();

    // ---- the capture side
    // A request waits (a cheap look, for the frames that meet none).
    bool Pending() const { return m_bPending.load(std::memory_order_acquire); }
    // Hands `frame` (Size bytes at Buffer) to the pending request; true when that answered it.
    bool Serve(const FrameInfo& frame);
    // A frame grabbed for the pending request alone: BeginGrab names the request it serves (0 when
    // none waits), Wanted says whether it still waits, EndGrab ends it, served or not (a waiter
    // whose frame failed runs into its time-out; a request posted after the grab began stays).
    uint64_t BeginGrab();
    bool Wanted(uint64_t grab) const;
    void EndGrab(uint64_t grab);

private:
    void WithdrawLocked();

    const Oversize m_oversize;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::atomic<bool> m_bPending{false};
    uint8_t* m_pTarget = nullptr;
    uint64_t m_nCapacity = 0;
    uint64_t m_nRequest = 0;     // counts posted requests
    uint64_t m_nGrab = 0;        // the request an idle grab serves now (0: none)
    uint64_t m_nEndWaits = 0;    // counts EndWaits, so a wait sees one that came while it slept
    bool m_bAnswered = false;    // the request posted last got its answer, not yet reported
    RESULT_CODE m_nAnswer = RESULT_OK;
    FrameInfo m_LastFrame{};
};

} // namespace zkr::plugin
