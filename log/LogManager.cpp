// The log manager: logger table, record queue and the writer thread.
#include "LogManager.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <new>
#include <system_error>
#include <utility>

#include "LogFile.h"
#include "zkr/os/call_gate.h"

namespace zkr::log {
namespace {

// Every call on the manager passes this gate. The manager's destruction closes it and waits
// for the calls inside, so a thread that still logs while the library unloads is either turned
// away or finishes before a member goes. The gate is trivially destructible and outlives the
// manager.
zkr::os::CallGate g_users;
// The fork handlers of a fork the gate turned away do nothing after it either.
thread_local bool t_forkRefused = false;
std::atomic<WallClock> g_wallClock{nullptr};

std::chrono::system_clock::time_point Now()
{
    const WallClock clock = g_wallClock.load(std::memory_order_relaxed);
    return clock ? clock() : std::chrono::system_clock::now();
}

const char* LevelName(uint32_t level)
{
    static const char* const names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "ALARM", "FATAL"};
    return level <= kLevelFatal ? names[level] : names[0];
}

// Local time of a stamp, converting each second only once.
class LocalTimeCache {
public:
    const std::tm& Get(std::time_t seconds)
    {
        if (!m_valid || seconds != m_seconds) {
            localtime_r(&seconds, &m_tm);
            m_seconds = seconds;
            m_valid = true;
        }
        return m_tm;
    }

private:
    std::tm m_tm{};
    std::time_t m_seconds = 0;
    bool m_valid = false;
};

} // namespace

LogManager& LogManager::Instance()
{
    static LogManager manager;
    // Registered by this library, so it is dropped again when the library is unloaded.
    static const bool forkHandlers =
        pthread_atfork(&LogManager::BeforeFork, &LogManager::AfterForkInParent, &LogManager::AfterForkInChild) == 0;
    (void)forkHandlers;
    return manager;
}

void LogManager::BeforeFork()
{
    // Counted in until the fork's handler on either side has run (the child inherits the count).
    t_forkRefused = !g_users.Enter();
    if (t_forkRefused)
        return;
    LogManager& manager = Instance();
    manager.m_lifecycle.lock();
    std::unique_lock lock(manager.m_mutex);
    manager.m_forkPending = true;
    manager.m_idle.wait(lock, [&] { return !manager.m_writerBusy; });
    lock.release(); // held until after the fork
}

void LogManager::AfterForkInParent()
{
    if (t_forkRefused)
        return;
    LogManager& manager = Instance();
    manager.m_forkPending = false;
    manager.m_mutex.unlock();
    manager.m_lifecycle.unlock();
    manager.m_wake.notify_all();
    g_users.Leave();
}

void LogManager::AfterForkInChild()
{
    if (t_forkRefused)
        return;
    LogManager& manager = Instance();
    // The writer thread stayed in the parent: forget its handle and any waiter the condition
    // variables remember, without touching either (their owners do not exist here).
    new (&manager.m_thread) std::thread();
    new (&manager.m_wake) std::condition_variable();
    new (&manager.m_idle) std::condition_variable();
    manager.m_running = false;
    manager.m_stopRequested = false;
    manager.m_forkPending = false;
    // What the parent had queued is the parent's to write.
    manager.m_queue.used = 0;
    manager.m_queuedBytes = 0;
    manager.m_dropped = 0;
    manager.m_mutex.unlock();
    manager.m_lifecycle.unlock();
    // The writer was idle, so the files hold nothing unwritten; the child names its own.
    manager.CloseFiles();
    // Calls the parent's other threads were inside stay counted in the copied gate, though those
    // threads do not exist here: start it afresh (this thread's own count goes with them).
    new (&g_users) zkr::os::CallGate(g_users.Closing() ? zkr::os::CallGate::Initially::Closed
                                                       : zkr::os::CallGate::Initially::Open);
}

LogManager::LogManager()
{
    LoggerConfig main;
    main.key = "Main";
    main.path = "./log/";
    main.fileOutput = true;
    m_loggers.push_back(std::move(main));
}

LogManager::~LogManager()
{
    g_users.BeginClose();
    g_users.WaitIdle();
    {
        std::lock_guard life(m_lifecycle);
        {
            std::lock_guard lock(m_mutex);
            m_stopRequested = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        m_starts = 0;
    }
    DrainWithoutThread();
}

uint32_t LogManager::CreateLogger(const std::string& key)
{
    const zkr::os::CallScope use(g_users);
    if (!use)
        return kMainLoggerId; // switched off, and nothing is written any more
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < m_loggers.size(); ++i)
        if (m_loggers[i].key == key)
            return uint32_t(i);
    LoggerConfig config;
    config.key = key;
    config.path = "./log/";
    config.fileOutput = true;
    m_loggers.push_back(std::move(config));
    ++m_configVersion;
    return uint32_t(m_loggers.size() - 1);
}

template <class Change>
void LogManager::Configure(uint32_t id, Change change)
{
    const zkr::os::CallScope use(g_users);
    if (!use)
        return;
    std::lock_guard lock(m_mutex);
    if (id < m_loggers.size()) {
        change(m_loggers[id]);
        ++m_configVersion;
    }
}

void LogManager::EnableLogger(uint32_t id, bool enable) { Configure(id, [&](LoggerConfig& c) { c.enabled = enable; }); }
void LogManager::SetPath(uint32_t id, const std::string& path) { Configure(id, [&](LoggerConfig& c) { c.path = path; }); }
void LogManager::SetLimitMB(uint32_t id, uint32_t megabytes) { SetLimitBytes(id, uint64_t(megabytes) << 20); }
void LogManager::SetLimitBytes(uint32_t id, uint64_t bytes) { Configure(id, [&](LoggerConfig& c) { c.limitBytes = bytes; }); }
void LogManager::SetMonthFolders(uint32_t id, bool on) { Configure(id, [&](LoggerConfig& c) { c.monthFolders = on; }); }
void LogManager::SetFileOutput(uint32_t id, bool on) { Configure(id, [&](LoggerConfig& c) { c.fileOutput = on; }); }

bool LogManager::Passes(uint32_t id, uint32_t level)
{
    if (level < kDefaultFilterLevel || level > kLevelFatal)
        return false;
    const zkr::os::CallScope use(g_users);
    if (!use)
        return false;
    std::lock_guard lock(m_mutex);
    return id < m_loggers.size() && m_loggers[id].enabled;
}

bool LogManager::Push(uint32_t id, uint32_t level, const char* text, size_t length)
{
    if (!text)
        return false;
    const zkr::os::CallScope use(g_users);
    if (!use)
        return false;
    length = std::min(length, kRecordCapacity);
    const auto time = Now();
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (id >= m_loggers.size())
            return false;
        // A record costs its text and its slot; the bound keeps a stalled disk from eating memory.
        const size_t cost = length + sizeof(Record);
        if (m_queuedBytes + cost > kQueueByteLimit) {
            ++m_dropped;
            ++m_droppedTotal;
            return false;
        }
        wake = m_queue.used == 0 && m_running;
        if (m_queue.used == m_queue.records.size())
            m_queue.records.emplace_back();
        Record& record = m_queue.records[m_queue.used++];
        record.id = id;
        record.level = level;
        record.time = time;
        record.text.assign(text, length);
        m_queuedBytes += cost;
    }
    if (wake)
        m_wake.notify_one();
    return true;
}

void LogManager::Start()
{
    const zkr::os::CallScope use(g_users);
    if (!use)
        return;
    std::lock_guard life(m_lifecycle);
    ++m_starts;
    {
        // Also after a fork or a failed thread start, when starts are counted but nothing runs.
        std::lock_guard lock(m_mutex);
        if (m_running)
            return;
        m_stopRequested = false;
        m_running = true;
    }
    try {
        m_thread = std::thread(&LogManager::Run, this);
    } catch (const std::system_error&) {
        // No thread: records stay queued for a later start or the final drain.
        std::lock_guard lock(m_mutex);
        m_running = false;
    }
}

void LogManager::Stop()
{
    const zkr::os::CallScope use(g_users);
    if (!use)
        return;
    std::lock_guard life(m_lifecycle);
    if (m_starts == 0 || --m_starts > 0)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = false;
        m_running = false;
    }
    // What arrived after the writer's last look, or with no writer at all, is written here.
    DrainWithoutThread();
}

bool LogManager::Running()
{
    const zkr::os::CallScope use(g_users);
    if (!use)
        return false;
    std::lock_guard lock(m_mutex);
    return m_running;
}

uint64_t LogManager::Dropped()
{
    const zkr::os::CallScope use(g_users);
    if (!use)
        return 0;
    std::lock_guard lock(m_mutex);
    return m_droppedTotal;
}

void LogManager::SetWallClock(WallClock clock) { g_wallClock.store(clock); }

void LogManager::Run()
{
    std::vector<LoggerConfig> configs;
    uint64_t seenVersion = ~uint64_t(0);
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return (m_queue.used > 0 || m_stopRequested) && !m_forkPending; });
        if (m_queue.used == 0)
            break; // stop requested and everything before it written
        std::swap(m_queue, m_writing);
        m_queuedBytes = 0;
        m_writerBusy = true;
        const uint64_t dropped = std::exchange(m_dropped, 0);
        if (seenVersion != m_configVersion) {
            configs = m_loggers;
            seenVersion = m_configVersion;
        }
        lock.unlock();
        WriteBatch(m_writing, configs, dropped);
        lock.lock();
        m_writerBusy = false;
        m_idle.notify_all();
    }
    lock.unlock();
    CloseFiles();
}

void LogManager::WriteBatch(Batch& batch, const std::vector<LoggerConfig>& configs, uint64_t dropped)
{
    LocalTimeCache localTime;
    std::string line;
    std::vector<bool> touched;
    auto write = [&](uint32_t id, uint32_t level, std::chrono::system_clock::time_point time, const std::string& text) {
        if (id >= configs.size() || !configs[id].enabled || !configs[id].fileOutput)
            return;
        const LoggerConfig& config = configs[id];
        const auto sinceEpoch = time.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
        const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count();
        const std::tm& tm = localTime.Get(std::time_t(seconds.count()));
        char head[64];
        const int n = snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d.%03d %s ", tm.tm_year + 1900,
            tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(millis), LevelName(level));
        line.assign(head, size_t(std::max(n, 0)));
        line += text;
        if (line.back() != '\n')
            line.push_back('\n');
        if (m_files.size() <= id)
            m_files.resize(id + 1);
        if (!m_files[id])
            m_files[id] = std::make_unique<LogFile>();
        LogTarget target{config.key, config.path, config.limitBytes, config.monthFolders};
        m_files[id]->Write(target, tm, line);
        if (touched.size() <= id)
            touched.resize(id + 1);
        touched[id] = true;
    };
    for (size_t i = 0; i < batch.used; ++i) {
        const Record& record = batch.records[i];
        if (i == 0 && dropped > 0) {
            char note[96];
            snprintf(note, sizeof note, "%llu log records were dropped: the queue was full", (unsigned long long)dropped);
            write(record.id, 3, record.time, note);
        }
        write(record.id, record.level, record.time, record.text);
    }
    batch.used = 0;
    for (size_t id = 0; id < touched.size(); ++id)
        if (touched[id] && m_files[id])
            m_files[id]->Flush();
}

void LogManager::CloseFiles()
{
    for (auto& file : m_files)
        if (file)
            file->Close();
}

void LogManager::DrainWithoutThread()
{
    std::vector<LoggerConfig> configs;
    uint64_t dropped = 0;
    {
        std::lock_guard lock(m_mutex);
        std::swap(m_queue, m_writing);
        m_queuedBytes = 0;
        dropped = std::exchange(m_dropped, 0);
        configs = m_loggers;
    }
    WriteBatch(m_writing, configs, dropped);
    CloseFiles();
}

} // namespace zkr::log
