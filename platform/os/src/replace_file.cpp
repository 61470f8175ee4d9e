// Whole-or-nothing writes under a given name: the walk to the target (links followed under the
// sticky-folder rule), the temporary file beside it, the files written in place, and the final
// rename. Everything after the walk is done relative to the target's folder, so a folder or link
// swapped in on the way after the walk is never followed.
#include "zkr/os/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <string_view>

#include "zkr/os/temporary_file.h"

namespace zkr::os {
namespace {

// As many links as the kernel follows in one path before it gives ELOOP.
constexpr int kMaxLinks = 40;
constexpr size_t kBatch = IOV_MAX;
// Times the name is looked up again when it changed between the look and the open.
constexpr int kLookups = 4;

// The components of a path, "." and empty ones left out, placed in front of `into`.
void PrependComponents(std::string_view path, std::deque<std::string>& into)
{
    std::deque<std::string> parts;
    for (size_t at = 0; at <= path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(at, end - at);
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        at = end + 1;
    }
    into.insert(into.begin(), parts.begin(), parts.end());
}

int OpenRoot(bool absolute) { return open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC); }

// The kernel's rule for links in sticky world-writable folders: such a link is followed only by
// its owner, or when it belongs to the folder's owner.
bool MayFollow(int folder, const struct stat& link)
{
    struct stat dir {};
    if (fstat(folder, &dir) != 0)
        return false;
    if ((dir.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
        return true;
    return link.st_uid == geteuid() || link.st_uid == dir.st_uid;
}

// The folder that holds the file `name` leads to (an O_PATH descriptor, the caller's to close),
// the file's name in it, and what is there (`exists` false: nothing yet). Links are followed one
// component at a time, as the kernel would follow them, under the rule above.
bool Resolve(const char* name, int& folderOut, std::string& leaf, struct stat& st, bool& exists)
{
    const std::string_view whole(name);
    if (whole.back() == '/') {
        errno = EISDIR; // a name that can only be a folder
        return false;
    }
    int folder = OpenRoot(whole.front() == '/');
    if (folder < 0)
        return false;
    std::deque<std::string> todo;
    PrependComponents(whole, todo);
    int links = 0;
    const auto fail = [&](int error) {
        close(folder);
        errno = error;
        return false;
    };
    while (!todo.empty()) {
        const std::string part = std::move(todo.front());
        todo.pop_front();
        const bool last = todo.empty();
        struct stat here {};
        if (fstatat(folder, part.c_str(), &here, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !last)
                return fail(errno);
            exists = false;
            folderOut = folder;
            leaf = part;
            return true;
        }
        if (S_ISLNK(here.st_mode)) {
            if (++links > kMaxLinks)
                return fail(ELOOP);
            if (!MayFollow(folder, here))
                return fail(EACCES);
            char text[PATH_MAX];
            const ssize_t n = readlinkat(folder, part.c_str(), text, sizeof text);
            if (n < 0)
                return fail(errno);
            if (n == 0 || size_t(n) == sizeof text)
                return fail(n == 0 ? ENOENT : ENAMETOOLONG);
            const std::string_view to(text, size_t(n));
            if (last && to.back() == '/')
                return fail(EISDIR);
            if (to.front() == '/') {
                close(folder);
                folder = OpenRoot(true);
                if (folder < 0)
                    return false;
            }
            PrependComponents(to, todo);
            if (todo.empty())
                return fail(EISDIR); // a link to "/" or "."
            continue;
        }
        if (last) {
            exists = true;
            st = here;
            folderOut = folder;
            leaf = part;
            return true;
        }
        // O_NOFOLLOW: a link put here since the look is not followed unchecked.
        const int next = openat(folder, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return fail(errno);
        close(folder);
        folder = next;
    }
    return fail(EISDIR); // "/" or "."
}

} // namespace

ReplaceFile::~ReplaceFile() { Discard(); }

bool ReplaceFile::Open(const char* name, NewFile newFile)
{
    if (m_kind != Kind::kNone || !name || !*name) {
        errno = EINVAL;
        return false;
    }
    for (int lookup = 0; lookup < kLookups; ++lookup) {
        int folder = -1;
        std::string leaf;
        struct stat st {};
        bool exists = false;
        if (!Resolve(name, folder, leaf, st, exists))
            return false;
        m_folder = folder;
        m_leaf = std::move(leaf);
        if (OpenResolved(folder, m_leaf, exists, st, newFile))
            return true;
        const int error = errno;
        Close();
        if (error != EAGAIN) {
            errno = error;
            return false;
        }
    }
    errno = EAGAIN;
    return false;
}

// EAGAIN: what is under the name changed since it was looked at; the caller looks again.
bool ReplaceFile::OpenResolved(int folder, const std::string& leaf, bool exists, const struct stat& st, NewFile newFile)
{
    m_seekable = true;
    m_failed = false;
    if (exists) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        if (!S_ISREG(st.st_mode))
            return OpenInPlace(folder, leaf, st, true);
        if (st.st_nlink > 1)
            return OpenInPlace(folder, leaf, st, false);
        // Set-id bits are not carried over to new content.
        mode_t mode = st.st_mode & 0777;
        const int fd = CreateTemporaryFile(folder, mode, m_temporary);
        if (fd < 0)
            return OpenInPlace(folder, leaf, st, false); // no temporary file can be made beside it
        // The old owner and group where the process may give them; a group that cannot be kept
        // gets none of the old group's rights.
        if (fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, uid_t(-1), st.st_gid) != 0)
            mode &= ~mode_t(070);
        // The umask may have narrowed the bits: they are restored. Should that fail, the file
        // stays narrower than before, never wider.
        (void)fchmod(fd, mode);
        m_fd = fd;
        m_kind = Kind::kTemporary;
    } else if (newFile == NewFile::kAtOnce) {
        RemoveLeftTemporaries(folder);
        // A new file gets what the umask leaves of 0666. O_EXCL: a name taken meanwhile is
        // looked at again, never written through.
        const int fd = openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                errno = EAGAIN;
            return false;
        }
        m_fd = fd;
        m_kind = Kind::kCreated;
    } else {
        const int fd = CreateTemporaryFile(folder, 0666, m_temporary);
        if (fd < 0)
            return false;
        m_fd = fd;
        m_kind = Kind::kTemporary;
    }
    struct stat made {};
    if (fstat(m_fd, &made) == 0) {
        m_device = made.st_dev;
        m_inode = made.st_ino;
    }
    return true;
}

bool ReplaceFile::OpenInPlace(int folder, const std::string& leaf, const struct stat& st, bool special)
{
    // Non-blocking only for the open itself, so a FIFO without a reader fails (ENXIO) at once.
    const int fd = openat(folder, leaf.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ELOOP)
            errno = EAGAIN; // a link took the name
        return false;
    }
    struct stat now {};
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
        close(fd);
        errno = EAGAIN; // another file took the name
        return false;
    }
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0 || (!special && ftruncate(fd, 0) != 0)) {
        const int error = errno;
        close(fd);
        errno = error;
        return false;
    }
    m_fd = fd;
    m_kind = special ? Kind::kDeviceOrFifo : Kind::kInPlace;
    m_seekable = !special || lseek(fd, 0, SEEK_CUR) >= 0;
    m_device = now.st_dev;
    m_inode = now.st_ino;
    return true;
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

bool ReplaceFile::PutInPlace()
{
    if (m_kind != Kind::kTemporary)
        return m_kind != Kind::kNone;
    if (renameat(m_folder, m_temporary.c_str(), m_folder, m_leaf.c_str()) != 0)
        return false;
    m_temporary.clear();
    m_kind = Kind::kCreated;
    return true;
}

bool ReplaceFile::Commit()
{
    if (m_kind == Kind::kNone)
        return false;
    if (m_failed) {
        Discard();
        return false;
    }
    // Some file systems report write-back failures only at the close.
    bool ok = m_fd < 0 || close(m_fd) == 0;
    m_fd = -1;
    if (ok && m_kind == Kind::kTemporary)
        ok = renameat(m_folder, m_temporary.c_str(), m_folder, m_leaf.c_str()) == 0;
    if (!ok) {
        const int error = errno;
        Discard();
        errno = error;
        return false;
    }
    m_kind = Kind::kNone;
    Close();
    return true;
}

void ReplaceFile::Discard()
{
    const auto stillOurs = [&] {
        struct stat st {};
        return fstatat(m_folder, m_leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == m_device &&
               st.st_ino == m_inode;
    };
    switch (m_kind) {
    case Kind::kTemporary:
        unlinkat(m_folder, m_temporary.c_str(), 0);
        break;
    case Kind::kCreated:
        if (stillOurs())
            unlinkat(m_folder, m_leaf.c_str(), 0);
        break;
    case Kind::kInPlace: {
        // The old content is gone already; what was written of the new is not left as if whole.
        int fd = m_fd;
        if (fd < 0 && stillOurs())
            fd = openat(m_folder, m_leaf.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        if (fd >= 0) {
            (void)ftruncate(fd, 0);
            if (fd != m_fd)
                close(fd);
        }
        break;
    }
    case Kind::kDeviceOrFifo:
    case Kind::kNone:
        break;
    }
    m_kind = Kind::kNone;
    Close();
}

void ReplaceFile::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    if (m_folder >= 0)
        close(m_folder);
    m_folder = -1;
    m_temporary.clear();
}

} // namespace zkr::os
