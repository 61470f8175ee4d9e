// The busy word across processes: mutual exclusion, and takeover from a holder that died.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "core/BusyWord.h"

namespace {

// Races real processes for the busy word of one table. The table lies in a shared anonymous
// mapping, which fork leaves common to parent and children and which starts zeroed, so the word
// begins free. One test has two children count under the lock; the other plants an ended process
// as holder. Children report only through their exit status.
ZKRSHARE* SharedAnonymousTable()
{
    void* p = mmap(nullptr, sizeof(ZKRSHARE), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<ZKRSHARE*>(p);
}

// Gives -1 for a child that a signal ended, so a crash can't pass for exit code 0 or 2.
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
        // Leaves without returning into the test body, which the child would otherwise go on
        // running as a second copy of the parent.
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
    // Two workers add 2000 each; an update lost between the read and the write would leave less
    // than 4000.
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
    // Reaping comes first: until then the ended child still occupies its pid as a zombie.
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

} // namespace
