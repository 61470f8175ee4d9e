// The streaming side of the USB3 device object: the flags, events, threads, frame ring, callbacks
// and single-frame request that the capture and processing threads share with the application's
// calls. CZKRUSB derives from it, so the members keep their names inside the device object.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "CZKRUSB_Acquisition.h"
#include "CallbackSet.h"
#include "FrameRateMeter.h"
#include "FrameRing.h"
#include "SingleFrameRequest.h"
#include "ZKR_SDKDef.h"
#include "zkr/os/event.h"
#include "zkr/os/timer.h"

namespace zkr::usbcam {

using zkr::plugin::kRingSlots;

// A mutex for critical sections of a few instructions that two busy threads share: it tries a
// bounded number of times before it blocks, so a thread that finds it taken does not go to sleep
// and cost a wake-up for the few nanoseconds the other holds it.
class BriefMutex {
public:
    void lock()
    {
        for (int i = 0; i < kTries; ++i) {
            if (m_mutex.try_lock())
                return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        m_mutex.lock();
    }
    bool try_lock() { return m_mutex.try_lock(); }
    void unlock() { m_mutex.unlock(); }

private:
    static constexpr int kTries = 200;
    std::mutex m_mutex;
};
inline constexpr uint32_t kRgbCallbackBufferBytes = 0x3000000;
// The frame-rate measure begins again once it has counted more than 1000 frames.
inline constexpr uint32_t kFpsRestartFrames = 1001;

class CZKRUSBStream {
protected:

    // Acquisition, stop, restart, geometry pauses and software triggers: one state, one lock.
    CZKRUSBAcquisition m_Acquisition;
    std::atomic<uint32_t> m_bThreadRun{0};
    std::atomic<uint32_t> m_bInfoPending{0};

    std::atomic<uint32_t> m_nFrameCounter{0};
    std::atomic<uint32_t> m_nErrorCount{0};

    // Frame-rate measure: counted by the capture thread, read by the 1 s timer.
    zkr::plugin::FrameRateMeter m_Fps{kFpsRestartFrames};
    zkr::os::PeriodicTimer m_FpsTimer;
    uint32_t m_nFpsTimerId = 0;

    // Software pacing (the period is a camera setting, read through the snapshot).
    uint64_t m_nLastFrameTime = 0; // microseconds on the process clock; 0 until the first paced frame

    // Manual-reset: both threads test it, so one must not consume it for the other.
    zkr::os::Event m_hExitEvent{zkr::os::Event::Mode::Manual};
    zkr::os::Event m_hFrameReadyEvent{zkr::os::Event::Mode::Auto};
    zkr::os::Event m_captureThreadDone{zkr::os::Event::Mode::Manual};

    std::thread m_hCaptureThread;
    std::thread m_hProcessThread;
    std::thread::id m_processThreadId;

    // Start and stop run one at a time.
    std::mutex m_csCapture;

    // Failing streamed reads in a row, and the log of them: the first of an interval is logged
    // in full, the others are counted and logged once when the interval ends (capture thread).
    uint32_t m_nFailStreak = 0;
    uint32_t m_nFailsUnlogged = 0;
    uint64_t m_nFailIntervalStartMs = 0;

    // The frame ring. Slots are picked by the capture thread only; the slot whose frame the
    // processing thread hands to the callbacks is not refilled until they have returned.
    zkr::plugin::FrameRing m_FrameRing;
    uint8_t m_nRingIndex = 0;
    BriefMutex m_csFrame;  // guards m_FrameInfo, m_nReadySlot and m_nHeldSlot
    // Frames published so far, and whether the processing thread sleeps on m_hFrameReadyEvent:
    // the capture thread signals the event only then, so a busy stream costs no wake-up call.
    std::atomic<uint64_t> m_nFramesPublished{0};
    std::atomic<bool> m_bProcessSleeping{false};
    // The processing thread's measure of the frame interval (its own, nanoseconds; 0: unknown).
    int64_t m_nFrameIntervalNs = 0;
    int64_t m_nLastFrameTakenNs = 0;
    FrameInfo m_FrameInfo{};
    int m_nReadySlot = -1; // slot of m_FrameInfo
    int m_nHeldSlot = -1;  // slot the callbacks are reading

    // Callbacks, called on the processing thread.
    zkr::plugin::CallbackSet m_Callbacks{kRgbCallbackBufferBytes};

    // The single-frame request. A frame larger than the room set aside for it (the geometry
    // changed since) waits for one that fits.
    zkr::plugin::SingleFrameRequest m_SingleFrame{zkr::plugin::SingleFrameRequest::Oversize::Skip};
    // One single-frame call at a time chooses and posts its buffer (they share the plug-in's).
    std::mutex m_csSingle;
    std::unique_ptr<uint8_t[]> m_pSingleFrameBuffer;
    uint32_t m_nSingleFrameBufferSize = 0;
    std::unique_ptr<uint8_t[]> m_pRgbCapBuffer;
    uint32_t m_nRgbCapBufferSize = 0;
};

} // namespace zkr::usbcam
