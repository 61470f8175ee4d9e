// The row pool: every row of a job exactly once, in bands of the asked size and alignment,
// finished when the call returns; several callers at once never bring more threads to the work
// than there are cores (or callers, when they alone outnumber the cores); a forked child's jobs
// run without its parent's helpers.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "child_wait.h"
#include "zkr/os/row_pool.h"

using namespace zkr::os;

namespace {

// The tests hand jobs to ShareRows with callbacks that record what they were given, then check
// those records once the call has returned. RunJob serves the single-caller tests, pairing a visit
// counter per row with a list of bands and their threads. The concurrency test counts callbacks in
// progress across all its callers, and the fork test runs jobs in children while the parent's
// callers keep the pool occupied.
struct Band {
    // Half-open: row `end` is not part of the band, so its length is end - first.
    uint32_t first, end;
    std::thread::id thread;
};

// Runs one job and records its bands; each row's counter goes up once per visit.
std::vector<Band> RunJob(uint32_t rows, uint32_t minBand, uint32_t alignment, std::vector<std::atomic<int>>& visits,
                         std::chrono::microseconds perBand = {})
{
    // Guards `bands` alone, since callbacks may run on several threads at once; the row counters
    // are atomic and need no lock.
    std::mutex mutex;
    std::vector<Band> bands;
    ShareRows(rows, minBand, alignment, [&](uint32_t first, uint32_t end) {
        for (uint32_t y = first; y < end; ++y)
            visits[y].fetch_add(1, std::memory_order_relaxed);
        // Sleeping before taking the lock lets slow bands overlap instead of queueing behind each
        // other.
        std::this_thread::sleep_for(perBand);
        std::lock_guard lock(mutex);
        bands.push_back({first, end, std::this_thread::get_id()});
    });
    return bands;
}

TEST(RowPool, EveryRowOnceInBandsOfTheAskedSizeAndAlignment)
{
    const struct {
        uint32_t rows, minBand, alignment;
    } cases[] = {{0, 8, 1}, {1, 8, 1}, {15, 8, 1}, {16, 8, 1}, {17, 8, 2}, {1000, 1, 1},
                 {1001, 16, 2}, {3648, 16, 2}, {4095, 3, 4}, {100000, 1, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows, bands of " << c.minBand << ", aligned to " << c.alignment);
        std::vector<std::atomic<int>> visits(c.rows);
        const std::vector<Band> bands = RunJob(c.rows, c.minBand, c.alignment, visits);
        for (uint32_t y = 0; y < c.rows; ++y)
            ASSERT_EQ(visits[y].load(), 1) << "row " << y;
        // With no rows the callback must not run at all, and the checks below would read a
        // bands[0] that does not exist.
        if (c.rows == 0) {
            EXPECT_TRUE(bands.empty());
            continue;
        }
        // With minBand 8, 15 rows cannot make two full bands, so one band on the caller is
        // required; 16 rows can, and are not held to this.
        if (c.rows < 2 * c.minBand) {
            ASSERT_EQ(bands.size(), 1u) << "too few rows to share";
            EXPECT_EQ(bands[0].thread, std::this_thread::get_id()) << "a job too small to share runs on the caller";
        }
        for (const Band& b : bands) {
            // Checking starts is enough: rows are covered exactly once, so a band's end is either
            // the next band's start or the job's last row.
            EXPECT_EQ(b.first % c.alignment, 0u);
            EXPECT_LT(b.first, b.end);
            // Only the band that ends the job may be shorter than minBand, as it takes what
            // remains.
            if (b.end != c.rows) {
                EXPECT_GE(b.end - b.first, c.minBand);
            }
        }
    }
}

TEST(RowPool, ALargeJobIsSharedWithHelpersAndDoneWhenTheCallReturns)
{
    if (RowPoolCores() < 2)
        GTEST_SKIP() << "one core: nothing to share";
    std::vector<std::atomic<int>> visits(4096);
    // 4096 rows in bands of at least 16 make at most 256 bands; the 2 ms spent in each gives
    // helpers time to join before the caller has done them all.
    const std::vector<Band> bands = RunJob(4096, 16, 1, visits, std::chrono::milliseconds(2));
    std::set<std::thread::id> threads;
    for (const Band& b : bands)
        threads.insert(b.thread);
    EXPECT_GT(threads.size(), 1u) << "helpers took some of the bands";
    EXPECT_TRUE(threads.count(std::this_thread::get_id())) << "the caller works on its own job";
    for (auto& v : visits)
        ASSERT_EQ(v.load(), 1);
}

TEST(RowPool, ConcurrentCallersNeverBringMoreThreadsThanCores)
{
    const uint32_t cores = RowPoolCores();
    for (const uint32_t callers : {2u, cores, 3 * cores}) {
        SCOPED_TRACE(testing::Message() << callers << " callers, " << cores << " cores");
        // Shared by all callers of one round: `inside` is the number of callbacks running now,
        // `peak` the highest value it reached.
        std::atomic<int> inside{0}, peak{0};
        std::atomic<bool> wrong{false};
        std::vector<std::thread> threads;
        for (uint32_t k = 0; k < callers; ++k)
            threads.emplace_back([&] {
                for (int job = 0; job < 5; ++job) {
                    std::vector<std::atomic<int>> visits(512);
                    ShareRows(512, 4, 1, [&](uint32_t first, uint32_t end) {
                        const int now = inside.fetch_add(1) + 1;
                        int seen = peak.load();
                        // Atomic maximum: a failed exchange reloads `seen`, and the loop ends once
                        // `peak` is at least `now`, so a smaller count never overwrites a larger
                        // one.
                        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                        }
                        for (uint32_t y = first; y < end; ++y)
                            visits[y].fetch_add(1);
                        std::this_thread::sleep_for(std::chrono::microseconds(300));
                        inside.fetch_sub(1);
                    });
                    for (auto& v : visits)
                        if (v.load() != 1)
                            wrong = true;
                }
            });
        for (std::thread& t : threads)
            t.join();
        EXPECT_FALSE(wrong) << "each caller's rows once each, none of another caller's";
        // With 4 cores the limits for 2, 4 and 12 callers are 4, 4 and 12, because each caller
        // works on its own job.
        EXPECT_LE(uint32_t(peak.load()), std::max(cores, callers));
        EXPECT_GE(peak.load(), 2);
    }
}

} // namespace

namespace {

// A child forked while every core of the pool is busy with the parent's jobs has none of the
// parent's helpers: its own jobs must not wait for them.
TEST(RowPool, AForkedChildsJobsDoNotWaitForItsParentsHelpers)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread checker stops a forked child that starts threads, as the child's pool does";
#endif
    const uint32_t cores = RowPoolCores();
    if (cores < 2)
        GTEST_SKIP() << "one core: the pool has no helpers";
    std::atomic<bool> busy{true};
    std::atomic<uint32_t> bandsRunning{0};
    std::vector<std::thread> callers;
    for (uint32_t c = 0; c < cores; ++c)
        callers.emplace_back([&] {
            while (busy)
                ShareRows(cores * 8, 1, 1, [&](uint32_t, uint32_t) {
                    ++bandsRunning;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    --bandsRunning;
                });
        });
    // Forking waits until at least as many bands as cores are running at once.
    while (bandsRunning < cores)
        std::this_thread::yield();
    for (int round = 0; round < 5; ++round) {
        // fork copies only the calling thread, so the child inherits the pool's memory but none of
        // its helper threads.
        const pid_t child = fork();
        if (child == 0) {
            std::atomic<uint32_t> rows{0};
            ShareRows(4096, 16, 1, [&](uint32_t first, uint32_t end) { rows += end - first; });
            // _exit skips exit handlers and static destructors inherited from the parent; the exit
            // code carries the row total's verdict back.
            _exit(rows == 4096 ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        EXPECT_TRUE(zkr::test::WaitForChild(child, std::chrono::seconds(10), &status))
            << "round " << round << ": the child's job did not end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ": status " << status;
    }
    // Must precede the joins, as each caller keeps starting jobs until it sees the flag cleared.
    busy = false;
    for (std::thread& t : callers)
        t.join();
}

} // namespace
