// This library's log manager: loggers by key, each with its own folder and rolling files, and one
// writer thread that takes queued records off the callers' threads. Every library that logs
// compiles its own copy (hidden visibility), so each has its own manager and thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zkr::log {

// Levels: 0 trace, 1 debug, 2 info, 3 warn, 4 error, 5 alarm, 6 fatal.
constexpr uint32_t kLevelTrace = 0;
constexpr uint32_t kLevelFatal = 6;
// The lowest level a logger lets through to its file: trace texts go to the debug sink only.
constexpr uint32_t kDefaultFilterLevel = 1;
// The most text one record carries.
constexpr size_t kRecordCapacity = 8192;
// What may wait for the writer before new records are dropped (and counted).
constexpr size_t kQueueByteLimit = 32u << 20;
constexpr uint32_t kMainLoggerId = 0;

using WallClock = std::chrono::system_clock::time_point (*)();

class LogFile;

class LogManager {
public:
    // The manager of the library this code is compiled into: the only one there is. Once it is
    // being destroyed (the library unloads) every call on it does nothing, and its destruction
    // waits for the calls that were running.
    static LogManager& Instance();

    LogManager(const LogManager&) = delete;
    LogManager& operator=(const LogManager&) = delete;

    // The logger of `key`, made on first use; the same key always gives the same id.
    uint32_t CreateLogger(const std::string& key);
    void EnableLogger(uint32_t id, bool enable);
    void SetPath(uint32_t id, const std::string& path);
    void SetLimitMB(uint32_t id, uint32_t megabytes);
    void SetLimitBytes(uint32_t id, uint64_t bytes);
    void SetMonthFolders(uint32_t id, bool on);
    void SetFileOutput(uint32_t id, bool on);

    // Whether a record of `level` for logger `id` would be written.
    bool Passes(uint32_t id, uint32_t level);
    // Queues a record; never waits for the disk. Returns false when it was dropped.
    bool Push(uint32_t id, uint32_t level, const char* text, size_t length);

    // Starts are counted; the first starts the writer thread.
    void Start();
    // Matches one Start; the last drains every queued record and joins the writer thread.
    void Stop();

    bool Running();
    uint64_t Dropped();

    // Tests replace the wall clock that stamps records and names files and folders.
    void SetWallClock(WallClock clock);

private:
    struct LoggerConfig {
        std::string key;
        std::string path;
        uint64_t limitBytes = 100ull << 20;
        bool enabled = true;
        bool monthFolders = false;
        bool fileOutput = false;
    };
    struct Record {
        uint32_t id = 0;
        uint32_t level = 0;
        std::chrono::system_clock::time_point time;
        std::string text;
    };
    struct Batch {
        std::vector<Record> records; // slots beyond `used` keep their capacity for reuse
        size_t used = 0;
    };

    LogManager();
    ~LogManager();

    template <class Change> void Configure(uint32_t id, Change change);
    void Run();
    // Fork safety: the parent waits for an idle writer and holds the locks across fork; the
    // child, which has no writer thread, starts over with fresh locks and closed files.
    static void BeforeFork();
    static void AfterForkInParent();
    static void AfterForkInChild();
    void WriteBatch(Batch& batch, const std::vector<LoggerConfig>& configs, uint64_t dropped);
    void CloseFiles();
    void DrainWithoutThread();

    std::mutex m_lifecycle; // serialises Start and Stop, held across the join
    int m_starts = 0;

    std::mutex m_mutex; // the logger table and the queue
    std::condition_variable m_wake;
    std::condition_variable m_idle; // the writer finished a batch
    bool m_writerBusy = false;
    bool m_forkPending = false; // the writer starts no batch while a fork waits for it
    std::vector<LoggerConfig> m_loggers;
    uint64_t m_configVersion = 0;
    Batch m_queue;
    size_t m_queuedBytes = 0;
    uint64_t m_dropped = 0;        // since the writer last reported
    uint64_t m_droppedTotal = 0;
    bool m_stopRequested = false;
    bool m_running = false;
    WallClock m_clock;
    std::thread m_thread;

    // Owned by the writer thread while it runs, and by Stop and the destructor otherwise.
    std::vector<std::unique_ptr<LogFile>> m_files;
    Batch m_writing;
};

} // namespace zkr::log
