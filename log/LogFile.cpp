// Log file naming, month folders and rolling.
#include "LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zkr/os/debug_sink.h"
#include "zkr/os/folders.h"
#include "zkr/os/module.h"

namespace zkr::log {
namespace {

// Spelled-out ASCII ranges keep the answer independent of the locale. Dot, slash and percent are
// left out, so escaped text cannot form a path step.
bool IsNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}



// Said once per library: the first file that had to go elsewhere, or could go nowhere.
std::atomic<bool> g_toldWhereLogsGo{false};

} // namespace

namespace {

// Replaces each other byte by a percent sign and two hex digits: "A 1/2" becomes "A%201%2F2". With
// keepPercent, text that is already escaped passes unchanged, where "%20" would otherwise grow to
// "%2520".
std::string Escaped(std::string_view text, bool keepPercent)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (IsNameChar(c) || (keepPercent && c == '%')) {
            out.push_back(c);
        } else {
            // Plain char may be signed; without the cast a byte such as 0xE9 could give a negative
            // index into hex.
            const auto byte = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 15]);
        }
    }
    return out;
}

} // namespace

std::string FileNameSafe(std::string_view text) { return Escaped(text, false); }

// The result ends in a slash, so a file name can be appended directly. "/var/log" in March 2025
// gives "/var/log/2025_03/" with month folders, "/var/log/" without.
std::string LogFolder(const std::string& path, const std::tm& local, bool monthFolders)
{
    std::string folder = path.empty() ? std::string("./") : path;
    if (folder.back() != '/')
        folder.push_back('/');
    if (monthFolders) {
        char month[32];
        snprintf(month, sizeof month, "%04d_%02d/", local.tm_year + 1900, local.tm_mon + 1);
        folder += month;
    }
    return folder;
}

// Program "app", key "cam", 7 March 2025 09:05, process 1234 and index 1 give
// "app_cam_202503070905_1234_001.log". The time stops at minutes, so the index separates files
// opened within one minute.
std::string LogFileName(std::string_view program, std::string_view key, const std::tm& local, long pid, uint32_t index)
{
    char tail[64];
    snprintf(tail, sizeof tail, "_%04d%02d%02d%02d%02d_%ld_%03u.log", local.tm_year + 1900, local.tm_mon + 1,
        local.tm_mday, local.tm_hour, local.tm_min, pid, index);
    std::string name = FileNameSafe(program);
    name += '_';
    // A logger key holds escapes already (see FileNameSafe); they are kept as they are.
    name += Escaped(key, true);
    name += tail;
    return name;
}

std::string ProgramName()
{
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink adds no terminator and cuts long paths silently, so a completely filled buffer
    // counts as failure and yields an empty name.
    if (n <= 0 || size_t(n) >= sizeof buffer)
        return {};
    const std::string_view path(buffer, size_t(n));
    const auto slash = path.rfind('/');
    return FileNameSafe(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string StateLogFolder()
{
    const std::string base = zkr::os::UserBaseFolder("XDG_STATE_HOME", ".local/state");
    return base.empty() ? base : base + "/zkr/Log";
}

LogFile::~LogFile() { Close(); }

// Leaves errno describing the failure for Open to report. The index advances only once a file is
// open, so a failed attempt uses up no number.
bool LogFile::OpenIn(const std::string& path, const LogTarget& target, const std::tm& local, mode_t folderMode)
{
    const std::string folder = LogFolder(path, local, target.monthFolders);
    if (!zkr::os::MakeFolders(folder, folderMode))
        return false;
    static const std::string program = ProgramName();
    m_filePath = folder + LogFileName(program, target.key, local, long(getpid()), m_index + 1);
    // O_NOFOLLOW refuses a symbolic link as the last path component; O_CLOEXEC keeps the
    // descriptor out of programs started later.
    const int fd = open(m_filePath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    m_file = fdopen(fd, "ab");
    if (!m_file) {
        // close may overwrite errno, so the fdopen error is put back afterwards.
        const int error = errno;
        close(fd);
        errno = error;
        return false;
    }
    ++m_index;
    struct stat st {};
    // Appending may continue an existing file, so its present length counts towards the limit.
    m_size = fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
    return true;
}

bool LogFile::Open(const LogTarget& target, const std::tm& local)
{
    Close();
    if (!OpenIn(target.path, target, local, 0755)) {
        // Saved at once, since the fallback attempt below changes errno.
        const int error = errno;
        const std::string own = LogFolder(target.path, {}, false);
        // The state folder is the user's own: made private, as the XDG rules ask.
        const std::string state = StateLogFolder();
        const bool moved = !state.empty() && state != target.path && OpenIn(state, target, local, 0700);
        if (!g_toldWhereLogsGo.exchange(true)) {
            if (moved)
                zkr::os::DebugPrintf("Log files go to %s/: %s cannot hold them (%s)", state.c_str(), own.c_str(),
                                     strerrordesc_np(error));
            else
                zkr::os::DebugPrintf("Log files cannot be written: %s cannot hold them (%s), nor can %s",
                                     own.c_str(), strerrordesc_np(error), state.empty() ? "a state folder" : state.c_str());
        }
        if (!moved)
            return false;
    }
    // Records the requested path even when the file went to the state folder. Write compares
    // against this path; storing the fallback would make it reopen at every line.
    m_path = target.path;
    m_monthFolders = target.monthFolders;
    m_year = local.tm_year;
    m_month = local.tm_mon;
    return true;
}

bool LogFile::Write(const LogTarget& target, const std::tm& local, std::string_view line)
{
    bool reopen = m_file == nullptr;
    // With a limit of 100 and 90 bytes written, a 10-byte line still fits and a 20-byte line
    // rolls. The test for a non-empty file lets an oversized line go into a fresh one.
    if (!reopen && m_size > 0 && m_size + line.size() > target.limitBytes)
        reopen = true;
    if (!reopen && (m_path != target.path || m_monthFolders != target.monthFolders))
        reopen = true;
    // A new month matters only with month folders; otherwise the file runs on until another
    // condition rolls it.
    if (!reopen && target.monthFolders && (m_year != local.tm_year || m_month != local.tm_mon))
        reopen = true;
    if (reopen && !Open(target, local))
        return false;
    // Success means stdio accepted the bytes; they may stay in its buffer until Flush or Close.
    if (std::fwrite(line.data(), 1, line.size(), m_file) != line.size())
        return false;
    m_size += line.size();
    return true;
}

void LogFile::Flush()
{
    if (m_file)
        std::fflush(m_file);
}

// Can be called repeatedly, as the pointer is cleared. m_index is kept, so numbering continues
// across rolls.
void LogFile::Close()
{
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_size = 0;
}

} // namespace zkr::log
