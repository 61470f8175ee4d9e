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

} // namespace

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
            if (ready && (!m_Callbacks.CallFrame(FRAME_CALLBACK_RAW, frame) ||
                          !m_Callbacks.CallFrame(FRAME_CALLBACK_AUX, frame)))
                return; // a callback closed the device: the object is gone
            std::lock_guard lock(m_csFrame);
            m_nHeldSlot = -1;
        }
        if (m_bInfoPending.exchange(0)) {
            uint32_t event;
            while (TakeInfoEvent(event))
                if (!m_Callbacks.CallInfo(event))
                    return;
        }
    }
    m_pLog->Log(2, "ZKRUSB::ProcessThread--Process Thread Exited!");
}

RESULT_CODE CZKRUSB::SetFrameCallback(DEVICE_HANDLE hDevice, FrameCallback callback, void* pUser, uint32_t kind)
{
    return m_Callbacks.SetFrame(hDevice, callback, pUser, kind);
}

RESULT_CODE CZKRUSB::SetInfoCallback(DEVICE_HANDLE hDevice, InfoCallback callback, void* pUser)
{
    return m_Callbacks.SetInfo(hDevice, callback, pUser);
}

void CZKRUSB::UpdateFps() { m_Fps.Tick(double(zkr::os::NowMs())); }
