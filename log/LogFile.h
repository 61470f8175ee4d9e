// One logger's file on disk: where it lives (the logger's folder, one sub-folder per month), what
// it is called, and when the next one is started (size limit, new month, new folder).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

namespace zkr::log {

// Where a logger's records go.
struct LogTarget {
    std::string key;
    std::string path;
    uint64_t limitBytes = 100ull << 20;
    bool monthFolders = false;
};

// `text` with every byte outside [A-Za-z0-9_-] written as %XX (as settings file names are), so
// it can be part of a file name and two texts never give the same one.
std::string FileNameSafe(std::string_view text);

// The folder a record stamped `local` goes to: `path`, then "YYYY_MM/" with month folders on.
std::string LogFolder(const std::string& path, const std::tm& local, bool monthFolders);

// "<program>_<key>_YYYYMMDDHHMM_<pid>_NNN.log", the key with the escapes it holds and any other
// unsafe byte escaped: the minute the file was opened, the process, and
// the file's number within this logger's run (from 001).
std::string LogFileName(std::string_view program, std::string_view key, const std::tm& local, long pid, uint32_t index);

// The running program's file name, made safe for file names ("" when unknown).
std::string ProgramName();

// Where log files go when their logger's folder cannot hold them (a program folder the user may
// not write, as a packaged program's in /usr/bin): $XDG_STATE_HOME/zkr/Log, by default
// ~/.local/state/zkr/Log. Empty when neither names an absolute folder.
std::string StateLogFolder();

class LogFile {
public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Appends one finished line, first starting a new file when the limit would be passed, the
    // month or the folder changed, or none is open. False when the line could not be written.
    bool Write(const LogTarget& target, const std::tm& local, std::string_view line);
    void Flush();
    void Close();

    const std::string& CurrentPath() const { return m_filePath; }

private:
    // Opens the next file in the logger's folder, or in StateLogFolder() when that folder cannot
    // hold it; the debug sink hears once per library where the files went instead.
    bool Open(const LogTarget& target, const std::tm& local);
    // Makes the folder of `path` and opens the next file there; errno tells why not.
    bool OpenIn(const std::string& path, const LogTarget& target, const std::tm& local, mode_t folderMode);

    std::FILE* m_file = nullptr;
    uint64_t m_size = 0;
    uint32_t m_index = 0;     // number of the last file opened
    // What the open file's folder was made from.
    std::string m_path;
    bool m_monthFolders = false;
    int m_year = 0;
    int m_month = 0;
    std::string m_filePath;
};

} // namespace zkr::log
