// Settings folder, document file names, locking and safe replacement of document files.
#include "SettingsStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "zkr/os/folders.h"
#include "zkr/os/temporary_file.h"

namespace zkr::xml {
namespace {

// Keeps file names well inside NAME_MAX with room for ".xml", ".lock" and temporary suffixes.
constexpr size_t kMaxStem = 200;
// A cut stem stays under kMaxStem: 180 characters, '~' and 16 hex digits make 197.
constexpr size_t kCutStem = 180;

bool IsPlain(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// 64-bit FNV-1a; the unsigned multiply wraps by design. The result becomes part of file names on
// disk, so a change here would make documents with over-long names lose their files.
uint64_t Fnv1a64(std::string_view text)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}


bool WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 counts as failure, since retrying it could loop forever.
        if (n <= 0)
            return false;
        text.remove_prefix(size_t(n));
    }
    return true;
}

} // namespace

std::string SettingsFolder()
{
    std::string folder;
    const char* override = getenv("ZKR_SETTINGS_DIR");
    if (override && override[0] != '\0') {
        folder = override;
    } else {
        folder = zkr::os::UserBaseFolder("XDG_CONFIG_HOME", ".config");
        if (folder.empty())
            return {};
        folder += "/zkr";
    }
    // `folder` is not empty on either path here, so back() is valid. Callers append file names
    // directly to the result.
    if (folder.back() != '/')
        folder.push_back('/');
    return folder;
}

std::string DocumentStem(std::string_view name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string stem;
    stem.reserve(name.size());
    for (const unsigned char c : name) {
        if (IsPlain(c)) {
            // Folding gives "Audio" and "AUDIO" one file. '%' is not plain and becomes %25, so an
            // escape cannot collide with a literal name: "a b" gives A%20B.
            stem.push_back(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : char(c));
        } else {
            stem.push_back('%');
            stem.push_back(hex[c >> 4]);
            stem.push_back(hex[c & 15]);
        }
    }
    if (stem.size() > kMaxStem) {
        char tail[24];
        // Hash before the cut, so that stems differing only past character 180 get different
        // tails. The loop above writes '~' as %7E, so a cut stem never equals an uncut one.
        snprintf(tail, sizeof tail, "~%016llX", (unsigned long long)Fnv1a64(stem));
        stem.resize(kCutStem);
        stem += tail;
    }
    return stem;
}

// Waits until the lock is free; failure shows only through Held(). The lock has its own file
// because ReplaceFile puts a new inode under the document's name, and a flock stays with the old
// one.
ExclusiveLock::ExclusiveLock(const std::string& lockPath)
{
    m_fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0)
        return;
    int rc;
    do
        rc = flock(m_fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        close(m_fd);
        m_fd = -1;
    }
}

ExclusiveLock::~ExclusiveLock()
{
    if (m_fd >= 0)
        close(m_fd); // closing drops the lock
}

// After Failed, `text` may hold the part read before the error, so use it only on Ok.
ReadResult ReadFile(const std::string& path, std::string& text)
{
    text.clear();
    // Without O_NONBLOCK the open of a FIFO would wait for a writer that may never come; a socket
    // cannot be opened at all (ENXIO).
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::Missing : errno == ENXIO ? ReadResult::NotRegular : ReadResult::Failed;
    struct stat st {};
    // Checks the opened descriptor, not the path, so the file tested is the file read even if the
    // name is replaced meanwhile.
    if (fstat(fd, &st) != 0) {
        close(fd);
        return ReadResult::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return ReadResult::NotRegular;
    }
    char buffer[16384];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return ReadResult::Failed;
        }
        if (n == 0)
            break;
        text.append(buffer, size_t(n));
    }
    close(fd);
    return ReadResult::Ok;
}

bool ReplaceFile(const std::string& path, std::string_view text, mode_t mode)
{
    const size_t slash = path.rfind('/');
    // The temporary file must share the target's folder, as rename cannot cross file systems:
    // "a.xml" gives ".", "/a.xml" gives "/", "/x/a.xml" gives "/x".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string temp;
    const int fd = zkr::os::CreateTemporaryFile(folder, mode, temp);
    if (fd < 0)
        return false;
    // fchmod sets the exact mode whatever the umask. The data is synced before the rename, so that
    // after a crash the name does not lead to unwritten content.
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, text) && fdatasync(fd) == 0;
    // close comes first in the condition so that it runs even when an earlier step failed.
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp.c_str(), path.c_str()) == 0)
        return true;
    unlink(temp.c_str());
    return false;
}

bool MoveAside(const std::string& path)
{
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    const std::string base = path + ".corrupt-" + stamp + "-" + std::to_string(getpid());
    // The first try uses the plain base name; a taken name leads to "-1", "-2" and so on, up to
    // "-999".
    for (int n = 0; n < 1000; ++n) {
        const std::string aside = n == 0 ? base : base + "-" + std::to_string(n);
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno == EEXIST)
            continue;
        // These two errors mean that the flag or the call is not supported; any other ends the
        // attempt with the file still in place.
        if (errno != EINVAL && errno != ENOSYS)
            return false;
        // A file system without no-replace renames: a hard link fails rather than replaces.
        if (link(path.c_str(), aside.c_str()) == 0)
            return unlink(path.c_str()) == 0;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

} // namespace zkr::xml
