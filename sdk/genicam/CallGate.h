// A reader-writer gate for calls into a library that can be unloaded: any number of calls run at
// once, and the exclusive side (load, start, stop, unload) waits until none runs and keeps new
// ones out. Calls touch only a counter of their own cache line, so threads calling at the same
// time do not slow each other down; a waiting exclusive side goes before new calls.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace zkr::genicam {

class CallGate {
public:
    // Not re-entrant: a thread that holds either side must not enter again.
    void EnterShared();
    void LeaveShared();
    void EnterExclusive();
    void LeaveExclusive();

private:
    static constexpr size_t kSlots = 32;
    struct alignas(64) Slot {
        std::atomic<uint32_t> calls{0};
    };
    Slot& SlotOfThisThread();
    bool NoCalls() const;

    Slot m_slots[kSlots];
    alignas(64) std::atomic<bool> m_exclusive{false}; // held or waited for
    std::atomic<uint32_t> m_nextSlot{0};
    std::mutex m_exclusiveMutex;                      // one exclusive holder at a time
    std::mutex m_waitMutex;                           // for the waits on m_changed
    std::condition_variable m_changed;                // a call stepped out, or the exclusive side left
};

} // namespace zkr::genicam
