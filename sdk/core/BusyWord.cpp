// Taking and releasing the busy word, with takeover from a holder that has died.
#include "core/BusyWord.h"

#include <unistd.h>

#include <atomic>
#include <chrono>

#include "core/SharedTable.h"

namespace {

// A holder that has set the word but not yet its id: after this long it counts as dead (it died
// between the two writes).
constexpr std::chrono::milliseconds kAnonymousHolder{2000};

} // namespace

BusyWordLock::BusyWordLock(ZKRSHARE& table) : m_table(table)
{
    std::atomic_ref<uint32_t> busy(m_table.m_nBusy);
    std::atomic_ref<uint32_t> holder(m_table.reserved1);
    const uint32_t self = uint32_t(getpid());
    std::chrono::steady_clock::time_point anonymousSince{};
    for (;;) {
        uint32_t expected = 0;
        if (busy.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
            holder.store(self, std::memory_order_release);
            return;
        }
        uint32_t owner = holder.load(std::memory_order_acquire);
        if (owner != 0) {
            anonymousSince = {};
            // Only one waiter wins the exchange of the dead holder's id for its own.
            if (!ProcessAlive(owner) && busy.load() == 1
                && holder.compare_exchange_strong(owner, self, std::memory_order_acq_rel))
                return;
        } else if (busy.load() == 1) {
            const auto now = std::chrono::steady_clock::now();
            if (anonymousSince == std::chrono::steady_clock::time_point{})
                anonymousSince = now;
            else if (now - anonymousSince >= kAnonymousHolder
                     && holder.compare_exchange_strong(owner, self, std::memory_order_acq_rel))
                return;
        }
        usleep(1000);
    }
}

BusyWordLock::~BusyWordLock()
{
    std::atomic_ref<uint32_t>(m_table.reserved1).store(0, std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(m_table.m_nBusy).store(0, std::memory_order_release);
}
