// Events, the replaceable clock, folders and module loading, the debug sink and the timer.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "nice_capability.h"
#include "zkr/os/clock.h"
#include "zkr/os/debug_sink.h"
#include "zkr/os/event.h"
#include "zkr/os/module.h"
#include "zkr/os/thread_priority.h"
#include "zkr/os/timer.h"

using namespace zkr::os;

TEST(Event, AutoResetWakesOneWaiterAndClears)
{
    Event e(Event::Mode::Auto);
    // A timeout of 0 only polls: an event that was never set answers false without blocking.
    EXPECT_FALSE(e.Wait(0));
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.Wait(0)); // taken by the first wait
}

TEST(Event, ManualResetStaysSetForAllWaiters)
{
    Event e(Event::Mode::Manual);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] { if (e.Wait(5000)) ++woken; });
    // Some threads may not have reached their wait yet. They still get through because the event
    // stays set, so the count is 4 however the threads are scheduled.
    e.Set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken, 4);
    EXPECT_TRUE(e.IsSet());
    e.Reset();
    EXPECT_FALSE(e.Wait(1));
}

TEST(Event, WaitTimesOut)
{
    Event e;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(e.Wait(30));
    // The bound is 5 ms below the timeout asked for, which leaves room for rounding between
    // clocks.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(25));
}

TEST(Clock, ManualClockAdvancesOnSleepWithoutWaiting)
{
    ManualClock manual;
    // Declared after the clock it refers to, so it is destroyed first.
    ScopedClock guard(manual);
    const auto t0 = std::chrono::steady_clock::now();
    const uint64_t before = NowMs();
    SleepMs(10000);
    EXPECT_EQ(NowMs() - before, 10000u);
    // The real clock proves that the 10 s passed only on the manual one.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

TEST(Folders, FolderOfKeepsTrailingSlash)
{
    struct Case { const char* path; const char* folder; };
    // The result runs up to and including the last slash, and a path without one comes back whole:
    // "x" gives "x", not an empty folder.
    for (const Case& c : {Case{"/a/b/x", "/a/b/"}, Case{"x", "x"}, Case{"", ""}, Case{"/x", "/"}, Case{"/a/b/", "/a/b/"}})
        EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
}

TEST(Folders, ExecutableAndLibraryFolders)
{
    const std::string exe = ExecutableFolder();
    ASSERT_FALSE(exe.empty());
    // Absolute and ending in a slash, so that a file name can be appended directly, as the module
    // test does.
    EXPECT_EQ(exe.front(), '/');
    EXPECT_EQ(exe.back(), '/');
    // This program and libzkr_os.so are built into one folder.
    EXPECT_EQ(FolderOfAddress(reinterpret_cast<const void*>(&DebugOutput)), exe);
}

// An installed library finds its companions in a folder below it; a build tree has none there.
TEST(Folders, SubfolderIfPresent)
{
    namespace fs = std::filesystem;
    const char* work = std::getenv("ZKR_TEST_WORK");
    // An unset and an empty variable both lead to the fixed folder.
    const fs::path root = fs::path(work && *work ? work : "/tmp/zkr_test_os") / "subfolder";
    fs::remove_all(root);
    fs::create_directories(root / "installed" / "kx-sdk");
    fs::create_directories(root / "build");
    fs::create_directories(root / "file");
    // A regular file with the wanted name must not count as the subfolder.
    std::ofstream(root / "file" / "kx-sdk") << "not a folder";
    fs::create_directories(root / "linked" / "real");
    // The link target is relative to the folder that holds the link, so it leads to linked/real.
    fs::create_directory_symlink("real", root / "linked" / "kx-sdk");
    const std::string r = root.string() + "/";
    struct Case { std::string folder; std::string expected; };
    // When the subfolder is found, the result has its name and a slash added; otherwise the input
    // comes back unchanged. That includes "installed" without its trailing slash, although the
    // subfolder exists there.
    for (const Case& c : {Case{r + "installed/", r + "installed/kx-sdk/"}, Case{r + "build/", r + "build/"},
                          Case{r + "file/", r + "file/"}, Case{r + "linked/", r + "linked/kx-sdk/"},
                          Case{r + "installed", r + "installed"}, Case{"", ""}})
        EXPECT_EQ(SubfolderIfPresent(c.folder, "kx-sdk"), c.expected) << c.folder;
    EXPECT_EQ(SubfolderIfPresent(r + "installed/", ""), r + "installed/");
    fs::remove_all(root);
}

TEST(ModuleLoad, RefusesRelativePathsAndReportsMissingFiles)
{
    Module m;
    // This library does exist beside the program and loads further down by its full path, so the
    // refusal here is due to the relative name.
    EXPECT_FALSE(m.Load("libzkr_os.so"));
    EXPECT_FALSE(m.IsLoaded());
    EXPECT_FALSE(m.Load(ExecutableFolder() + "no_such_library.so"));
    EXPECT_FALSE(m.Error().empty());
    ASSERT_TRUE(m.Load(ExecutableFolder() + "libzkr_os.so"));
    // The C++ symbol name of zkr::os::DebugOutput(const char*). Renaming the function, moving it
    // to another namespace or changing its parameter changes this string.
    EXPECT_NE(m.Symbol("_ZN3zkr2os11DebugOutputEPKc"), nullptr);
    EXPECT_EQ(m.Symbol("no_such_symbol"), nullptr);
}

TEST(DebugSink, CaptureReceivesTextsInOrder)
{
    std::vector<std::string> seen;
    SetDebugSink([&](const char* t) { seen.emplace_back(t); });
    DebugOutput("one");
    // A null text must not reach the sink, which would build a string from it.
    DebugOutput(nullptr);
    DebugOutput("two");
    // The sink holds a reference to the local vector, so it is removed before the vector goes
    // away.
    SetDebugSink({});
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
}

TEST(PeriodicTimer, TicksAndStopWaitsForARunningTick)
{
    PeriodicTimer timer;
    std::atomic<int> ticks{0};
    std::atomic<bool> inTick{false};
    // A tick lasts 20 ms against a period of 5 ms, so for most of the time a tick is running when
    // a stop could arrive.
    ASSERT_TRUE(timer.Start(5, [&] {
        inTick = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++ticks;
        inTick = false;
    }));
    // A timer that is already running refuses a second start and keeps its first callback.
    EXPECT_FALSE(timer.Start(5, [] {}));
    while (ticks.load() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    timer.Stop();
    // The flag is false only between ticks, so this would fail if Stop returned in the middle of
    // one.
    EXPECT_FALSE(inTick.load());
    const int after = ticks.load();
    // Eight periods long, enough for a timer that was still alive to tick again.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(ticks.load(), after);
    EXPECT_FALSE(timer.Running());
}

namespace {

// The defaults are values that no thread can have, as nice ends at 19, so a failed query does not
// look like a normal thread.
struct Scheduling {
    int policy = -1;
    int priority = -1;
    int nice = 99;
};

Scheduling ThisThreadScheduling()
{
    Scheduling s;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &s.policy, &param);
    s.priority = param.sched_priority;
    errno = 0;
    // On Linux the nice value belongs to the thread, so the thread id is passed here and not the
    // process id.
    s.nice = getpriority(PRIO_PROCESS, id_t(gettid()));
    return s;
}

// Sets a soft resource limit for the scope (the limits are the process's).
class SoftLimit {
public:
    SoftLimit(int resource, rlim_t value) : m_resource(resource)
    {
        getrlimit(resource, &m_saved);
        rlimit changed = m_saved;
        // Never asks for more than the hard limit, which stays as it is. With a hard limit of 0
        // and a value of 25, the soft limit becomes 0 and Set() returns false, which tells the
        // test to skip the case.
        changed.rlim_cur = std::min(value, m_saved.rlim_max);
        m_set = setrlimit(resource, &changed) == 0 && changed.rlim_cur == value;
    }
    // Puts back the limits read in the constructor, so the next case starts from the same state.
    ~SoftLimit() { setrlimit(m_resource, &m_saved); }
    bool Set() const { return m_set; }

private:
    int m_resource;
    rlimit m_saved{};
    bool m_set = false;
};

} // namespace

// "Highest" keeps the normal class with the best nice value the process may give; "time-critical"
// takes a low real-time priority where the process may, else the same as "highest". Where it may
// do neither, the thread is left exactly as it was.
TEST(ThreadPriority, LevelsMapOntoWhatTheProcessMayGive)
{
    struct Case {
        const char* what;
        ThreadPriority level;
        bool capability;   // CAP_SYS_NICE kept
        // A limit of n allows nice values down to 20 - n: 25 allows -5 and 30 allows -10. 15
        // allows only 5, which is worse than the current 0, so nothing is raised.
        rlim_t niceLimit;  // RLIMIT_NICE
        rlim_t rtLimit;    // RLIMIT_RTPRIO
        bool raised;
        int policy;
        int priority;      // real-time priority
        // For SCHED_RR cases the nice value is also expected to stay 0, since only policy and
        // priority change.
        int nice;          // 0: as before
    };
    const Case cases[] = {
        {"highest, privileged", ThreadPriority::Highest, true, 0, 0, true, SCHED_OTHER, 0, -20},
        {"highest, RLIMIT_NICE 25", ThreadPriority::Highest, false, 25, 0, true, SCHED_OTHER, 0, -5},
        {"highest, RLIMIT_NICE 15 (above its nice)", ThreadPriority::Highest, false, 15, 0, false, SCHED_OTHER, 0, 0},
        {"highest, unprivileged", ThreadPriority::Highest, false, 0, 0, false, SCHED_OTHER, 0, 0},
        {"time-critical, privileged", ThreadPriority::TimeCritical, true, 0, 0, true, SCHED_RR, 1, 0},
        {"time-critical, RLIMIT_RTPRIO 1", ThreadPriority::TimeCritical, false, 0, 1, true, SCHED_RR, 1, 0},
        {"time-critical, RLIMIT_NICE only", ThreadPriority::TimeCritical, false, 30, 0, true, SCHED_OTHER, 0, -10},
        {"time-critical, unprivileged", ThreadPriority::TimeCritical, false, 0, 0, false, SCHED_OTHER, 0, 0},
    };
    const bool privileged = zkr::test::HasNiceCapability();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both limits apply to the whole process. They last for one pass of the loop, and the
        // thread is joined within it, so it runs under them from start to end.
        SoftLimit nice(RLIMIT_NICE, c.niceLimit), rt(RLIMIT_RTPRIO, c.rtLimit);
        if ((c.capability && !privileged) || !nice.Set() || !rt.Set()) {
            // No CAP_SYS_NICE to keep, or hard limits below what the case needs.
            std::printf("not run here: %s\n", c.what);
            continue;
        }
        // Each case gets a thread of its own, because Linux keeps capabilities, policy and nice
        // value per thread; dropping or raising them here leaves the test's main thread alone.
        std::thread([&] {
            if (!c.capability && privileged) {
                ASSERT_TRUE(zkr::test::DropNiceCapability());
            }
            const Scheduling before = ThisThreadScheduling();
            // The table is written for a normal thread with nice 0. Started from anything else,
            // its expected values would not hold.
            ASSERT_EQ(before.policy, SCHED_OTHER);
            ASSERT_EQ(before.nice, 0);
            EXPECT_EQ(RaiseCurrentThreadPriority(c.level), c.raised);
            const Scheduling after = ThisThreadScheduling();
            EXPECT_EQ(after.policy, c.policy);
            EXPECT_EQ(after.priority, c.priority);
            EXPECT_EQ(after.nice, c.nice);
        }).join();
    }
}

// A processor the process cannot use is refused, one it can is where the thread then runs.
TEST(ThreadPriority, BoundToAnAvailableProcessor)
{
    // Runs in a thread of its own, so the changed affinity ends with it.
    std::thread([] {
        // One past the highest number a cpu_set_t can hold.
        EXPECT_FALSE(zkr::os::BindCurrentThreadToProcessor(CPU_SETSIZE));
        cpu_set_t allowed;
        ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed), 0);
        // Ends up as the highest processor the thread may use: 6 for a set of 2, 4 and 6.
        unsigned last = 0;
        for (unsigned cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed))
                last = cpu;
        // A processor the thread was kept off is not taken back: the affinity stays as it was.
        if (CPU_COUNT(&allowed) >= 2) {
            // Takes the last processor out of the thread's set directly; with at least two to
            // begin with, one remains and the call is valid.
            cpu_set_t kept = allowed;
            CPU_CLR(last, &kept);
            ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof kept, &kept), 0);
            EXPECT_FALSE(zkr::os::BindCurrentThreadToProcessor(last));
            cpu_set_t now;
            ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof now, &now), 0);
            EXPECT_TRUE(CPU_EQUAL(&now, &kept));
            // The full set has to be back before the bind below, which would otherwise be refused
            // in the same way.
            ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed), 0);
        }
        ASSERT_TRUE(zkr::os::BindCurrentThreadToProcessor(last));
        // Once the set holds a single processor, the thread can run nowhere else, so the answer is
        // stable.
        EXPECT_EQ(unsigned(sched_getcpu()), last);
    }).join();
}

// A processor taken out of a thread's set is one it no longer runs on; a thread left with no
// processor, or one it may not use anyway, keeps its affinity.
TEST(ThreadPriority, KeptOffOneProcessorOnlyWhileOthersRemain)
{
    std::thread([] {
        cpu_set_t allowed;
        ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed), 0);
        std::vector<unsigned> cpus;
        for (unsigned cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed))
                cpus.push_back(cpu);
        // Cleared first, so that a failed query yields an empty set, which none of the comparisons
        // below accepts.
        const auto affinity = [] {
            cpu_set_t now;
            CPU_ZERO(&now);
            pthread_getaffinity_np(pthread_self(), sizeof now, &now);
            return now;
        };
        EXPECT_FALSE(zkr::os::KeepCurrentThreadOffProcessor(CPU_SETSIZE));
        if (cpus.size() >= 2) {
            ASSERT_TRUE(zkr::os::KeepCurrentThreadOffProcessor(cpus[0]));
            cpu_set_t expected = allowed;
            // From processors 0 to 3, taking out the first leaves 1 to 3; the rest of the set must
            // be untouched.
            CPU_CLR(cpus[0], &expected);
            cpu_set_t now = affinity();
            EXPECT_TRUE(CPU_EQUAL(&now, &expected));
            EXPECT_FALSE(zkr::os::KeepCurrentThreadOffProcessor(cpus[0])) << "not among its processors any more";
            // Brings back the full set, so that the last part does not depend on whether this
            // block ran.
            ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed), 0);
        }
        // Leaves the thread exactly one processor, so that taking it away would leave none.
        ASSERT_TRUE(zkr::os::BindCurrentThreadToProcessor(cpus.back()));
        EXPECT_FALSE(zkr::os::KeepCurrentThreadOffProcessor(cpus.back())) << "its only processor";
        cpu_set_t now = affinity();
        // A count of 1 together with the membership test below shows that the refused call changed
        // nothing.
        EXPECT_EQ(CPU_COUNT(&now), 1);
        EXPECT_TRUE(CPU_ISSET(cpus.back(), &now));
    }).join();
}
