// Whole-or-nothing writes under a given name: link resolution, the temporary file beside the
// target, in-place writes of devices and FIFOs, and the final rename.
#include "zkr/os/replace_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>

namespace zkr::os {
namespace {

// As many links as the kernel follows in one path before it gives ELOOP.
constexpr int kMaxLinks = 40;
constexpr size_t kBatch = IOV_MAX;

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows links from `name` to the name they end at. `exists` false: nothing is there yet (a new
// file, or a link that points at no file), and `st` says nothing.
bool ResolveTarget(const char* name, std::string& target, struct stat& st, bool& exists)
{
    std::string path = name;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        if (lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return false;
            exists = false;
            target = path;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            target = path;
            return true;
        }
        char link[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), link, sizeof link);
        if (n < 0)
            return false;
        if (n == 0 || size_t(n) == sizeof link) {
            errno = n == 0 ? ENOENT : ENAMETOOLONG;
            return false;
        }
        const std::string to(link, size_t(n));
        path = to[0] == '/' ? to : FolderOf(path) + "/" + to;
    }
    errno = ELOOP;
    return false;
}

// Letters and digits nobody can guess; O_EXCL keeps the name exclusive even when the random
// source fails and the fallback is guessable.
std::string RandomText(size_t length)
{
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<uint64_t> fallback{0};
    uint8_t bytes[32] = {};
    if (length > sizeof bytes)
        length = sizeof bytes;
    if (getrandom(bytes, length, GRND_NONBLOCK) != ssize_t(length)) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        uint64_t x = uint64_t(now.tv_nsec) ^ (uint64_t(getpid()) << 32) ^ fallback.fetch_add(0x9E3779B97F4A7C15ull);
        for (size_t i = 0; i < length; ++i, x = x * 6364136223846793005ull + 1442695040888963407ull)
            bytes[i] = uint8_t(x >> 56);
    }
    std::string text(length, 'a');
    for (size_t i = 0; i < length; ++i)
        text[i] = kAlphabet[bytes[i] % (sizeof kAlphabet - 1)];
    return text;
}

} // namespace

ReplaceFile::~ReplaceFile() { Discard(); }

bool ReplaceFile::Open(const char* name)
{
    if (m_open || !name || !*name) {
        errno = EINVAL;
        return false;
    }
    struct stat st {};
    bool exists = false;
    if (!ResolveTarget(name, m_target, st, exists))
        return false;

    if (exists && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        // Non-blocking only for the open itself, so a FIFO without a reader fails (ENXIO) at once.
        const int fd = open(m_target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return false;
        struct stat now {};
        const int flags = fcntl(fd, F_GETFL);
        // A regular file that took the name since it was looked at is not written in place.
        if (fstat(fd, &now) != 0 || S_ISREG(now.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
            close(fd);
            errno = EAGAIN;
            return false;
        }
        m_fd = fd;
        m_inPlace = m_open = true;
        m_seekable = lseek(fd, 0, SEEK_CUR) >= 0;
        return true;
    }

    // Set-id bits are not carried over to new content. A new file gets what the umask leaves of 0666.
    mode_t mode = exists ? (st.st_mode & 0777) : 0666;
    const std::string folder = FolderOf(m_target);
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string candidate = folder + "/.zkr-" + RandomText(16) + ".tmp";
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            if (exists) {
                // The old owner and group where the process may give them; a group that cannot
                // be kept gets none of the old group's rights.
                if (fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, uid_t(-1), st.st_gid) != 0)
                    mode &= ~mode_t(070);
                // The umask may have narrowed the bits: they are restored. Should that fail, the
                // file stays narrower than before, never wider.
                (void)fchmod(fd, mode);
            }
            m_fd = fd;
            m_temporary = std::move(candidate);
            m_open = true;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool ReplaceFile::Write(const void* data, size_t bytes)
{
    const iovec part{const_cast<void*>(data), bytes};
    return WriteVector(&part, 1);
}

bool ReplaceFile::WriteVector(const iovec* parts, size_t count)
{
    if (m_fd < 0 || m_failed) {
        errno = m_fd < 0 ? EBADF : EIO; // the content is incomplete already
        m_failed = true;
        return false;
    }
    size_t next = 0, offset = 0; // the first byte not yet written: parts[next], offset bytes in
    iovec batch[kBatch];
    for (;;) {
        while (next < count && parts[next].iov_len == offset) {
            ++next;
            offset = 0;
        }
        if (next == count)
            return true;
        int n = 0;
        for (size_t i = next; i < count && n < int(kBatch); ++i) {
            const size_t skip = i == next ? offset : 0;
            batch[n].iov_base = static_cast<char*>(parts[i].iov_base) + skip;
            batch[n].iov_len = parts[i].iov_len - skip;
            ++n;
        }
        ssize_t done = writev(m_fd, batch, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            if (done == 0)
                errno = EIO;
            m_failed = true;
            return false;
        }
        for (size_t left = size_t(done); left > 0;) {
            const size_t rest = parts[next].iov_len - offset;
            if (left < rest) {
                offset += left;
                break;
            }
            left -= rest;
            ++next;
            offset = 0;
        }
    }
}

bool ReplaceFile::Commit()
{
    if (!m_open)
        return false;
    bool ok = !m_failed;
    // Some file systems report write-back failures only at the close.
    if (m_fd >= 0 && close(m_fd) != 0)
        ok = false;
    m_fd = -1;
    if (ok && !m_inPlace)
        ok = rename(m_temporary.c_str(), m_target.c_str()) == 0;
    if (!ok) {
        Discard();
        return false;
    }
    m_open = false;
    return true;
}

void ReplaceFile::Discard()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    if (m_open && !m_inPlace)
        unlink(m_temporary.c_str());
    m_open = false;
}

} // namespace zkr::os
