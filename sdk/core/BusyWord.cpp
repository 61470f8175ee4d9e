// Taking and releasing the busy word, with takeover from a holder that has died and a bounded
// wait for one that lives.
#include "core/BusyWord.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>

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

BusyWordLock::BusyWordLock(ZKRSHARE& table, const char* user, LogFn log, uint32_t waitMs) : m_table(table)
{
    std::atomic_ref<uint32_t> busy(m_table.m_nBusy);
    std::atomic_ref<uint32_t> holder(m_table.reserved1);
    const uint32_t self = uint32_t(getpid());
    const uint64_t start = SteadyMs();
    uint64_t anonymousSince = 0;
    bool anonymous = false;
    for (;;) {
        uint32_t expected = 0;
        if (busy.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
            holder.store(self, std::memory_order_release);
            m_held = true;
            return;
        }
        uint32_t owner = holder.load(std::memory_order_acquire);
        const uint64_t now = SteadyMs();
        if (owner != 0) {
            anonymous = false;
            // Only one waiter wins the exchange of the dead holder's id for its own.
            if (!ProcessAlive(owner) && busy.load() == 1 &&
                holder.compare_exchange_strong(owner, self, std::memory_order_acq_rel)) {
                m_held = true;
                return;
            }
        } else if (busy.load() == 1) {
            if (!anonymous) {
                anonymous = true;
                anonymousSince = now;
            } else if (now - anonymousSince >= kAnonymousHolderMs &&
                       holder.compare_exchange_strong(owner, self, std::memory_order_acq_rel)) {
                m_held = true;
                return;
            }
        }
        if (now - start >= waitMs) {
            m_holder = owner;
            if (log) {
                char line[160];
                snprintf(line, sizeof line, "KX_SDK::%s--Busy word held by process %u for %u ms, gave up !",
                         user ? user : "", unsigned(owner), unsigned(waitMs));
                log(4, line);
            }
            return;
        }
        usleep(1000);
    }
}

BusyWordLock::~BusyWordLock()
{
    if (!m_held)
        return;
    std::atomic_ref<uint32_t>(m_table.reserved1).store(0, std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(m_table.m_nBusy).store(0, std::memory_order_release);
}
