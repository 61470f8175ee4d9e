// The processing thread: it hands the newest frame to the frame callbacks and the lost and
// reconnected events to the info callback; the callback registrations; the frame-rate measure.
#include <chrono>

#include "CZKRUSB.h"
#include "ZKR_Log4z.h"
#include "zkr/os/clock.h"

using namespace zkr::usbcam;

namespace {

constexpr uint32_t kFrameWaitMs = 500;
// The processing thread sleeps on the frame's arrival. Only where frames follow each other so
// closely that a sleep and a wake-up would cost a good part of the interval does it first look
// for the next one for a short while: at most an eighth of the measured interval.
constexpr int64_t kSpinBelowIntervalNs = 250'000;
constexpr int64_t kSpinShare = 8;

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Set on the processing thread when its device was closed from one of its callbacks: from then on
// the thread must not touch the device object.
thread_local bool t_closedFromCallback = false;

} // namespace

void CZKRUSB::MarkClosedOnThisThread() { t_closedFromCallback = true; }

bool CZKRUSB::WaitForFrame(uint64_t& seen)
{
    using Steady = std::chrono::steady_clock;
    const auto taken = [&] {
        const uint64_t count = m_nFramesPublished.load();
        if (count == seen)
            return false;
        // The interval between frames, measured over the frames since the last one taken, smoothed.
        const int64_t now = Steady::now().time_since_epoch().count();
        if (m_nLastFrameTakenNs != 0) {
            const int64_t interval = (now - m_nLastFrameTakenNs) / int64_t(count - seen);
            m_nFrameIntervalNs = m_nFrameIntervalNs == 0 ? interval : (m_nFrameIntervalNs * 7 + interval) / 8;
        }
        m_nLastFrameTakenNs = now;
        seen = count;
        return true;
    };
    if (m_nFrameIntervalNs > 0 && m_nFrameIntervalNs < kSpinBelowIntervalNs) {
        const auto spinEnd = Steady::now() + std::chrono::nanoseconds(m_nFrameIntervalNs / kSpinShare);
        do {
            for (int i = 0; i < 16; ++i) {
                if (m_nFramesPublished.load(std::memory_order_acquire) != seen)
                    return taken();
                CpuRelax();
            }
        } while (Steady::now() < spinEnd);
    }

    m_bProcessSleeping.store(true);
    if (m_nFramesPublished.load() == seen)
        m_hFrameReadyEvent.Wait(kFrameWaitMs);
    m_bProcessSleeping.store(false);
    if (taken())
        return true;
    // A time-out, or woken for the exit or an info event: the next frame starts a new measure.
    m_nLastFrameTakenNs = 0;
    return false;
}

void CZKRUSB::ProcessThread(uint64_t seen)
{
    if (!m_bThreadRun)
        return;
    while (m_bThreadRun) {
        if (m_hExitEvent.IsSet())
            break;
        if (WaitForFrame(seen) && m_bThreadRun) {
            FrameInfo frame;
            bool ready;
            {
                std::lock_guard lock(m_csFrame);
                frame = m_FrameInfo;
                seen = m_nFramesPublished.load(std::memory_order_relaxed); // the count of this frame
                m_nHeldSlot = m_nReadySlot;
                // A start since the frame was published has withdrawn it.
                ready = m_nReadySlot >= 0 && frame.Buffer != nullptr;
            }
            // Both kinds get this one frame; its slot stays untouched until both have returned.
            if (ready &&
                (!CallFrameCallback(FRAME_CALLBACK_RAW, frame) || !CallFrameCallback(FRAME_CALLBACK_AUX, frame)))
                return;
            std::lock_guard lock(m_csFrame);
            m_nHeldSlot = -1;
        }
        if (m_bInfoPending.exchange(0)) {
            uint32_t event;
            while (TakeInfoEvent(event))
                if (!CallInfoCallback(event))
                    return;
        }
    }
    m_pLog->Log(2, "ZKRUSB::ProcessThread--Process Thread Exited!");
}

bool CZKRUSB::CallFrameCallback(uint32_t kind, const FrameInfo& frame)
{
    FrameCallback callback;
    void* user;
    DEVICE_HANDLE handle;
    {
        std::lock_guard lock(m_csCallback);
        if (!m_bFrameCallbackEnabled[kind] || m_pFrameCallback[kind] == nullptr)
            return true;
        callback = m_pFrameCallback[kind];
        user = m_pFrameCallbackUser[kind];
        handle = m_hCallbackHandle;
        m_bCallbackRunning = true;
    }
    try {
        callback(handle, frame, user);
    } catch (...) {
        // An application's exception must not end the thread or leave the call marked running.
    }
    if (t_closedFromCallback)
        return false;
    EndCallback();
    return true;
}

bool CZKRUSB::CallInfoCallback(uint32_t event)
{
    InfoCallback callback;
    void* user;
    DEVICE_HANDLE handle;
    {
        std::lock_guard lock(m_csCallback);
        if (m_pInfoCallback == nullptr)
            return true;
        callback = m_pInfoCallback;
        user = m_pInfoCallbackUser;
        handle = m_hCallbackHandle;
        m_bCallbackRunning = true;
    }
    try {
        callback(handle, event, user);
    } catch (...) {
        // As for frame callbacks.
    }
    if (t_closedFromCallback)
        return false;
    EndCallback();
    return true;
}

void CZKRUSB::EndCallback()
{
    {
        std::lock_guard lock(m_csCallback);
        m_bCallbackRunning = false;
    }
    m_cvCallback.notify_all();
}

void CZKRUSB::WaitForRunningCallback(std::unique_lock<std::mutex>& lock)
{
    // A registration from inside a callback must not wait for itself.
    if (std::this_thread::get_id() != m_processThreadId)
        m_cvCallback.wait(lock, [this] { return !m_bCallbackRunning; });
}

RESULT_CODE CZKRUSB::SetFrameCallback(DEVICE_HANDLE hDevice, FrameCallback callback, void* pUser, uint32_t kind)
{
    std::unique_ptr<uint8_t[]> rgbBuffer;
    if (kind == FRAME_CALLBACK_RGB && callback != nullptr) {
        rgbBuffer.reset(new (std::nothrow) uint8_t[kRgbCallbackBufferBytes]);
        if (!rgbBuffer)
            return RESULT_NO_MEMORY;
    }
    std::unique_lock lock(m_csCallback);
    WaitForRunningCallback(lock);
    m_hCallbackHandle = hDevice;
    if (kind >= kCallbackKinds)
        return RESULT_OK;
    m_pFrameCallback[kind] = callback;
    m_pFrameCallbackUser[kind] = pUser;
    m_bFrameCallbackEnabled[kind] = callback != nullptr ? 1 : 0;
    if (kind == FRAME_CALLBACK_RGB)
        m_pRgbCallbackBuffer = std::move(rgbBuffer); // held while set; kind 1 is never called
    return RESULT_OK;
}

RESULT_CODE CZKRUSB::SetInfoCallback(DEVICE_HANDLE hDevice, InfoCallback callback, void* pUser)
{
    std::unique_lock lock(m_csCallback);
    WaitForRunningCallback(lock);
    m_hCallbackHandle = hDevice;
    m_pInfoCallback = callback;
    m_pInfoCallbackUser = pUser;
    return RESULT_OK;
}

void CZKRUSB::UpdateFps()
{
    const double now = double(zkr::os::NowMs());
    m_dFpsTime = now;
    const double interval = now - m_dFpsStartTime;
    const float frames = m_fFpsFrameCount;
    // No time has passed yet (or the clock was replaced): keep the last rate.
    if (interval > 0)
        m_fAcquisitionRate = float(frames * 1000.0 / interval);
    if (frames > 1000) {
        m_fFpsFrameCount = 0;
        m_dFpsStartTime = now;
    }
}
