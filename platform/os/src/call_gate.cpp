// The call gate's slow side: closing, waiting for running calls, reopening.
//
// A call counts itself in and then reads the closing flag; the closer sets the flag and then reads
// the counts. All four are sequentially consistent, so either the call sees the flag and steps
// back, or the closer sees the call and waits for it. A waiting closer counts itself in m_waiters
// before it looks at the counts; a call that leaves reads m_waiters after its count went down, so
// either the closer sees the count down or the call sees the closer, bumps m_left and wakes it.
// The closer sleeps on m_left (a futex) between its looks at the counts and reads it before it
// looks, so a leave between its look and its sleep is not lost. With no closer waiting, a leave
// (and a call turned away after the close) touches nothing shared beyond its own slot.
#include "zkr/os/call_gate.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace zkr::os {
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

uint32_t* FutexWord(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }

} // namespace

size_t CallGate::NextSlot() noexcept
{
    static std::atomic<size_t> next{0};
    return next.fetch_add(1, std::memory_order_relaxed) % kSlots;
}

bool CallGate::BeginClose() noexcept { return !m_closing.exchange(true); }

bool CallGate::Idle() const noexcept
{
    for (const Slot& slot : m_slots)
        if (slot.calls.load() != 0)
            return false;
    return true;
}

void CallGate::Reopen() noexcept { m_closing.store(false); }

void CallGate::NotifyLeft() noexcept
{
    m_left.fetch_add(1);
    syscall(SYS_futex, FutexWord(m_left), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

CallGate::Clock::time_point CallGate::DeadlineAfter(std::chrono::milliseconds timeout) noexcept
{
    const Clock::time_point now = Clock::now();
    if (timeout == kForever || timeout > std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now))
        return Clock::time_point::max();
    return now + timeout;
}

bool CallGate::WaitIdleUntil(Clock::time_point until) noexcept
{
    struct Waiting {
        std::atomic<uint32_t>& waiters;
        explicit Waiting(std::atomic<uint32_t>& w) : waiters(w) { waiters.fetch_add(1); }
        ~Waiting() { waiters.fetch_sub(1); }
    } waiting(m_waiters);
    for (;;) {
        const uint32_t seen = m_left.load();
        if (Idle())
            return true;
        const Clock::time_point now = Clock::now();
        if (now >= until)
            return false;
        if (until == Clock::time_point::max()) {
            syscall(SYS_futex, FutexWord(m_left), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
        } else {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count();
            timespec relative{time_t(left / 1000000000), long(left % 1000000000)};
            syscall(SYS_futex, FutexWord(m_left), FUTEX_WAIT_PRIVATE, seen, &relative, nullptr, 0);
        }
    }
}

bool CallGate::WaitIdle(std::chrono::milliseconds timeout) noexcept { return WaitIdleUntil(DeadlineAfter(timeout)); }

} // namespace zkr::os
