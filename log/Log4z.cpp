// Interim logging wrapper: texts reach the debug sink only.
#include "ZKR_Log4z.h"

#include <cstdarg>
#include <cstdio>

#include "zkr/os/debug_sink.h"
#include "zkr/os/module.h"

CZKR_Log4z::CZKR_Log4z() : CZKR_Log4z("ZKRSDK", "") {}

CZKR_Log4z::CZKR_Log4z(const char* moduleWord, const char* suffix)
{
    snprintf(m_szKey, sizeof m_szKey, "%s_%s", moduleWord, suffix);
    m_szPath = GetModulePath() + "Log";
}

void CZKR_Log4z::Log(uint32_t level, const char* format, ...)
{
    if (!m_bTrace && !m_bLogFile)
        return;
    char buffer[4000] = {};
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    Write(level, buffer);
}

void CZKR_Log4z::Write(uint32_t, const char* text)
{
    if (m_bTrace)
        zkr::os::DebugOutput(text);
}

std::string GetModulePath() { return zkr::os::ExecutableFolder(); }

void ZKR_LogManagerStop() {}
