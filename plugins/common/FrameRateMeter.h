// The frame-rate measure behind a device's 1 s timer: the capture thread counts frames, each tick
// divides the frames counted by the time since the measure began.
#pragma once

#include <atomic>
#include <cstdint>

namespace zkr::plugin {

class FrameRateMeter {
public:
    // The measure begins again at a tick that found at least `restartAt` frames counted (0: at
    // every tick), so the rate is an average over the frames since then.
    explicit FrameRateMeter(uint32_t restartAt) : m_nRestartAt(restartAt) {}

    // The measure begins now, with no frame counted.
    void Restart(double nowMs);
    void Count() { m_nFrames.fetch_add(1, std::memory_order_relaxed); }
    // The timer's tick. A tick that finds no time passed (a replaced clock) keeps the last rate.
    void Tick(double nowMs);
    float Rate() const { return m_fRate.load(std::memory_order_relaxed); }
    double StartMs() const { return m_dStartMs.load(std::memory_order_relaxed); }
    double LastTickMs() const { return m_dTickMs.load(std::memory_order_relaxed); }

private:
    const uint32_t m_nRestartAt;
    std::atomic<uint32_t> m_nFrames{0};
    std::atomic<float> m_fRate{0.0f};
    std::atomic<double> m_dStartMs{0.0};
    std::atomic<double> m_dTickMs{0.0};
};

} // namespace zkr::plugin
