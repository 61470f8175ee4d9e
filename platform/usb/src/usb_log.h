// The USB layer's notices: each goes to the debug sink and to the log sink the program set.
#pragma once

#include <chrono>
#include <cstdint>

namespace zkr::usb::detail {

// Levels as the log files take them.
inline constexpr uint32_t kNoticeInfo = 2;
inline constexpr uint32_t kNoticeWarning = 3;
inline constexpr uint32_t kNoticeError = 4;

void Notice(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A fault that repeats is told once per interval, with the count of the others: Count says
// whether this one is to be told now and gives how many came since the last one told.
class NoticeThrottle {
public:
    using Clock = std::chrono::steady_clock;
    explicit NoticeThrottle(std::chrono::milliseconds interval = std::chrono::seconds(1)) : m_interval(interval) {}

    // A fault happened; true when it is to be told now, with `unTold` the faults since the
    // last one told (this one included).
    bool Count(uint32_t& unTold, Clock::time_point now = Clock::now())
    {
        ++m_unTold;
        if (m_told && now - m_lastTold < m_interval)
            return false;
        unTold = m_unTold;
        m_unTold = 0;
        m_lastTold = now;
        m_told = true;
        return true;
    }
    // Things went well: once the interval since the last fault told is over, gives the faults
    // not told yet (to be told now) and starts afresh; otherwise 0.
    uint32_t Settle(Clock::time_point now = Clock::now())
    {
        if (!m_told || now - m_lastTold < m_interval)
            return 0;
        const uint32_t left = m_unTold;
        m_unTold = 0;
        m_told = false;
        return left;
    }

private:
    const std::chrono::milliseconds m_interval;
    Clock::time_point m_lastTold{};
    bool m_told = false;
    uint32_t m_unTold = 0;
};

} // namespace zkr::usb::detail
