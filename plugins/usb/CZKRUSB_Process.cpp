// The processing thread: it hands the newest frame to the frame callbacks and the lost and
// reconnected events to the info callback; the callback registrations; the frame-rate measure.
#include <chrono>

#include "CZKRUSB.h"
#include "ZKR_Log4z.h"
#include "zkr/os/clock.h"

using namespace zkr::usbcam;

namespace {

constexpr uint32_t kFrameWaitMs = 500;
// How long the processing thread looks for the next frame before it sleeps. Frames that follow
// each other closely are taken without a sleep and a wake-up.
constexpr auto kFrameSpin = std::chrono::microseconds(100);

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
    const auto spinEnd = std::chrono::steady_clock::now() + kFrameSpin;
    do {
        for (int i = 0; i < 64; ++i) {
            if (m_nFramesPublished.load(std::memory_order_acquire) != seen) {
                seen = m_nFramesPublished.load();
                return true;
            }
            CpuRelax();
        }
    } while (std::chrono::steady_clock::now() < spinEnd);

    m_bProcessSleeping.store(true);
    if (m_nFramesPublished.load() == seen)
        m_hFrameReadyEvent.Wait(kFrameWaitMs);
    m_bProcessSleeping.store(false);
    if (m_nFramesPublished.load() == seen)
        return false; // time-out, or woken for the exit
    seen = m_nFramesPublished.load();
    return true;
}

void CZKRUSB::ProcessThread()
{
    if (!m_bThreadRun)
        return;
    uint64_t seen = m_nFramesPublished.load();
    while (m_bThreadRun) {
        if (m_hExitEvent.IsSet())
            break;
        if (WaitForFrame(seen) && m_bThreadRun) {
            FrameInfo frame;
            {
                std::lock_guard lock(m_csFrame);
                frame = m_FrameInfo;
                seen = m_nFramesPublished.load(std::memory_order_relaxed); // the count of this frame
                m_nHeldSlot = m_nReadySlot;
            }
            // Both kinds get this one frame; its slot stays untouched until both have returned.
            if (!CallFrameCallback(FRAME_CALLBACK_RAW, frame) || !CallFrameCallback(FRAME_CALLBACK_AUX, frame))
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
