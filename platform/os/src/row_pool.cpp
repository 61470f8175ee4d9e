// The process-wide row pool. Cores are counted as slots: a caller takes one for itself and one
// more for each helper it invites, so helpers only ever fill cores that nobody else holds. A
// caller that finds every slot held waits for one that a helper holds or has been promised
// (helpers step aside at their next band when a caller waits); when callers alone hold them all,
// it runs without one. A job is offered to the helpers with a number of invitations; a helper
// that takes one wakes up to two more, so the wake-ups spread rather than all helpers crowding
// the lock at once. Bands are claimed from a shared counter by whoever runs first, and the caller
// withdraws the job, with the invitations nobody took, once every band is claimed; it then waits
// (briefly, at most the rest of a band) for the helpers still inside, without the lock.
#include "zkr/os/row_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "zkr/os/module.h"

namespace zkr::os {
namespace {

// More bands than threads, so that a helper that joins late or a core that is slowed by other
// work does not hold the job up.
constexpr uint32_t kBandsPerCore = 4;

struct Job {
    const std::function<void(uint32_t, uint32_t)>* work;
    uint32_t rows, bandRows, bands;
    std::atomic<uint32_t> next{0}; // the next band to claim
    // Helpers still welcome: changed under the pool's mutex; the caller reads it without the lock
    // once its bands are claimed (0: the job has left the offers, nobody will take it any more).
    std::atomic<uint32_t> invitations{0};
    // Helpers running bands of this job; a helper's decrement is the last it touches of the job.
    std::atomic<uint32_t> helpersInside{0};

    // Claims and runs bands until none is left, or until `yield` says a caller waits for a core.
    void RunBands(const std::atomic<uint32_t>* yield)
    {
        while (!yield || yield->load(std::memory_order_relaxed) == 0) {
            const uint32_t band = next.fetch_add(1, std::memory_order_relaxed);
            if (band >= bands)
                return;
            const uint32_t first = band * bandRows;
            (*work)(first, std::min(rows, first + bandRows));
        }
    }
};

class Pool {
public:
    Pool() : m_cores(CountCores()), m_freeSlots(m_cores) {}

    uint32_t Cores() const { return m_cores; }

    void Run(Job& job)
    {
        bool ownSlot = false;
        uint32_t offered = 0;
        {
            std::unique_lock lock(m_mutex);
            // A core held by a helper or promised to one comes back within a band: wait for it.
            // When callers hold every core, this one runs all the same (it is the caller's thread).
            if (m_freeSlots == 0 && (m_helpersWorking > 0 || m_invited > 0)) {
                m_waiting.fetch_add(1, std::memory_order_relaxed);
                m_offered.notify_all(); // idle helpers hand back their invitations
                m_slotFree.wait(lock, [&] { return m_freeSlots > 0 || (m_helpersWorking == 0 && m_invited == 0); });
                m_waiting.fetch_sub(1, std::memory_order_relaxed);
            }
            if (m_freeSlots > 0) {
                --m_freeSlots;
                ownSlot = true;
            }
            if (m_waiting.load(std::memory_order_relaxed) == 0) {
                offered = std::min(m_freeSlots, job.bands - 1);
                m_freeSlots -= offered;
                m_invited += offered;
            }
            if (offered > 0) {
                job.invitations.store(offered, std::memory_order_relaxed);
                StartHelpers(offered);
                m_jobs.push_back(&job);
            }
        }
        for (uint32_t k = 0; k < std::min(offered, 2u); ++k) // helpers that come wake the others
            m_offered.notify_one();
        job.RunBands(nullptr);
        if (job.invitations.load(std::memory_order_acquire) > 0) {
            std::unique_lock lock(m_mutex);
            if (const uint32_t left = job.invitations.load(std::memory_order_relaxed); left > 0) {
                Release(left); // nobody came for these: give them back
                m_invited -= left;
                job.invitations.store(0, std::memory_order_relaxed);
                m_jobs.erase(std::find(m_jobs.begin(), m_jobs.end(), &job));
            }
        }
        // Every band is claimed: the helpers inside finish theirs.
        for (uint32_t spins = 0; job.helpersInside.load(std::memory_order_acquire) != 0; ++spins) {
            if (spins < 2000) {
#if defined(__x86_64__)
                __builtin_ia32_pause();
#endif
            } else {
                std::this_thread::yield();
            }
        }
        if (ownSlot) {
            std::unique_lock lock(m_mutex);
            Release(1);
        }
    }

private:
    static uint32_t CountCores()
    {
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
            return uint32_t(CPU_COUNT(&set));
        return std::max(1u, std::thread::hardware_concurrency());
    }

    // Under m_mutex.
    void Release(uint32_t slots)
    {
        m_freeSlots += slots;
        if (m_waiting.load(std::memory_order_relaxed) > 0)
            m_slotFree.notify_all();
    }

    // Under m_mutex: enough helper threads for `wanted` at once (never more than cores - 1).
    void StartHelpers(uint32_t wanted)
    {
        if (m_helpers.empty())
            PinLibraryOf(reinterpret_cast<const void*>(&ShareRows)); // helpers run this library's code until the end
        while (m_idle < wanted && m_helpers.size() + 1 < m_cores) {
            try {
                m_helpers.emplace_back(&Pool::Helper, this);
                ++m_idle;
            } catch (const std::system_error&) {
                break; // the invitations stay open; the caller does their bands itself
            }
        }
    }

    void Helper()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_offered.wait(lock, [&] { return !m_jobs.empty(); });
            Job& job = *m_jobs.front();
            const bool stepAside = m_waiting.load(std::memory_order_relaxed) > 0; // a caller needs the core more
            if (!stepAside)
                job.helpersInside.fetch_add(1, std::memory_order_relaxed);
            const uint32_t left = job.invitations.load(std::memory_order_relaxed) - 1;
            job.invitations.store(left, std::memory_order_release);
            if (left == 0)
                m_jobs.pop_front();
            --m_invited;
            if (stepAside) {
                Release(1);
                continue;
            }
            ++m_helpersWorking;
            --m_idle;
            const bool moreOffered = !m_jobs.empty();
            lock.unlock();
            if (moreOffered) {
                m_offered.notify_one();
                m_offered.notify_one();
            }
            job.RunBands(&m_waiting);
            job.helpersInside.fetch_sub(1, std::memory_order_release);
            lock.lock();
            ++m_idle;
            --m_helpersWorking;
            Release(1);
        }
    }

    const uint32_t m_cores;
    std::mutex m_mutex;
    std::condition_variable m_offered, m_slotFree;
    uint32_t m_freeSlots;
    uint32_t m_invited = 0;        // invitations not yet taken, over all jobs
    uint32_t m_helpersWorking = 0; // helpers inside a job
    uint32_t m_idle = 0;           // helpers waiting for a job
    std::atomic<uint32_t> m_waiting{0}; // callers waiting for a core; helpers step aside for them
    std::deque<Job*> m_jobs;
    std::vector<std::thread> m_helpers; // never joined: they wait for jobs until the process ends
};

std::atomic<Pool*> g_pool{nullptr};

// A forked child has none of its parent's helpers, while the pool it inherited counts them and the
// cores they hold (and its lock may be held by one of them): a caller in the child could wait for
// them for ever. The child starts over with a pool of its own.
void StartOverInChild()
{
    if (auto* fresh = new (std::nothrow) Pool())
        g_pool.store(fresh, std::memory_order_release);
}

Pool& ThePool()
{
    // Never destroyed: helpers may still be waiting on it while the process ends. The inherited
    // pool of a forked child stays where it was, reachable and unused.
    alignas(Pool) static unsigned char storage[sizeof(Pool)];
    static const bool made = [] {
        g_pool.store(new (storage) Pool(), std::memory_order_release);
        return pthread_atfork(nullptr, nullptr, &StartOverInChild) == 0;
    }();
    (void)made;
    return *g_pool.load(std::memory_order_acquire);
}

} // namespace

void ShareRows(uint32_t rows, uint32_t minBandRows, uint32_t alignment,
               const std::function<void(uint32_t first, uint32_t end)>& work)
{
    if (rows == 0)
        return;
    alignment = std::max(alignment, 1u);
    minBandRows = std::max(minBandRows, 1u);
    Pool& pool = ThePool();
    const uint32_t cores = pool.Cores();
    uint32_t bands = std::min(rows / minBandRows, cores * kBandsPerCore);
    if (cores < 2 || bands < 2) {
        work(0, rows);
        return;
    }
    // Bands of equal height rounded up to the alignment; the last one takes what is left.
    uint32_t bandRows = (rows + bands - 1) / bands;
    bandRows = (bandRows + alignment - 1) / alignment * alignment;
    bands = (rows + bandRows - 1) / bandRows;
    if (bands < 2) {
        work(0, rows);
        return;
    }
    Job job;
    job.work = &work;
    job.rows = rows;
    job.bandRows = bandRows;
    job.bands = bands;
    pool.Run(job);
}

uint32_t RowPoolCores() { return ThePool().Cores(); }

} // namespace zkr::os
