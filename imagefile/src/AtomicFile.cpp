// The temporary-file-and-rename write behind every image file.
#include "AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zkr::imagefile {
namespace {

// Rename works only within one file system, so the temporary file must share the target's folder:
// "a.bmp" gives ".", "/a.bmp" gives "/" and "/x/a.bmp" gives "/x".
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::atomic<uint32_t> g_counter{0};

} // namespace

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Open(const char* target)
{
    target_ = target;
    const std::string folder = FolderOf(target_);
    for (int attempt = 0; attempt < 16; ++attempt) {
        // The process id keeps processes apart, and the atomic counter keeps saves within one
        // process apart.
        temp_ = folder + "/.zkr-save-" + std::to_string(getpid()) + "-" + std::to_string(g_counter++) + ".tmp";
        // O_EXCL: never follow or reuse a name someone else put there; 0666 lets the umask decide.
        fd_ = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            open_ = true;
            return true;
        }
        // Only a name collision is worth another try with the next counter value; other errors end
        // the loop.
        if (errno != EEXIST)
            break;
    }
    temp_.clear();
    return false;
}

FILE* AtomicFile::Stream()
{
    if (!stream_ && fd_ >= 0) {
        stream_ = fdopen(fd_, "wb");
        // The stream now owns the descriptor, and clearing fd_ prevents a second close.
        if (stream_)
            fd_ = -1;
    }
    return stream_;
}

int AtomicFile::TakeDescriptor()
{
    // open_ stays set, so Commit still renames the file and Discard still removes it.
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

bool AtomicFile::Commit()
{
    if (!open_)
        return false;
    bool ok = true;
    if (stream_) {
        ok = fflush(stream_) == 0 && !ferror(stream_);
        // fclose stands before ok so that it runs even after a failed flush.
        ok = fclose(stream_) == 0 && ok;
        stream_ = nullptr;
    }
    if (fd_ >= 0) {
        ok = close(fd_) == 0 && ok;
        fd_ = -1;
    }
    if (ok && rename(temp_.c_str(), target_.c_str()) == 0) {
        open_ = false;
        return true;
    }
    Discard();
    return false;
}

// Repeated calls do no harm, and after a successful Commit open_ is false, so the destructor
// removes nothing.
void AtomicFile::Discard()
{
    if (stream_)
        fclose(stream_);
    if (fd_ >= 0)
        close(fd_);
    stream_ = nullptr;
    fd_ = -1;
    if (open_)
        unlink(temp_.c_str());
    open_ = false;
}

} // namespace zkr::imagefile
