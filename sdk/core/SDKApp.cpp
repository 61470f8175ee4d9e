// CZKR_SDKApp and theApp: start-up from the settings document "ZKRSDK", the logger, the
// feature-name maps, and the order of teardown when the library unloads.
#include "core/SDKApp.h"

#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>

#include "NumberText.h"
#include "core/GenICamSdk.h"
#include "zkr/os/debug_sink.h"

#ifndef ZKR_SDK_VERSION
#error "ZKR_SDK_VERSION must be defined by the build"
#endif

namespace {

// theApp's logger as other threads may see it; cleared before the logger is deleted.
std::atomic<CZKR_Log4z*> g_sdkLog{nullptr};

// What AppUse passes. Trivially destructible: it outlives theApp for callers that come late.
zkr::os::CallGate g_appUsers;

// A forked child has only the thread that forked: uses the parent's other threads were inside
// would otherwise stay counted for ever, and the child's end would wait for them.
void ForgetParentUses()
{
    new (&g_appUsers) zkr::os::CallGate(g_appUsers.Closing() ? zkr::os::CallGate::Initially::Closed
                                                              : zkr::os::CallGate::Initially::Open);
}

const char* const kDocument = "ZKRSDK";
const char* const kBasic = "BASIC";

} // namespace

int32_t SettingNumber(const std::string& text) { return zkr::ReadSettingNumber(text.c_str()); }

CZKR_SDKApp::CZKR_SDKApp()
{
    zkr::os::DebugOutput("CZKR_SDKApp Start1 !\n");
    try {
        m_pSettings = new CZKR_TinyXML(kDocument);
        // Programs starting at once may all find BASIC missing; an insert of a name the document
        // already has leaves it as it is, so the section and each of its keys are made once.
        if (!m_pSettings->QueryNode(kBasic)) {
            m_pSettings->InsNodeText(kDocument, kBasic, "");
            m_pSettings->InsNodeText(kBasic, "LogEnable", 0);
            m_pSettings->InsNodeText(kBasic, "TraceEnable", 0);
            m_pSettings->InsNodeText(kBasic, "ConfigEnable", 0);
            m_pSettings->InsNodeText(kBasic, "DefaultParamConfig", 0);
            m_pSettings->InsNodeText(kBasic, "DetectTimeOut", 500);
        }
        std::string logEnable, traceEnable, configEnable, defaultParamConfig, detectTimeOut;
        m_pSettings->GetNodeText("LogEnable", logEnable);
        m_pSettings->GetNodeText("TraceEnable", traceEnable);
        m_pSettings->GetNodeText("ConfigEnable", configEnable);
        m_pSettings->GetNodeText("DefaultParamConfig", defaultParamConfig);
        m_pSettings->GetNodeText("DetectTimeOut", detectTimeOut);

        zkr::os::DebugOutput("CZKR_SDKApp Start2 !\n");
        m_pLog = new CZKR_Log4z();
        zkr::os::DebugOutput("CZKR_SDKApp Start21 !\n");

        m_pLog->m_bLogFile = SettingIsOn(logEnable);
        m_pLog->m_bTrace = SettingIsOn(traceEnable);
        m_bConfigEnable = SettingIsOn(configEnable);
        m_bDefaultParamConfig = SettingIsOn(defaultParamConfig);
        m_nDetectTimeOut = SettingNumber(detectTimeOut);
        if (this == &theApp) {
            g_sdkLog.store(m_pLog);
            pthread_atfork(nullptr, nullptr, &ForgetParentUses); // dropped again when the library unloads
        }

        m_pLog->Log(1, "ZKRSDK::SDK Init");
        m_pLog->Log(1, "ZKRSDK::SDK Version : %s", ZKR_SDK_VERSION);
        m_pLog->Log(1, "ZKRSDK::SDK BuildTime : %s", __DATE__);

        GenICamStartup(m_pLog);
    } catch (...) {
        // Out of memory while the library loads: what was built stays, the rest is absent.
        zkr::os::DebugOutput("CZKR_SDKApp start-up failed !\n");
    }
    zkr::os::DebugOutput("CZKR_SDKApp Start4 !\n");
}

CZKR_SDKApp::~CZKR_SDKApp()
{
    if (this == &theApp) {
        // Threads of devices the program left open may still be logging or reading the settings:
        // from here on they are turned away, and those inside are waited for.
        g_sdkLog.store(nullptr);
        g_appUsers.BeginClose();
        g_appUsers.WaitIdle();
    }
    if (m_pLog) {
        ZKR_LogManagerStop(); // the last lines, ExitInstance's among them, reach the file
        delete m_pLog;
        m_pLog = nullptr;
    }
    delete m_pSettings;
    m_pSettings = nullptr;
    GenICamShutdown();
}

int32_t CZKR_SDKApp::InitInstance()
{
    if (m_pLog)
        m_pLog->Log(1, "ZKRSDK::++InitInstance");
    try {
        ForEachFeatureRow([this](int32_t id, const char* name) { InsertParamList(id, name); });
    } catch (...) {
        zkr::os::DebugOutput("CZKR_SDKApp feature table incomplete !\n");
    }
    return 1;
}

int32_t CZKR_SDKApp::ExitInstance()
{
    if (m_pLog)
        m_pLog->Log(1, "ZKRSDK::--ExitInstance");
    return 0;
}

void CZKR_SDKApp::InsertParamList(int32_t id, const char* name)
{
    if (!name)
        return;
    m_mapIdToName.emplace(id, name);
    m_mapNameToId.emplace(name, id);
}

RESULT_CODE CZKR_SDKApp::CheckParamList(PARAM_ITEM* item) const
{
    if (!item)
        return RESULT_INVALID_PARAMETER;
    const AppUse use;
    if (!use)
        return RESULT_INVALID_STATE; // the library is unloading: its maps are going
    return CompleteParamItem(m_mapIdToName, m_mapNameToId, item);
}

AppUse::AppUse() noexcept : m_scope(g_appUsers) {}

void SdkLogger::Log(uint32_t level, const char* format, ...)
{
    const AppUse use;
    if (!use)
        return;
    CZKR_Log4z* log = g_sdkLog.load(std::memory_order_acquire);
    if (!log || (!log->m_bTrace.load(std::memory_order_relaxed) && !log->m_bLogFile.load(std::memory_order_relaxed)))
        return;
    char buffer[4000] = {};
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    log->Write(level, buffer);
}

void SdkLogger::Write(uint32_t level, const char* text)
{
    const AppUse use;
    if (!use)
        return;
    if (CZKR_Log4z* log = g_sdkLog.load(std::memory_order_acquire))
        log->Write(level, text);
}

SdkLogger& SdkLog()
{
    static SdkLogger logger;
    return logger;
}

// Built when the library loads, in this order: the object, then its start-up; at unload the
// reverse: ExitInstance, then the destructor.
CZKR_SDKApp theApp;

namespace {

struct AppLifetime {
    AppLifetime() { theApp.InitInstance(); }
    ~AppLifetime() { theApp.ExitInstance(); }
} g_appLifetime;

} // namespace
