// The frame-rate measure's tick.
#include "FrameRateMeter.h"

namespace zkr::plugin {

void FrameRateMeter::Restart(double nowMs)
{
    m_nFrames.store(0, std::memory_order_relaxed);
    m_dStartMs.store(nowMs, std::memory_order_relaxed);
}

void FrameRateMeter::Tick(double nowMs)
{
    m_dTickMs.store(nowMs, std::memory_order_relaxed);
    const double interval = nowMs - m_dStartMs.load(std::memory_order_relaxed);
    // Restarting at every tick, the count is taken whole, so no frame falls between two measures.
    const bool everyTick = m_nRestartAt == 0;
    const uint32_t frames =
        everyTick ? m_nFrames.exchange(0, std::memory_order_relaxed) : m_nFrames.load(std::memory_order_relaxed);
    if (interval > 0)
        m_fRate.store(float(double(frames) * 1000.0 / interval), std::memory_order_relaxed);
    if (frames >= m_nRestartAt) {
        if (!everyTick)
            m_nFrames.store(0, std::memory_order_relaxed);
        m_dStartMs.store(nowMs, std::memory_order_relaxed);
    }
}

} // namespace zkr::plugin
