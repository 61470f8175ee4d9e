// A gate for calls into something that can be closed under them (a library that is unloaded, a
// device object that is destroyed). Calls count themselves in and out cheaply; a closer turns new
// calls away, has the running ones ended through a hook of its owner, and waits until none is
// left. The gate itself holds only atomics and is trivially destructible, so it can live in
// storage that outlives what it guards and be touched by late callers at any time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "ZKR_Export.h"

namespace zkr::os {

class ZKR_API CallGate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kForever = std::chrono::milliseconds::max();

    enum class Initially { Open, Closed };
    constexpr explicit CallGate(Initially state = Initially::Open) : m_closing(state == Initially::Closed) {}
    CallGate(const CallGate&) = delete;
    CallGate& operator=(const CallGate&) = delete;

    // Counts a call in. False, with nothing counted, once the gate is closing or closed. Calls
    // nest: a thread may enter again while it is inside.
    bool Enter() noexcept
    {
        size_t slot;
        return Enter(slot);
    }
    void Leave() noexcept { Leave(ThisThreadSlot()); }
    // As Enter and Leave, with the slot the call was counted on handed from one to the other, so
    // that the leave need not look it up again (and may come from another thread).
    bool Enter(size_t& slot) noexcept
    {
        if (m_closing.load(std::memory_order_relaxed))
            return false; // closing or closed: the slots are left alone, so a closer sees them go idle
        slot = ThisThreadSlot();
        m_slots[slot].calls.fetch_add(1); // sequentially consistent against the closer's flag, see .cpp
        if (!m_closing.load())
            return true;
        Leave(slot);
        return false;
    }
    void Leave(size_t slot) noexcept
    {
        m_slots[slot].calls.fetch_sub(1);
        if (m_waiters.load() != 0)
            NotifyLeft();
    }

    // Turns new calls away from now on. True when this call began the close (false when the gate
    // was closing or closed already).
    bool BeginClose() noexcept;
    bool Closing() const noexcept { return m_closing.load(); }
    // No call is counted in.
    bool Idle() const noexcept;

    // Waits until no call is counted in, at most `timeout`; true when none is. Only calls that
    // end on their own are waited for: see WaitIdle with a wake hook.
    bool WaitIdle(std::chrono::milliseconds timeout = kForever) noexcept;
    // As WaitIdle, but runs `wake` first and again every `interval` while calls remain, so that
    // the owner can end calls that wait (stop a capture, abort transfers), including calls that
    // had passed the gate just before the close and only began to wait after the first wake.
    template <class Wake>
    bool WaitIdle(Wake&& wake, std::chrono::milliseconds interval, std::chrono::milliseconds timeout = kForever)
    {
        const Clock::time_point deadline = DeadlineAfter(timeout);
        for (;;) {
            wake();
            const Clock::time_point now = Clock::now();
            const Clock::time_point step = deadline - now > interval ? now + interval : deadline;
            if (WaitIdleUntil(step))
                return true;
            if (Clock::now() >= deadline)
                return false;
        }
    }

    // Admits calls again: what the gate guards exists again (reloaded, reopened).
    void Reopen() noexcept;

private:
    static constexpr size_t kSlots = 16;
    // Each thread counts on a slot of its own cache line (shared only when more threads than
    // slots call at once), so calls from several threads do not contend.
    struct alignas(64) Slot {
        std::atomic<uint32_t> calls{0};
    };
    static size_t ThisThreadSlot() noexcept
    {
        static thread_local size_t t_slot = kSlots; // constant: none chosen yet, no guard to test
        if (t_slot == kSlots) [[unlikely]]
            t_slot = NextSlot();
        return t_slot;
    }
    static size_t NextSlot() noexcept;
    void NotifyLeft() noexcept;
    bool WaitIdleUntil(Clock::time_point until) noexcept;
    static Clock::time_point DeadlineAfter(std::chrono::milliseconds timeout) noexcept;

    Slot m_slots[kSlots];
    alignas(64) std::atomic<bool> m_closing;
    std::atomic<uint32_t> m_waiters{0}; // closers inside WaitIdle
    std::atomic<uint32_t> m_left{0};    // bumped whenever a call leaves while a closer waits; waited on
};

// One call through a gate: entered on construction, left on destruction when it was admitted.
class CallScope {
public:
    explicit CallScope(CallGate& gate) noexcept : m_gate(&gate), m_entered(gate.Enter(m_slot)) {}
    CallScope() noexcept = default;
    ~CallScope() { Release(); }
    CallScope(CallScope&& other) noexcept : m_gate(other.m_gate), m_slot(other.m_slot), m_entered(other.m_entered)
    {
        other.m_entered = false;
    }
    CallScope& operator=(CallScope&& other) noexcept
    {
        if (this != &other) {
            Release();
            m_gate = other.m_gate;
            m_slot = other.m_slot;
            m_entered = other.m_entered;
            other.m_entered = false;
        }
        return *this;
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

    explicit operator bool() const noexcept { return m_entered; }
    // Leaves the gate now.
    void Release() noexcept
    {
        if (m_entered) {
            m_entered = false;
            m_gate->Leave(m_slot);
        }
    }

private:
    CallGate* m_gate = nullptr;
    size_t m_slot = 0;
    bool m_entered = false;
};

} // namespace zkr::os
