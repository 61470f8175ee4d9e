// The logging wrapper: formats texts and hands them to the debug sink and this library's log
// manager as the two switches say.
#include "ZKR_Log4z.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "LogFile.h"
#include "LogManager.h"
#include "zkr/os/debug_sink.h"
#include "zkr/os/module.h"

namespace {

// The longest serial text a device record holds (its field is 20 bytes).
constexpr size_t kSuffixField = 20;

} // namespace

CZKR_Log4z::CZKR_Log4z() : CZKR_Log4z("ZKRSDK", "") {}

CZKR_Log4z::CZKR_Log4z(const char* moduleWord, const char* suffix)
{
    // The suffix is a device's serial: outside text that ends up in file names.
    const std::string safeSuffix =
        suffix ? zkr::log::FileNameSafe(std::string_view(suffix, strnlen(suffix, kSuffixField))) : std::string();
    snprintf(m_szKey, sizeof m_szKey, "%s_%s", moduleWord ? moduleWord : "", safeSuffix.c_str());
    m_szPath = GetModulePath() + "Log";

    auto& manager = zkr::log::LogManager::Instance();
    m_nLoggerId = manager.CreateLogger(m_szKey);
    manager.EnableLogger(zkr::log::kMainLoggerId, false);
    manager.SetPath(m_nLoggerId, m_szPath);
    manager.SetLimitMB(m_nLoggerId, 100);
    manager.SetMonthFolders(m_nLoggerId, true);
    manager.SetFileOutput(m_nLoggerId, true);
    manager.Start();

    m_bTrace = 1;
    m_bLogFile = 1;
}

void CZKR_Log4z::Log(uint32_t level, const char* format, ...)
{
    if (!m_bTrace.load(std::memory_order_relaxed) && !m_bLogFile.load(std::memory_order_relaxed))
        return;
    char buffer[4000] = {};
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args); // at most 3999 characters and the terminator
    va_end(args);
    Write(level, buffer);
}

void CZKR_Log4z::Write(uint32_t level, const char* text)
{
    if (!text)
        return;
    if (m_bTrace.load(std::memory_order_relaxed))
        zkr::os::DebugOutput(text);
    if (!m_bLogFile.load(std::memory_order_relaxed))
        return;
    const uint32_t fileLevel = (level >= 1 && level <= zkr::log::kLevelFatal) ? level : zkr::log::kLevelTrace;
    auto& manager = zkr::log::LogManager::Instance();
    if (!manager.Passes(m_nLoggerId, fileLevel))
        return;
    manager.Push(m_nLoggerId, fileLevel, text, strnlen(text, zkr::log::kRecordCapacity));
}

std::string GetModulePath() { return zkr::os::ExecutableFolder(); }

void ZKR_LogManagerStop() { zkr::log::LogManager::Instance().Stop(); }
