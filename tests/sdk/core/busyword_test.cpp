// The busy word across processes: mutual exclusion, takeover from a holder that died, and a
// bounded wait for one that lives but does not let go.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/BusyWord.h"

namespace {

ZKRSHARE* SharedAnonymousTable()
{
    void* p = mmap(nullptr, sizeof(ZKRSHARE), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<ZKRSHARE*>(p);
}

int Wait(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(BusyWord, ProcessesTakeItOneAtATime)
{
    ZKRSHARE* table = SharedAnonymousTable();
    ASSERT_NE(table, nullptr);
    volatile uint32_t* counter = &table->m_DevList[0].ListIndex;
    auto worker = [&] {
        for (int i = 0; i < 2000; ++i) {
            BusyWordLock lock(*table);
            if (table->reserved1 != uint32_t(getpid()))
                _exit(2);
            const uint32_t v = *counter;
            if ((i & 63) == 0)
                usleep(10); // widen the window a broken lock would show
            *counter = v + 1;
        }
        _exit(0);
    };
    const pid_t a = fork();
    if (a == 0)
        worker();
    const pid_t b = fork();
    if (b == 0)
        worker();
    EXPECT_EQ(Wait(a), 0);
    EXPECT_EQ(Wait(b), 0);
    EXPECT_EQ(*counter, 4000u);
    EXPECT_EQ(table->m_nBusy, 0u);
    EXPECT_EQ(table->reserved1, 0u);
    munmap(table, sizeof(ZKRSHARE));
}

TEST(BusyWord, AWaiterTakesItOverFromADeadHolder)
{
    ZKRSHARE* table = SharedAnonymousTable();
    ASSERT_NE(table, nullptr);
    const pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    ASSERT_EQ(Wait(dead), 0);
    table->m_nBusy = 1;
    table->reserved1 = uint32_t(dead);
    const auto start = std::chrono::steady_clock::now();
    {
        BusyWordLock lock(*table);
        EXPECT_EQ(table->reserved1, uint32_t(getpid()));
        EXPECT_EQ(table->m_nBusy, 1u);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(table->m_nBusy, 0u);
    munmap(table, sizeof(ZKRSHARE));
}

std::vector<std::string> g_logged;
void Capture(uint32_t level, const char* text) { g_logged.push_back(std::to_string(level) + " " + text); }

TEST(BusyWord, AStoppedHolderIsWaitedForInBoundedTime)
{
    ZKRSHARE* table = SharedAnonymousTable();
    ASSERT_NE(table, nullptr);
    int taken[2];
    ASSERT_EQ(pipe(taken), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        BusyWordLock lock(*table);
        if (write(taken[1], "x", 1) != 1)
            _exit(2);
        raise(SIGSTOP); // alive, and never letting go
        pause();
        _exit(0);
    }
    ASSERT_GT(holder, 0);
    char c;
    ASSERT_EQ(read(taken[0], &c, 1), 1);

    g_logged.clear();
    constexpr uint32_t kWaitMs = 300;
    const auto start = std::chrono::steady_clock::now();
    {
        BusyWordLock waiter(*table, "KX_DeviceScan", Capture, kWaitMs);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(waiter.Held());
        EXPECT_EQ(waiter.Holder(), uint32_t(holder));
        EXPECT_GE(waited, std::chrono::milliseconds(kWaitMs - 1)); // the bound is counted in whole milliseconds
        EXPECT_LT(waited, std::chrono::milliseconds(kWaitMs + 1000));
    }
    // Giving up leaves the holder's word alone.
    EXPECT_EQ(table->m_nBusy, 1u);
    EXPECT_EQ(table->reserved1, uint32_t(holder));
    ASSERT_EQ(g_logged.size(), 1u);
    EXPECT_EQ(g_logged[0].rfind("4 KX_SDK::KX_DeviceScan--", 0), 0u) << g_logged[0];
    EXPECT_NE(g_logged[0].find("process " + std::to_string(holder) + " "), std::string::npos) << g_logged[0];

    // Once the holder is gone the word is taken over at once.
    kill(holder, SIGKILL);
    EXPECT_EQ(Wait(holder), -1);
    {
        BusyWordLock next(*table, "KX_DeviceOpen", Capture, kWaitMs);
        EXPECT_TRUE(next.Held());
        EXPECT_EQ(table->reserved1, uint32_t(getpid()));
    }
    EXPECT_EQ(table->m_nBusy, 0u);
    EXPECT_EQ(g_logged.size(), 1u);
    close(taken[0]);
    close(taken[1]);
    munmap(table, sizeof(ZKRSHARE));
}

// Holders in a row, each keeping the word a while but far less than the bound: the waiter waits
// them all out and takes it. Only the last holder of a chain that keeps it the whole bound makes
// the waiter give up, and the line names that holder. Handing over from one process to the next is
// shown by writing the word as a holder's taking does, so the waiter cannot slip in between.
TEST(BusyWord, TheBoundCountsOneHoldersTenureNotTheWholeWait)
{
    constexpr uint32_t kWaitMs = 600;
    constexpr auto kTenure = std::chrono::milliseconds(250);
    const struct {
        const char* what;
        bool oneProcess; // one process taking it again and again, or four processes in a row
        bool lastStops;  // the last holder keeps it for good
    } cases[] = {
        {"four processes in a row", false, false},
        {"one process taking it four times in a row", true, false},
        {"four processes in a row, the last one stopped", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZKRSHARE* table = SharedAnonymousTable();
        ASSERT_NE(table, nullptr);
        int taken[2];
        ASSERT_EQ(pipe(taken), 0);
        std::vector<pid_t> holders;
        if (c.oneProcess) {
            const pid_t pid = fork();
            if (pid == 0) {
                for (int k = 0; k < 4; ++k) {
                    BusyWordLock lock(*table);
                    if (k == 0 && write(taken[1], "x", 1) != 1)
                        _exit(2);
                    std::this_thread::sleep_for(kTenure);
                }
                _exit(0);
            }
            holders.push_back(pid);
        } else {
            for (int k = 0; k < 4; ++k) {
                const pid_t pid = fork();
                if (pid == 0) {
                    pause();
                    _exit(0);
                }
                holders.push_back(pid);
            }
        }
        std::thread handOver;
        if (c.oneProcess) {
            char x;
            ASSERT_EQ(read(taken[0], &x, 1), 1);
        } else {
            std::atomic_ref<uint32_t>(table->reserved1).store(uint32_t(holders[0]));
            std::atomic_ref<uint32_t>(table->m_nBusy).store(1);
            handOver = std::thread([&] {
                for (size_t k = 1; k < holders.size(); ++k) {
                    std::this_thread::sleep_for(kTenure);
                    std::atomic_ref<uint32_t>(table->reserved2).fetch_add(1);
                    std::atomic_ref<uint32_t>(table->reserved1).store(uint32_t(holders[k]));
                }
                std::this_thread::sleep_for(kTenure);
                if (c.lastStops)
                    return;
                std::atomic_ref<uint32_t>(table->reserved1).store(0);
                std::atomic_ref<uint32_t>(table->m_nBusy).store(0);
            });
        }

        g_logged.clear();
        const auto start = std::chrono::steady_clock::now();
        {
            BusyWordLock waiter(*table, "KX_DeviceOpen", Capture, kWaitMs);
            const auto waited = std::chrono::steady_clock::now() - start;
            EXPECT_EQ(waiter.Held(), !c.lastStops);
            if (c.lastStops) {
                EXPECT_EQ(waiter.Holder(), uint32_t(holders.back()));
                EXPECT_GE(waited, 3 * kTenure + std::chrono::milliseconds(kWaitMs) - std::chrono::milliseconds(50));
                ASSERT_EQ(g_logged.size(), 1u);
                EXPECT_NE(g_logged[0].find("process " + std::to_string(holders.back()) + " "), std::string::npos)
                    << g_logged[0];
            } else {
                // It waited them out (one process taking it again may, rarely, let it slip in).
                if (!c.oneProcess) {
                    EXPECT_GE(waited, 4 * kTenure - std::chrono::milliseconds(50));
                }
                EXPECT_TRUE(g_logged.empty());
            }
        }
        if (handOver.joinable())
            handOver.join();
        for (const pid_t pid : holders) {
            if (!c.oneProcess)
                kill(pid, SIGKILL);
            Wait(pid);
        }
        close(taken[0]);
        close(taken[1]);
        munmap(table, sizeof(ZKRSHARE));
    }
}

} // namespace
