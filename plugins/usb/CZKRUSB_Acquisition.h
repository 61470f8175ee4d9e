// The acquisition state of one USB3 device object: whether it acquires, a stop on its way and its
// answer, a stream restart owed, the geometry pauses, and the software triggers owed, all under
// one lock. The application's calls make requests; the capture thread takes them once per pass
// and answers, so neither side guesses how long the other needs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "OwedTriggers.h"
#include "ZKR_SDKDef.h"

namespace zkr::usbcam {

class CZKRUSBAcquisition {
public:
    using Nudge = std::function<void()>;

    // ---- the application's side
    bool Acquiring() const;
    // RESULT_CAPTURE_RUNNING while acquiring or while a stop waits for its answer; else the state
    // becomes acquiring with a stream restart owed and no trigger owed.
    RESULT_CODE Start();
    // RESULT_CAPTURE_STOPPED when not acquiring. Otherwise acquisition ends at once and the
    // capture thread is asked to turn the stream off; this waits up to `timeout` for its answer,
    // calling `nudge` every `retry` (it ends a read in progress). RESULT_OK or RESULT_TIMEOUT.
    RESULT_CODE Stop(std::chrono::milliseconds timeout, std::chrono::milliseconds retry, const Nudge& nudge);
    // While a pause is asked the capture thread reads no streamed frame. BeginPause returns once
    // the capture thread has answered that it is between frames (at once when nothing acquires
    // or no capture thread serves the state); `nudge` runs every `retry` after the first.
    void BeginPause(std::chrono::milliseconds retry, const Nudge& nudge);
    void EndPause();
    bool PauseRequested() const;
    // One software trigger for a running acquisition in software-trigger mode: RESULT_OK when it
    // is owed (each gives one frame), RESULT_REFUSED when zkr::plugin::kMaxOwedTriggers are owed
    // already, RESULT_INVALID_STATE when not acquiring.
    RESULT_CODE PostTrigger();

    // ---- the capture thread's side
    // Whether a capture thread serves the state (set while it runs).
    void Serve(bool serving);
    // Ends acquisition and every wait of the capture thread for good (the object is closing); the
    // capture thread still answers the stop.
    void Shutdown();
    // The start of a pass: answers a pause and waits while it lasts (a stop or the shutdown ends
    // the wait), then says whether to acquire.
    bool BeginPass();
    // Takes the owed stream restart.
    bool TakeRestart();
    void OweRestart();
    // A stop is asked: the caller turns the stream off, then answers.
    bool StopRequested() const;
    void AcknowledgeStop();
    // Waits up to `ms` for an owed trigger and takes it; false when none came, or when a stop, a
    // pause or the shutdown came first.
    bool TakeTrigger(uint32_t ms);
    // Waits up to `ms` unless a stop, a pause or the shutdown comes; the back-off between failing
    // reads.
    void Rest(uint32_t ms);

private:
    bool InterruptedLocked() const { return m_bStopRequest || m_nPauseRequests > 0 || m_bShutdown; }

    mutable std::mutex m_cs;
    std::condition_variable m_cv;
    bool m_bAcquisition = false;
    bool m_bStopRequest = false;
    bool m_bStopAcknowledged = true;
    bool m_bRestartRequest = false;
    uint32_t m_nPauseRequests = 0;
    bool m_bPauseAcknowledged = false;
    zkr::plugin::OwedTriggers m_OwedTriggers;
    bool m_bServed = false;
    bool m_bShutdown = false;
};

} // namespace zkr::usbcam
