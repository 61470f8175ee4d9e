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
#include "ZKR_SDKDef.h"
#include "zkr/os/event.h"
#include "zkr/os/timer.h"

namespace zkr::usbcam {

inline constexpr int kRingSlots = 8;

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
inline constexpr int kCallbackKinds = 3;
inline constexpr uint32_t kRgbCallbackBufferBytes = 0x3000000;

class CZKRUSBStream {
protected:
    // Acquisition, stop, restart, geometry pauses and software triggers: one state, one lock.
    CZKRUSBAcquisition m_Acquisition;
    std::atomic<uint32_t> m_bSingleFrameRequest{0};
    // Counts posted single-frame requests (under m_csSingle), so a request posted while an idle
    // grab is ending is not withdrawn with the one before it.
    uint64_t m_nSingleFrameRequestId = 0;
    std::atomic<uint32_t> m_bThreadRun{0};
    std::atomic<uint32_t> m_bInfoPending{0};

    std::atomic<uint32_t> m_nFrameCounter{0};
    std::atomic<uint32_t> m_nErrorCount{0};

    // Frame-rate measure: counted by the capture thread, read by the 1 s timer.
    std::atomic<float> m_fFpsFrameCount{0};
    std::atomic<float> m_fAcquisitionRate{0};
    std::atomic<double> m_dFpsStartTime{0};
    std::atomic<double> m_dFpsTime{0};
    zkr::os::PeriodicTimer m_FpsTimer;
    uint32_t m_nFpsTimerId = 0;

    // Software pacing (the period is a camera setting, read through the snapshot).
    uint64_t m_nLastFrameTime = 0; // microseconds on the process clock; 0 until the first paced frame

    zkr::os::Event CaptureSingleFrameEvent{zkr::os::Event::Mode::Auto};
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
    std::unique_ptr<uint8_t[]> m_pFrameRing[kRingSlots];
    uint64_t m_nRingSlotBytes = 0;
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

    // Callbacks. A registration waits for a call that is running on the processing thread, so
    // after a set to null returns no old call runs.
    std::mutex m_csCallback;
    std::condition_variable m_cvCallback;
    bool m_bCallbackRunning = false;
    DEVICE_HANDLE m_hCallbackHandle = nullptr;
    FrameCallback m_pFrameCallback[kCallbackKinds] = {};
    void* m_pFrameCallbackUser[kCallbackKinds] = {};
    uint32_t m_bFrameCallbackEnabled[kCallbackKinds] = {};
    InfoCallback m_pInfoCallback = nullptr;
    void* m_pInfoCallbackUser = nullptr;
    std::unique_ptr<uint8_t[]> m_pRgbCallbackBuffer;

    // The single-frame request. The target and its capacity are recorded with the request; the
    // capture thread's copy and a waiter's withdrawal exclude each other under m_csSingle.
    std::mutex m_csSingle;
    uint8_t* m_pSingleFrameTarget = nullptr;
    uint64_t m_nSingleFrameCapacity = 0;
    bool m_bSingleFrameServed = false; // the request's frame arrived and was not yet reported
    // The request an idle grab is serving now (0: none), so that a waiter that withdraws its
    // request can end the grab's read and wait for its end.
    uint64_t m_nIdleGrabRequest = 0;
    std::condition_variable m_cvSingle;
    FrameInfo m_SingleFrameInfo{};
    std::unique_ptr<uint8_t[]> m_pSingleFrameBuffer;
    uint32_t m_nSingleFrameBufferSize = 0;
    std::unique_ptr<uint8_t[]> m_pRgbCapBuffer;
    uint32_t m_nRgbCapBufferSize = 0;
};

} // namespace zkr::usbcam
