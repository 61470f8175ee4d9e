// What crosses processes: the table, the busy word, opened entries; with real child processes.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fork_checks.h"
#include "TableFixture.h"
#include "wait_until.h"

namespace {

// A forked child of a threaded test that ends normally: what the parent's other threads held
// looks lost to the leak checker, as those threads are not in the child. Its end is checked for
// memory errors, not for leaks.
bool g_forkedChild = false;

} // namespace

extern "C" int __lsan_is_turned_off() { return g_forkedChild ? 1 : 0; }

namespace {

using Clock = std::chrono::steady_clock;

class ProcessTest : public TableTest {
protected:
    // A pipe the parent writes one byte to when children may go on.
    struct Gate {
        int fds[2] = {-1, -1};
        Gate() { EXPECT_EQ(pipe(fds), 0); }
        ~Gate()
        {
            close(fds[0]);
            close(fds[1]);
        }
        void Open(int children)
        {
            for (int i = 0; i < children; ++i)
                EXPECT_EQ(write(fds[1], "x", 1), 1);
        }
        void Wait()
        {
            char c;
            EXPECT_EQ(read(fds[0], &c, 1), 1);
        }
    };
};

TEST_F(ProcessTest, ConcurrentScansInTwoProcessesListEachCameraOnce)
{
    for (int32_t s = 1; s <= 6; ++s)
        Drn(s);
    Gate gate;
    auto scanner = [&gate] {
        gate.Wait();
        for (int i = 0; i < 30; ++i) {
            uint8_t n = 0;
            if (KX_DeviceScan(&n, FAMILY_ANY) != RESULT_OK)
                return 1;
        }
        return 0;
    };
    const pid_t a = StartChild(scanner), b = StartChild(scanner);
    gate.Open(2);
    EXPECT_EQ(WaitChild(a), 0);
    EXPECT_EQ(WaitChild(b), 0);
    EXPECT_EQ(Table().m_iTotalDevNumber, 6);
    EXPECT_EQ(Table().m_iDRNDevNumber, 6);
    std::set<std::string> serials;
    for (int l = 0; l < 6; ++l)
        serials.insert(Table().m_DRNList[l].SerialNumber);
    EXPECT_EQ(serials.size(), 6u);
}

TEST_F(ProcessTest, TwoProcessesOpeningTheSameDeviceAtOnceGetOneHandle)
{
    Drn(4711);
    Scan();
    fake::Get().loadMode = fake::LoadMode::Delay; // a slow connection widens the race
    fake::Get().loadDelayMs = 50;
    Gate go, tried, finish;
    auto opener = [&] {
        go.Wait();
        DEVICE_HANDLE h = nullptr;
        const RESULT_CODE r = OpenBySerial("4711", h);
        tried.Open(1);
        finish.Wait(); // hold the device until both have tried
        if (r == RESULT_OK)
            return KX_DeviceClose(&h) == RESULT_OK ? 0 : 2;
        return r == RESULT_ALREADY_OPENED ? 5 : 3;
    };
    const pid_t a = StartChild(opener), b = StartChild(opener);
    go.Open(2);
    tried.Wait();
    tried.Wait();
    EXPECT_EQ(Table().m_DevList[0].Opened, 1u);
    finish.Open(2);
    const int ra = WaitChild(a), rb = WaitChild(b);
    EXPECT_EQ(std::multiset<int>({ra, rb}), std::multiset<int>({0, 5}));
    EXPECT_EQ(Table().m_DevList[0].Opened, 0u);
}

TEST_F(ProcessTest, ADeviceOpenInAnotherProcessIsAlreadyOpenedHere)
{
    Drn(4711);
    Scan();
    Gate opened, finish;
    const pid_t child = StartChild([&] {
        DEVICE_HANDLE h = nullptr;
        if (OpenBySerial("4711", h) != RESULT_OK)
            return 1;
        if (write(opened.fds[1], "x", 1) != 1)
            return 2;
        finish.Wait();
        return KX_DeviceClose(&h) == RESULT_OK ? 0 : 3;
    });
    opened.Wait();
    DEVICE_HANDLE h = nullptr;
    EXPECT_EQ(OpenBySerial("4711", h), RESULT_ALREADY_OPENED);
    DeviceInfo info{};
    ASSERT_EQ(KX_DeviceGetInfo("4711", &info, DEVICE_SN, FAMILY_DRN), RESULT_OK);
    EXPECT_EQ(info.Opened, 1u);
    finish.Open(1);
    EXPECT_EQ(WaitChild(child), 0);
    ASSERT_EQ(OpenBySerial("4711", h), RESULT_OK);
    EXPECT_EQ(KX_DeviceClose(&h), RESULT_OK);
}

TEST_F(ProcessTest, AHolderKilledInsideTheOpenDoesNotBlockTheNext)
{
    Drn(4711);
    Scan();
    fake::Get().loadMode = fake::LoadMode::Block;
    const pid_t child = StartChild([] {
        DEVICE_HANDLE h = nullptr;
        OpenBySerial("4711", h);
        return 0;
    });
    ASSERT_TRUE(zkr::test::WaitUntil([&] { return Table().m_nBusy == 1 && Table().reserved1 == uint32_t(child); }));
    kill(child, SIGKILL);
    EXPECT_EQ(WaitChild(child), -1);

    fake::Get().loadMode = fake::LoadMode::Normal;
    const auto start = Clock::now();
    DEVICE_HANDLE h = nullptr;
    ASSERT_EQ(OpenBySerial("4711", h), RESULT_OK);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(KX_DeviceClose(&h), RESULT_OK);
}

// A holder stopped inside its open keeps the busy word alive: every process waiting for it answers
// RESULT_TIMEOUT within seconds, none hangs, and the next caller gets on once the holder goes.
TEST_F(ProcessTest, AStoppedHolderLeavesWaitersATimeOutNotAHang)
{
    Drn(4711);
    Drn(4712);
    Scan();
    fake::Get().loadMode = fake::LoadMode::Block;
    const pid_t holder = StartChild([] {
        DEVICE_HANDLE h = nullptr;
        OpenBySerial("4711", h);
        return 0;
    });
    ASSERT_TRUE(zkr::test::WaitUntil([&] { return Table().m_nBusy == 1 && Table().reserved1 == uint32_t(holder); }));
    ASSERT_EQ(kill(holder, SIGSTOP), 0);

    fake::Get().loadMode = fake::LoadMode::Normal;
    const auto start = Clock::now();
    std::vector<pid_t> waiters;
    for (int i = 0; i < 6; ++i)
        waiters.push_back(StartChild([i] {
            uint8_t n = 0xEE;
            DEVICE_HANDLE h = nullptr;
            const RESULT_CODE r = i % 2 == 0 ? KX_DeviceScan(&n, FAMILY_ANY) : OpenBySerial("4712", h);
            if (r != RESULT_TIMEOUT)
                return 1;
            return i % 2 == 0 && n != 0xEE ? 2 : 0; // the count is left as it was
        }));
    for (const pid_t w : waiters)
        EXPECT_EQ(WaitChild(w, 30000), 0);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::seconds(5));
    EXPECT_LT(waited, std::chrono::seconds(20));
    EXPECT_EQ(Table().m_nBusy, 1u);
    EXPECT_EQ(Table().m_DevList[1].Opened, 0u);

    kill(holder, SIGKILL);
    EXPECT_EQ(WaitChild(holder), -1);
    DEVICE_HANDLE h = nullptr;
    ASSERT_EQ(OpenBySerial("4712", h), RESULT_OK);
    EXPECT_EQ(KX_DeviceClose(&h), RESULT_OK);
}

TEST_F(ProcessTest, ADeviceWhoseOpenerWasKilledCanBeOpenedAgain)
{
    Drn(4711);
    Scan();
    Gate opened;
    const pid_t child = StartChild([&] {
        DEVICE_HANDLE h = nullptr;
        if (OpenBySerial("4711", h) != RESULT_OK)
            return 1;
        if (write(opened.fds[1], "x", 1) != 1)
            return 2;
        pause();
        return 0;
    });
    opened.Wait();
    DEVICE_HANDLE h = nullptr;
    EXPECT_EQ(OpenBySerial("4711", h), RESULT_ALREADY_OPENED);
    kill(child, SIGKILL);
    EXPECT_EQ(WaitChild(child), -1);
    ASSERT_EQ(OpenBySerial("4711", h), RESULT_OK);
    EXPECT_EQ(KX_DeviceClose(&h), RESULT_OK);
}

// Each open holds the busy word for its camera's connection; many processes opening at once take
// turns far longer in all than the bound, and every one of them gets its camera.
TEST_F(ProcessTest, ManyProcessesOpeningCamerasAtOnceAllSucceed)
{
    constexpr int kProcesses = 8;
    for (int32_t s = 0; s < kProcesses; ++s)
        Drn(5000 + s);
    Scan();
    Gate go;
    std::vector<pid_t> openers;
    for (int k = 0; k < kProcesses; ++k)
        openers.push_back(StartChild([&go, k] {
            setenv("ZKR_BUSY_WAIT_MS", "1000", 1); // the bound, scaled down
            fake::Get().loadMode = fake::LoadMode::Delay;
            fake::Get().loadDelayMs = 300;
            go.Wait();
            DEVICE_HANDLE h = nullptr;
            const RESULT_CODE r = OpenBySerial(std::to_string(5000 + k).c_str(), h);
            if (r != RESULT_OK)
                return int(r & 0xFF);
            return KX_DeviceClose(&h) == RESULT_OK ? 0 : 1;
        }));
    const auto start = Clock::now();
    go.Open(kProcesses);
    for (const pid_t p : openers)
        EXPECT_EQ(WaitChild(p, 60000), 0);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kProcesses * 300)); // they took turns
    for (int k = 0; k < kProcesses; ++k)
        EXPECT_EQ(Table().m_DevList[k].Opened, 0u);
}

// A close that gives up on a stopped holder leaves the device as it was: the handle works, the
// capture was not stopped, the table still has it open, and a later close closes it.
TEST_F(ProcessTest, ACloseThatGivesUpLeavesTheDeviceUsableAndClosable)
{
    Drn(4711);
    Drn(4712);
    Scan();
    DEVICE_HANDLE h = nullptr;
    ASSERT_EQ(OpenBySerial("4711", h), RESULT_OK);
    ASSERT_EQ(KX_CaptureStart(h), RESULT_OK);
    const pid_t holder = StartChild([] {
        fake::Get().loadMode = fake::LoadMode::Delay;
        fake::Get().loadDelayMs = 1500; // stopped inside its open, then let go on
        DEVICE_HANDLE other = nullptr;
        if (OpenBySerial("4712", other) != RESULT_OK)
            return 1;
        return KX_DeviceClose(&other) == RESULT_OK ? 0 : 2;
    });
    ASSERT_TRUE(zkr::test::WaitUntil([&] { return Table().m_nBusy == 1 && Table().reserved1 == uint32_t(holder); }));
    ASSERT_EQ(kill(holder, SIGSTOP), 0);

    setenv("ZKR_BUSY_WAIT_MS", "300", 1);
    const size_t stopsBefore = fake::Get().CallsOf(2).size();
    DEVICE_HANDLE copy = h;
    EXPECT_EQ(KX_DeviceClose(&copy), RESULT_TIMEOUT);
    unsetenv("ZKR_BUSY_WAIT_MS");
    EXPECT_EQ(copy, h); // the caller's handle is left as it was
    EXPECT_EQ(fake::Get().CallsOf(2).size(), stopsBefore) << "the capture was stopped";
    EXPECT_EQ(Table().m_DevList[0].Opened, 1u);
    EXPECT_EQ(Table().m_DevList[0].reserved, uint64_t(getpid()));
    DeviceInfo info{};
    ASSERT_EQ(KX_DeviceGetInfo("4711", &info, DEVICE_SN, FAMILY_ANY), RESULT_OK);
    EXPECT_EQ(info.Opened, 1u);
    const size_t startsBefore = fake::Get().CallsOf(1).size();
    EXPECT_EQ(KX_CaptureStart(h), RESULT_OK); // the handle reaches the device again
    EXPECT_EQ(fake::Get().CallsOf(1).size(), startsBefore + 1);

    ASSERT_EQ(kill(holder, SIGCONT), 0);
    EXPECT_EQ(WaitChild(holder, 20000), 0);
    EXPECT_EQ(OpenBySerial("4711", copy), RESULT_ALREADY_OPENED);
    EXPECT_EQ(KX_DeviceClose(&h), RESULT_OK);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(Table().m_DevList[0].Opened, 0u);
    EXPECT_EQ(fake::Get().liveDevices.load(), 0);
}

// Threads of the parent are inside exports (logging, reading the table) when it forks; the child
// ends through exit, running the library's teardown, and does not wait for threads it lacks.
TEST_F(ProcessTest, AForkedChildEndsNormallyWhileItsParentCallsIn)
{
    ZKR_SKIP_FORK_BESIDE_RUNNING_THREADS();
    Drn(4711);
    Scan();
    // With the log file on, the callers' lines wait for the lock the fork holds, inside the library.
    DEVICE_HANDLE h = nullptr;
    ASSERT_EQ(OpenBySerial("4711", h), RESULT_OK);
    PARAM_ITEM logFile{0, 0x0001, ""};
    int32_t on = 1;
    ASSERT_EQ(KX_ParamSetValue(h, &logFile, &on, VALUE_INT), RESULT_OK);
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            DeviceInfo info{};
            while (!stop)
                KX_DeviceGetInfo("4711", &info, DEVICE_SN, FAMILY_ANY);
        });
    std::vector<pid_t> children;
    for (int c = 0; c < 6; ++c) {
        const pid_t pid = fork();
        if (pid == 0) {
            g_forkedChild = true;
            alarm(20); // a child that hangs is killed, and the test fails
            DeviceInfo info{};
            std::exit(KX_DeviceGetInfo("4711", &info, DEVICE_SN, FAMILY_ANY) == RESULT_OK ? 0 : 1);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    for (const pid_t pid : children)
        EXPECT_EQ(WaitChild(pid, 30000), 0);
    stop = true;
    for (auto& caller : callers)
        caller.join();
    on = 0;
    EXPECT_EQ(KX_ParamSetValue(h, &logFile, &on, VALUE_INT), RESULT_OK);
    EXPECT_EQ(KX_DeviceClose(&h), RESULT_OK);
}

} // namespace
