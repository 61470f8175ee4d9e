// Taking and releasing the busy word, with takeover from a holder that has died and a bounded
// wait for one that lives.
#include "core/BusyWord.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/SharedTable.h"

namespace {

// A holder that has set the word but not yet its id: after this long it counts as dead (it died
// between the two writes).
constexpr uint64_t kAnonymousHolderMs = 2000;

// Real time, not the process's replaceable clock: the holder is another process, whose work takes
// the time it takes whatever clock this one runs on.
uint64_t SteadyMs()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

} // namespace

uint32_t BusyWordWaitMs()
{
    // Only ever shorter: a process cannot be told to wait longer than the bound.
    const char* text = secure_getenv("ZKR_BUSY_WAIT_MS");
    if (!text || !*text)
        return kBusyWordWaitMs;
    char* end = nullptr;
    const unsigned long value = strtoul(text, &end, 10);
    return *end == '\0' && value >= 1 && value < kBusyWordWaitMs ? uint32_t(value) : kBusyWordWaitMs;
}

BusyWordLock::BusyWordLock(ZKRSHARE& table, const char* user, LogFn log, uint32_t waitMs) : m_table(table)
{
    std::atomic_ref<uint32_t> busy(m_table.m_nBusy);
    std::atomic_ref<uint32_t> holder(m_table.reserved1);
    std::atomic_ref<uint32_t> takings(m_table.reserved2);
    const uint32_t self = uint32_t(getpid());
    // The holder's tenure as last seen: who, which taking, and since when it has been seen.
    uint32_t seenOwner = 0, seenTaking = 0;
    uint64_t seenSince = SteadyMs();
    bool seen = false;
    for (;;) {
        uint32_t expected = 0;
        if (busy.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
            Took();
            return;
        }
        uint32_t owner = holder.load(std::memory_order_acquire);
        const uint32_t taking = takings.load(std::memory_order_acquire);
        const uint64_t now = SteadyMs();
        if (!seen || owner != seenOwner || taking != seenTaking) {
            // Another holder, or the same one taking it again: the wait starts over.
            seen = true;
            seenOwner = owner;
            seenTaking = taking;
            seenSince = now;
        }
        if (owner != 0) {
            // Only one waiter wins the exchange of the dead holder's id for its own.
            if (!ProcessAlive(owner) && busy.load() == 1 &&
                holder.compare_exchange_strong(owner, self, std::memory_order_acq_rel)) {
                Took();
                return;
            }
        } else if (busy.load() == 1 && now - seenSince >= kAnonymousHolderMs &&
                   holder.compare_exchange_strong(owner, self, std::memory_order_acq_rel)) {
            Took();
            return;
        }
        if (now - seenSince >= waitMs) {
            m_holder = seenOwner;
            if (log) {
                char line[160];
                snprintf(line, sizeof line, "KX_SDK::%s--Busy word held by process %u for %u ms, gave up !",
                         user ? user : "", unsigned(seenOwner), unsigned(now - seenSince));
                log(4, line);
            }
            return;
        }
        usleep(1000);
    }
}

void BusyWordLock::Took()
{
    std::atomic_ref<uint32_t>(m_table.reserved2).fetch_add(1, std::memory_order_acq_rel);
    std::atomic_ref<uint32_t>(m_table.reserved1).store(uint32_t(getpid()), std::memory_order_release);
    m_held = true;
}

BusyWordLock::~BusyWordLock()
{
    if (!m_held)
        return;
    std::atomic_ref<uint32_t>(m_table.reserved1).store(0, std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(m_table.m_nBusy).store(0, std::memory_order_release);
}
