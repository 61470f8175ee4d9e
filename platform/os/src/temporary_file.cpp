// Temporary files beside a target: their names, their exclusive creation and the removal of
// those whose writer is gone.
#include "zkr/os/temporary_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>
#include <iterator>

namespace zkr::os {
namespace {

constexpr std::string_view kPrefix = ".zkr-";
constexpr std::string_view kSuffix = ".tmp";
constexpr size_t kRandomLetters = 16;
constexpr int kAttempts = 8;
constexpr std::chrono::seconds kSweepInterval{60};

bool IsLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Letters and digits nobody can guess; O_EXCL keeps the name exclusive even when the random
// source fails and the fallback is guessable.
std::string RandomText()
{
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<uint64_t> fallback{0};
    uint8_t bytes[kRandomLetters] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        uint64_t x = uint64_t(now.tv_nsec) ^ (uint64_t(getpid()) << 32) ^ fallback.fetch_add(0x9E3779B97F4A7C15ull);
        for (size_t i = 0; i < sizeof bytes; ++i, x = x * 6364136223846793005ull + 1442695040888963407ull)
            bytes[i] = uint8_t(x >> 56);
    }
    std::string text(kRandomLetters, 'a');
    for (size_t i = 0; i < kRandomLetters; ++i)
        text[i] = kAlphabet[bytes[i] % (sizeof kAlphabet - 1)];
    return text;
}

// When each folder was last looked through by this process, by device and inode: a small table
// without a lock, so that a fork while another thread writes leaves nothing locked in the child,
// and keyed by the process too, so that a forked child looks for itself. Two folders that meet in
// one slot only cost an extra look.
struct SweepSlot {
    std::atomic<uint64_t> folder{0};
    std::atomic<int64_t> at{0};
};
SweepSlot g_sweeps[64];

bool SweepDue(int folderFd)
{
    struct stat st {};
    if (fstat(folderFd, &st) != 0)
        return false;
    const uint64_t key = ((uint64_t(st.st_dev) * 0x9E3779B97F4A7C15ull) ^ uint64_t(st.st_ino)) * 0xFF51AFD7ED558CCDull ^
                         uint64_t(getpid()) ^ 1;
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::steady_clock::now().time_since_epoch()).count();
    SweepSlot& slot = g_sweeps[key % std::size(g_sweeps)];
    if (slot.folder.load(std::memory_order_relaxed) == key &&
        now - slot.at.load(std::memory_order_relaxed) < kSweepInterval.count())
        return false;
    slot.at.store(now, std::memory_order_relaxed);
    slot.folder.store(key, std::memory_order_relaxed);
    return true;
}

bool ProcessIsGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

void Sweep(int folderFd)
{
    const int fd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    const pid_t self = getpid();
    const uid_t user = geteuid();
    const int saved = errno;
    while (const dirent* entry = readdir(dir)) {
        const pid_t writer = TemporaryFileWriter(entry->d_name);
        if (writer <= 0 || writer == self || !ProcessIsGone(writer))
            continue;
        // Only plain files of this user: in a shared folder a name of ours may be someone
        // else's file, which is theirs to remove.
        struct stat st {};
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != user)
            continue;
        unlinkat(fd, entry->d_name, 0);
    }
    closedir(dir);
    errno = saved;
}

int OpenFolder(const std::string& folder)
{
    return open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

pid_t TemporaryFileWriter(std::string_view name)
{
    if (name.size() < kPrefix.size() + kSuffix.size() + kRandomLetters + 2 || name.substr(0, kPrefix.size()) != kPrefix ||
        name.substr(name.size() - kSuffix.size()) != kSuffix)
        return 0;
    name.remove_prefix(kPrefix.size());
    name.remove_suffix(kSuffix.size());
    const size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 10 || name.size() - dash - 1 != kRandomLetters ||
        name[0] == '0')
        return 0;
    int64_t pid = 0;
    for (size_t i = 0; i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        pid = pid * 10 + (name[i] - '0');
    }
    for (const char c : name.substr(dash + 1))
        if (!IsLetterOrDigit(c))
            return 0;
    return pid <= INT_MAX ? pid_t(pid) : 0;
}

void RemoveLeftTemporaries(int folderFd)
{
    if (SweepDue(folderFd))
        Sweep(folderFd);
}

void RemoveLeftTemporaries(const std::string& folder)
{
    const int fd = OpenFolder(folder);
    if (fd < 0)
        return;
    RemoveLeftTemporaries(fd);
    close(fd);
}

int CreateTemporaryFile(int folderFd, mode_t mode, std::string& name)
{
    RemoveLeftTemporaries(folderFd);
    const std::string writer = std::string(kPrefix) + std::to_string(getpid()) + "-";
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string candidate = writer + RandomText() + std::string(kSuffix);
        const int fd = openat(folderFd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0) {
            name = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

int CreateTemporaryFile(const std::string& folder, mode_t mode, std::string& path)
{
    // The path is made before the file: running out of memory then leaves no file behind.
    std::string made = folder.empty() ? std::string() : folder + (folder.back() == '/' ? "" : "/");
    const size_t leaf = made.size();
    made.reserve(leaf + kPrefix.size() + 10 + 1 + kRandomLetters + kSuffix.size());
    const int folderFd = OpenFolder(folder);
    if (folderFd < 0)
        return -1;
    std::string name;
    name.reserve(made.capacity() - leaf);
    const int fd = CreateTemporaryFile(folderFd, mode, name);
    const int saved = errno;
    close(folderFd);
    errno = saved;
    if (fd >= 0) {
        made += name; // within the room reserved: no allocation
        path.swap(made);
    }
    return fd;
}

} // namespace zkr::os
