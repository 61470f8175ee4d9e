// The SDK library's application object: its settings document, switches, logger and the two
// feature-name maps, built when the library loads and destroyed when it unloads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "ZKR_Log4z.h"
#include "ZKR_SDKDef.h"
#include "ZKR_TinyXML.h"
#include "core/FeatureNames.h"
#include "zkr/os/call_gate.h"

class CZKR_SDKApp {
public:
    CZKR_SDKApp();
    ~CZKR_SDKApp();
    CZKR_SDKApp(const CZKR_SDKApp&) = delete;
    CZKR_SDKApp& operator=(const CZKR_SDKApp&) = delete;

    // Registers the feature-name table; returns 1.
    int32_t InitInstance();
    // Logs the end of the library's life; returns 0.
    int32_t ExitInstance();

    // Adds one feature row to both maps; the first insert of a key wins.
    void InsertParamList(int32_t id, const char* name);
    // Completes the half of `item` that its lMode does not name (null: RESULT_INVALID_PARAMETER).
    RESULT_CODE CheckParamList(PARAM_ITEM* item) const;

    FeatureIdToName m_mapIdToName;
    FeatureNameToId m_mapNameToId;
    int32_t m_nDetectTimeOut = 0;
    // Written by the parameter exports while other threads read them.
    std::atomic<uint8_t> m_bConfigEnable{0};
    std::atomic<uint8_t> m_bDefaultParamConfig{0};
    CZKR_TinyXML* m_pSettings = nullptr; // the settings document "ZKRSDK"
    CZKR_Log4z* m_pLog = nullptr;        // the SDK library's logger, key "ZKRSDK_"
};

// The one application object of the SDK library.
extern CZKR_SDKApp theApp;

// A use of theApp's logger, settings document or feature maps by code that may run on any thread,
// also while the library unloads (device threads, callbacks). While one is held none of them is
// destroyed; once theApp's destruction has begun, new ones are refused (false) and the
// destruction waits for those held.
class AppUse {
public:
    AppUse() noexcept;
    explicit operator bool() const noexcept { return bool(m_scope); }

private:
    zkr::os::CallScope m_scope;
};

// Logging for code that may run while the library unloads (device threads, callbacks): it
// forwards to theApp's logger while that lives and does nothing before or after.
class SdkLogger {
public:
    void Log(uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void Write(uint32_t level, const char* text);
};
SdkLogger& SdkLog();

// A setting's number as the settings texts are read: leading blanks and trailing text are
// tolerated, values beyond 32 bits are clamped, a text without a number reads 0.
int32_t SettingNumber(const std::string& text);
// A switch is on only when its text reads as exactly 1.
inline bool SettingIsOn(const std::string& text) { return SettingNumber(text) == 1; }
