// The logging wrapper and its log manager: switches, cuts, levels, file names and folders,
// rolling, and that nothing queued is lost across stop.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fork_checks.h"
#include "LogFile.h"
#include "LogManager.h"
#include "ZKR_Log4z.h"
#include "child_wait.h"
#include "zkr/os/debug_sink.h"
#include "zkr/os/module.h"

extern char** environ;

namespace fs = std::filesystem;
using zkr::log::LogManager;

namespace {

// A forked child of a threaded test that ends normally: what the parent's other threads held
// looks lost to the leak checker, as those threads are not in the child. Its end is checked for
// memory errors, not for leaks.
bool g_forkedChild = false;

} // namespace

extern "C" int __lsan_is_turned_off() { return g_forkedChild ? 1 : 0; }

namespace {

fs::path WorkFolder(const std::string& name)
{
    const char* work = getenv("ZKR_TEST_WORK");
    fs::path folder = fs::path(work && *work ? work : "/tmp/zkr_test_log") / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::vector<fs::path> LogFiles(const fs::path& folder)
{
    std::vector<fs::path> files;
    if (fs::exists(folder))
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file() && entry.path().extension() == ".log")
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> LogLines(const fs::path& folder)
{
    std::vector<std::string> lines;
    for (const auto& file : LogFiles(folder)) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    return lines;
}

// The text of a line after its "date time LEVEL " head.
std::string TextOf(const std::string& line)
{
    size_t pos = 0;
    for (int i = 0; i < 3 && pos != std::string::npos; ++i)
        pos = line.find(' ', pos == 0 ? 0 : pos + 1);
    return pos == std::string::npos ? std::string() : line.substr(pos + 1);
}

std::string LevelOf(const std::string& line)
{
    const auto first = line.find(' ');
    const auto second = line.find(' ', first + 1);
    return line.substr(second + 1, line.find(' ', second + 1) - second - 1);
}

class DebugCapture {
public:
    DebugCapture()
    {
        zkr::os::SetDebugSink([this](const char* text) {
            std::lock_guard lock(m_mutex);
            m_texts.emplace_back(text);
        });
    }
    ~DebugCapture() { zkr::os::SetDebugSink({}); }
    std::vector<std::string> Texts()
    {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

// A plug-in style logger writing under its own test folder. The constructor started the manager;
// Finish matches that start, so the last one drains and joins.
struct TestLogger {
    TestLogger(const std::string& suffix, const fs::path& folder) : log("ZKR_TEST", suffix.c_str())
    {
        LogManager::Instance().SetPath(log.m_nLoggerId, folder.string());
    }
    void Finish()
    {
        if (!finished)
            ZKR_LogManagerStop();
        finished = true;
    }
    ~TestLogger() { Finish(); }
    CZKR_Log4z log;
    bool finished = false;
};

std::chrono::system_clock::time_point g_fixedTime;
std::chrono::system_clock::time_point FixedClock() { return g_fixedTime; }

std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(mktime(&tm));
}

} // namespace

TEST(Log4z, KeysPathAndModulePath)
{
    const std::string exeFolder = zkr::os::ExecutableFolder();
    ASSERT_FALSE(exeFolder.empty());
    EXPECT_EQ(exeFolder.back(), '/');
    EXPECT_EQ(GetModulePath(), exeFolder);

    CZKR_Log4z sdk;
    EXPECT_STREQ(sdk.m_szKey, "ZKRSDK_");
    EXPECT_EQ(sdk.m_szPath, exeFolder + "Log");
    EXPECT_EQ(sdk.m_bTrace, 1);
    EXPECT_EQ(sdk.m_bLogFile, 1);

    struct Case {
        const char* suffix;
        const char* key;
    } cases[] = {
        {"", "ZKR_USB_"},
        {"ZA000101", "ZKR_USB_ZA000101"},
        {"1234567890123456789", "ZKR_USB_1234567890123456789"},
        // Bytes outside [A-Za-z0-9_-] are escaped as settings file names are, never dropped.
        {"../../etc/pa ss\x01wd", "ZKR_USB_%2E%2E%2F%2E%2E%2Fetc%2Fpa%20ss%01wd"},
        {"a-b_c.d/e\\f", "ZKR_USB_a-b_c%2Ed%2Fe%5Cf"},
        {"A.1", "ZKR_USB_A%2E1"},
        {"A%2E1", "ZKR_USB_A%252E1"},
        // An unterminated 20-byte field: nothing beyond it is read.
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ZKR_USB_ABCDEFGHIJKLMNOPQRST"},
    };
    for (const auto& c : cases) {
        CZKR_Log4z plugin("ZKR_USB", c.suffix);
        EXPECT_STREQ(plugin.m_szKey, c.key) << c.suffix;
        ZKR_LogManagerStop();
    }
    CZKR_Log4z nullSuffix("ZKR_DRN", nullptr);
    EXPECT_STREQ(nullSuffix.m_szKey, "ZKR_DRN_");

    // The same key is the same logger; another key another one.
    CZKR_Log4z again("ZKR_USB", "ZA000101");
    CZKR_Log4z other("ZKR_USB", "ZA000102");
    CZKR_Log4z first("ZKR_USB", "ZA000101");
    EXPECT_EQ(again.m_nLoggerId, first.m_nLoggerId);
    EXPECT_NE(again.m_nLoggerId, other.m_nLoggerId);
    EXPECT_NE(sdk.m_nLoggerId, zkr::log::kMainLoggerId);
    for (int i = 0; i < 5; ++i)
        ZKR_LogManagerStop();
    EXPECT_FALSE(LogManager::Instance().Running());
}

// Serials that only differ in bytes a file name cannot hold keep loggers and files of their own.
TEST(Log4z, SerialsThatDifferInUnsafeBytesNeverShareAFile)
{
    const fs::path folder = WorkFolder("unsafe-serials");
    const char* const serials[] = {"A.1", "A1", "A%2E1", "A/1", "A 1", "A_1"};
    std::vector<std::unique_ptr<TestLogger>> loggers;
    std::set<uint32_t> ids;
    for (const char* serial : serials) {
        loggers.push_back(std::make_unique<TestLogger>(serial, folder));
        ids.insert(loggers.back()->log.m_nLoggerId);
        loggers.back()->log.Log(2, "from %s", serial);
    }
    EXPECT_EQ(ids.size(), std::size(serials));
    for (auto& logger : loggers)
        logger->Finish();

    const std::vector<fs::path> files = LogFiles(folder);
    ASSERT_EQ(files.size(), std::size(serials));
    std::set<std::string> texts;
    for (const fs::path& file : files) {
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        ASSERT_EQ(lines.size(), 1u) << file;
        texts.insert(TextOf(lines[0]));
    }
    EXPECT_EQ(texts.size(), std::size(serials));
}

TEST(Log4z, SwitchesAndLevelsDecideWhereTextsGo)
{
    struct Case {
        uint8_t trace, file;
        uint32_t level;
        bool toSink, toFile;
        const char* levelName;
    } cases[] = {
        {0, 0, 2, false, false, ""},
        {1, 0, 2, true, false, ""},
        {0, 1, 2, false, true, "INFO"},
        {1, 1, 2, true, true, "INFO"},
        {1, 1, 1, true, true, "DEBUG"},
        {0, 1, 3, false, true, "WARN"},
        {0, 1, 4, false, true, "ERROR"},
        {0, 1, 5, false, true, "ALARM"},
        {0, 1, 6, false, true, "FATAL"},
        // Trace level, and every level above 6 that becomes trace: the filter keeps them out of
        // the file, the debug sink still has them.
        {1, 1, 0, true, false, ""},
        {1, 1, 7, true, false, ""},
        {0, 1, 0xFFFFFFFFu, false, false, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        const fs::path folder = WorkFolder("switch" + std::to_string(n));
        DebugCapture sink;
        TestLogger logger("S" + std::to_string(n++), folder);
        logger.log.m_bTrace = c.trace;
        logger.log.m_bLogFile = c.file;
        logger.log.Log(c.level, "value %d of %s", 42, "case");
        logger.Finish();

        const auto texts = sink.Texts();
        EXPECT_EQ(texts.size(), c.toSink ? 1u : 0u);
        if (c.toSink && !texts.empty()) {
            EXPECT_EQ(texts[0], "value 42 of case");
        }
        const auto lines = LogLines(folder);
        ASSERT_EQ(lines.size(), c.toFile ? 1u : 0u);
        if (c.toFile) {
            EXPECT_EQ(TextOf(lines[0]), "value 42 of case");
            EXPECT_EQ(LevelOf(lines[0]), c.levelName);
        }
    }
}

TEST(Log4z, LongTextsAreCut)
{
    for (size_t length : {3998u, 3999u, 4000u, 10000u}) {
        SCOPED_TRACE(length);
        const fs::path folder = WorkFolder("cut" + std::to_string(length));
        DebugCapture sink;
        TestLogger logger("C" + std::to_string(length), folder);
        const std::string text(length, 'x');
        logger.log.Log(2, "%s", text.c_str());
        logger.Finish();
        const size_t expected = std::min<size_t>(length, 3999);
        ASSERT_EQ(sink.Texts().size(), 1u);
        EXPECT_EQ(sink.Texts()[0].size(), expected);
        const auto lines = LogLines(folder);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(TextOf(lines[0]).size(), expected);
    }

    // Write takes the finished text as it is; the record holds at most 8192 bytes of it.
    const fs::path folder = WorkFolder("record");
    DebugCapture sink;
    TestLogger logger("R", folder);
    const std::string text(10000, 'y');
    logger.log.Write(2, text.c_str());
    logger.Finish();
    ASSERT_EQ(sink.Texts().size(), 1u);
    EXPECT_EQ(sink.Texts()[0].size(), 10000u);
    const auto lines = LogLines(folder);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(TextOf(lines[0]), std::string(8192, 'y'));
}

TEST(LogManager, FileNamesAndMonthFolders)
{
    const fs::path folder = WorkFolder("names");
    g_fixedTime = LocalTime(2021, 4, 23, 10, 11);
    LogManager::Instance().SetWallClock(FixedClock);
    {
        TestLogger logger("ZA000101", folder);
        logger.log.m_bTrace = 0;
        logger.log.Log(1, "ZKRSDK::SDK Init");
        logger.Finish();
    }
    {
        // A new month opens a new file in the new month's folder.
        TestLogger logger("ZA000101", folder);
        logger.log.m_bTrace = 0;
        logger.log.Log(2, "april");
        g_fixedTime = LocalTime(2021, 5, 1, 0, 5);
        logger.log.Log(2, "may");
        logger.Finish();
    }
    LogManager::Instance().SetWallClock(nullptr);

    const auto files = LogFiles(folder);
    ASSERT_EQ(files.size(), 3u);
    const std::string program = zkr::log::ProgramName();
    EXPECT_EQ(program, "test_log");
    const std::string pid = std::to_string(getpid());
    EXPECT_EQ(files[0], folder / "2021_04" / (program + "_ZKR_TEST_ZA000101_202104231011_" + pid + "_001.log"));
    EXPECT_EQ(files[1], folder / "2021_04" / (program + "_ZKR_TEST_ZA000101_202104231011_" + pid + "_002.log"));
    EXPECT_EQ(files[2], folder / "2021_05" / (program + "_ZKR_TEST_ZA000101_202105010005_" + pid + "_003.log"));

    const auto lines = LogLines(folder / "2021_04");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "2021-04-23 10:11:00.000 DEBUG ZKRSDK::SDK Init");
    EXPECT_EQ(lines[1], "2021-04-23 10:11:00.000 INFO april");
    EXPECT_EQ(LogLines(folder / "2021_05"), std::vector<std::string>{"2021-05-01 00:05:00.000 INFO may"});

    // The month folders are as readable as the files in them.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat((folder / "2021_04").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u & ~mask);
}

// Loggers whose folder cannot hold their files write them under the user's state folder with the
// same names; the debug sink hears once where they went.
TEST(LogManager, FilesGoToTheStateFolderWhenTheirFolderCannotHoldThem)
{
    const fs::path folder = WorkFolder("blocked");
    std::ofstream(folder / "Log") << "in the way";
    const fs::path state = folder / "state";
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    g_fixedTime = LocalTime(2021, 4, 23, 10, 11);
    LogManager::Instance().SetWallClock(FixedClock);
    std::vector<std::string> texts;
    {
        DebugCapture capture;
        TestLogger a("MOVED1", folder / "Log");
        TestLogger b("MOVED2", folder / "Log");
        a.log.m_bTrace = 0;
        b.log.m_bTrace = 0;
        a.log.Log(2, "from a");
        b.log.Log(2, "from b");
        a.Finish();
        b.Finish();
        texts = capture.Texts();
    }
    LogManager::Instance().SetWallClock(nullptr);
    unsetenv("XDG_STATE_HOME");

    const fs::path moved = state / "zkr" / "Log";
    const std::string program = zkr::log::ProgramName();
    const std::string pid = std::to_string(getpid());
    EXPECT_EQ(LogFiles(moved), (std::vector<fs::path>{
        moved / "2021_04" / (program + "_ZKR_TEST_MOVED1_202104231011_" + pid + "_001.log"),
        moved / "2021_04" / (program + "_ZKR_TEST_MOVED2_202104231011_" + pid + "_001.log")}));
    EXPECT_EQ(LogLines(moved).size(), 2u);
    EXPECT_TRUE(fs::is_regular_file(folder / "Log"));
    EXPECT_EQ(fs::status(state / "zkr").permissions() & fs::perms::all, fs::perms::owner_all);
    const auto told = std::count_if(texts.begin(), texts.end(), [](const std::string& t) {
        return t.find("Log files go to") != std::string::npos;
    });
    EXPECT_EQ(told, 1) << ::testing::PrintToString(texts);
    const std::string expected = "Log files go to " + moved.string() + "/: " + (folder / "Log").string() + "/ cannot hold them";
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(expected, 0) == 0; }))
        << ::testing::PrintToString(texts);
}

TEST(LogManager, RollsAtTheSizeLimit)
{
    const fs::path folder = WorkFolder("roll");
    TestLogger logger("ROLL", folder);
    logger.log.m_bTrace = 0;
    constexpr uint64_t kLimit = 300;
    LogManager::Instance().SetLimitBytes(logger.log.m_nLoggerId, kLimit);
    for (int i = 0; i < 40; ++i)
        logger.log.Log(2, "line %03d of the rolling test", i);
    logger.Finish();

    const auto files = LogFiles(folder);
    ASSERT_GE(files.size(), 5u);
    for (const auto& file : files)
        EXPECT_LE(fs::file_size(file), kLimit) << file;
    const auto lines = LogLines(folder); // files sort by their number, so lines keep their order
    ASSERT_EQ(lines.size(), 40u);
    for (int i = 0; i < 40; ++i) {
        char expected[64];
        snprintf(expected, sizeof expected, "line %03d of the rolling test", i);
        EXPECT_EQ(TextOf(lines[size_t(i)]), expected);
    }
}

TEST(LogManager, EveryRecordIsWrittenByTheLastStop)
{
    const fs::path folder = WorkFolder("drain");
    constexpr int kThreads = 4, kRecords = 3000;
    TestLogger logger("DRAIN", folder);
    logger.log.m_bTrace = 0;
    // A second user of the manager: its stop is not the last, so nothing stops yet.
    CZKR_Log4z second("ZKR_TEST", "DRAIN2");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRecords; ++i)
                logger.log.Log(2, "t%d %d", t, i);
        });
    for (auto& thread : threads)
        thread.join();
    ZKR_LogManagerStop();
    EXPECT_TRUE(LogManager::Instance().Running());
    logger.Finish();
    EXPECT_FALSE(LogManager::Instance().Running());

    std::vector<int> next(kThreads, 0);
    size_t count = 0;
    for (const auto& line : LogLines(folder)) {
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(TextOf(line).c_str(), "t%d %d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(i, next[size_t(t)]) << "records of one thread keep their order";
        next[size_t(t)] = i + 1;
        ++count;
    }
    EXPECT_EQ(count, size_t(kThreads * kRecords));
    EXPECT_EQ(LogManager::Instance().Dropped(), 0u);
}

TEST(LogManager, ThreadsLogAcrossStopAndStart)
{
    const fs::path folder = WorkFolder("across");
    constexpr int kThreads = 3, kRecords = 2000;
    TestLogger logger("ACROSS", folder);
    logger.log.m_bTrace = 0;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < kRecords; ++i) {
                logger.log.Log(2, "t%d %d", t, i);
                if (i % 500 == 0)
                    logger.log.m_bTrace = 0; // switches are written while others read them
            }
        });
    go = true;
    // The last stop and a new start race with the loggers, over and over.
    for (int round = 0; round < 50; ++round) {
        ZKR_LogManagerStop();
        LogManager::Instance().Start();
    }
    for (auto& thread : threads)
        thread.join();
    logger.Finish();
    EXPECT_EQ(LogLines(folder).size(), size_t(kThreads * kRecords));
}

TEST(LogManager, ForkedChildrenLogToTheirOwnFiles)
{
    const fs::path folder = WorkFolder("fork");
    TestLogger logger("FORK", folder);
    logger.log.m_bTrace = 0;
    std::atomic<bool> stop{false};
    // The parent keeps its writer busy while it forks, so forks land mid-batch.
    std::thread busy([&] {
        for (int i = 0; !stop; ++i) {
            logger.log.Log(2, "parent %d", i);
            if (i % 100 == 99)
                std::this_thread::sleep_for(std::chrono::milliseconds(1)); // within what the writer keeps up with
        }
    });
    std::vector<pid_t> children;
    for (int c = 0; c < 10; ++c) {
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(20); // a child that deadlocks is killed, and the test fails
            logger.log.Log(2, "child %d", c);
            ZKR_LogManagerStop(); // no writer thread here: the stop writes what is queued
            _exit(LogManager::Instance().Running() ? 1 : 0);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    for (const pid_t pid : children)
        EXPECT_TRUE(zkr::test::ChildExitedCleanly(pid, std::chrono::seconds(30)));
    stop = true;
    busy.join();
    logger.Finish();

    const std::string parentPid = "_" + std::to_string(getpid()) + "_";
    int childFiles = 0;
    std::set<std::string> childLines;
    for (const auto& file : LogFiles(folder)) {
        std::ifstream in(file);
        const bool parentFile = file.filename().string().find(parentPid) != std::string::npos;
        childFiles += parentFile ? 0 : 1;
        int parentNext = 0;
        for (std::string line; std::getline(in, line);) {
            const std::string text = TextOf(line);
            if (parentFile) {
                EXPECT_EQ(text, "parent " + std::to_string(parentNext++)) << "no parent line is lost or doubled";
            } else {
                EXPECT_EQ(text.rfind("child ", 0), 0u) << text;
                childLines.insert(text);
            }
        }
    }
    EXPECT_EQ(childFiles, 10);
    EXPECT_EQ(LogManager::Instance().Dropped(), 0u);
    EXPECT_EQ(childLines.size(), 10u);
}

// A child whose parent's threads are inside the manager when it forks (they wait for the lock
// the fork holds) ends through exit: its manager does not wait for threads it does not have.
TEST(LogManager, AForkedChildEndsNormallyWhileItsParentLogs)
{
    ZKR_SKIP_FORK_BESIDE_RUNNING_THREADS();
    const fs::path folder = WorkFolder("fork_exit");
    TestLogger logger("FORKEXIT", folder);
    logger.log.m_bTrace = 0;
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int t = 0; t < 4; ++t)
        busy.emplace_back([&, t] {
            for (int i = 0; !stop; ++i)
                logger.log.Log(2, "parent %d %d", t, i);
        });
    std::vector<pid_t> children;
    for (int c = 0; c < 10; ++c) {
        const pid_t pid = fork();
        if (pid == 0) {
            g_forkedChild = true;
            alarm(20); // a child that hangs is killed, and the test fails
            logger.log.Log(2, "child %d", c);
            std::exit(0);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    for (const pid_t pid : children)
        EXPECT_TRUE(zkr::test::ChildExitedCleanly(pid, std::chrono::seconds(30)));
    stop = true;
    for (auto& thread : busy)
        thread.join();
}

// A program ends while its threads log: the manager goes under them, and the program still ends
// with status 0, every line in its file whole (under the thread sanitizer, without a report).
TEST(LogManager, AProgramEndsCleanlyWhileItsThreadsLog)
{
    for (const char* ending : {"return", "exit"}) {
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(std::string(ending) + " #" + std::to_string(run));
            const fs::path folder = WorkFolder(std::string("ending_") + ending + std::to_string(run));
            std::string program = ZKR_LOG_ENDING, path = folder.string(), how = ending;
            char* argv[] = {program.data(), path.data(), how.data(), nullptr};
            pid_t pid = 0;
            ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
            int status = 0;
            if (!zkr::test::WaitForChild(pid, std::chrono::seconds(60), &status)) {
                ADD_FAILURE() << "the program did not end";
                continue;
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            const std::vector<std::string> lines = LogLines(folder);
            EXPECT_GT(lines.size(), 0u);
            for (const std::string& line : lines)
                ASSERT_EQ(TextOf(line).rfind("thread ", 0), 0u) << line;
        }
    }
}
