// The call gate. A call counts itself in, then looks for the exclusive side; the exclusive side
// raises its flag, then waits for the counts to drain. With sequentially consistent operations on
// both, either the call sees the flag and steps back, or the exclusive side sees the call and
// waits for it.
#include "genicam/CallGate.h"

namespace zkr::genicam {

CallGate::Slot& CallGate::SlotOfThisThread()
{
    thread_local int t_slot = -1;
    if (t_slot < 0)
        t_slot = int(m_nextSlot.fetch_add(1, std::memory_order_relaxed) % kSlots);
    return m_slots[t_slot];
}

bool CallGate::NoCalls() const
{
    for (const Slot& slot : m_slots)
        if (slot.calls.load() != 0)
            return false;
    return true;
}

void CallGate::EnterShared()
{
    Slot& slot = SlotOfThisThread();
    for (;;) {
        slot.calls.fetch_add(1);
        if (!m_exclusive.load())
            return;
        // Step back so the exclusive side can go, and wait until it has left.
        slot.calls.fetch_sub(1);
        std::unique_lock lock(m_waitMutex);
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_exclusive.load(); });
    }
}

void CallGate::LeaveShared()
{
    SlotOfThisThread().calls.fetch_sub(1);
    if (m_exclusive.load()) {
        const std::lock_guard lock(m_waitMutex);
        m_changed.notify_all();
    }
}

void CallGate::EnterExclusive()
{
    m_exclusiveMutex.lock();
    m_exclusive.store(true);
    std::unique_lock lock(m_waitMutex);
    m_changed.wait(lock, [this] { return NoCalls(); });
}

void CallGate::LeaveExclusive()
{
    {
        const std::lock_guard lock(m_waitMutex);
        m_exclusive.store(false);
    }
    m_changed.notify_all();
    m_exclusiveMutex.unlock();
}

} // namespace zkr::genicam
