// The logging wrapper shared by the SDK library and both device plug-ins. Each library compiles
// it in and runs its own log manager (one writer thread per library).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class CZKR_Log4z {
public:
    // The SDK library's logger: key "ZKRSDK_".
    CZKR_Log4z();
    // A plug-in's logger: key "<module word>_<suffix>", e.g. "ZKR_USB_" + serial. The suffix is
    // device text that ends up in file names: at most 20 characters of it are read, and only
    // [A-Za-z0-9_-] are kept.
    CZKR_Log4z(const char* moduleWord, const char* suffix);

    void Log(uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void Write(uint32_t level, const char* text);

    std::atomic<uint8_t> m_bTrace{1};   // each text also goes to the debug sink
    std::atomic<uint8_t> m_bLogFile{1}; // each text goes to the log file
    uint32_t m_nLoggerId = 0;
    char m_szKey[128] = {};
    std::string m_szPath;               // program folder followed by "Log"
};

// The folder of the running program's executable, with its trailing '/'; empty when unknown.
std::string GetModulePath();

// Stops this library's log manager: drains every queued record and joins the writer thread
// once the last start has been matched by a stop.
void ZKR_LogManagerStop();
