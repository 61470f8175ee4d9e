// The recording's file behind an AVIOContext of our own.
#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {
constexpr int kBufferBytes = 256 * 1024;
}

std::unique_ptr<OutputFile> OutputFile::Create(const char* path)
{
    // Non-blocking only for the open itself, so that a FIFO without a reader fails at once
    // instead of hanging the start.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        return nullptr;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<OutputFile> file(new OutputFile(fd, path));
    struct stat st {};
    file->m_regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    if (buffer) {
        file->m_context = avio_alloc_context(buffer, kBufferBytes, 1, file.get(), nullptr, &OutputFile::Write,
                                             &OutputFile::Seek);
        if (!file->m_context)
            av_free(buffer);
    }
    return file;
}

OutputFile::OutputFile(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}

OutputFile::~OutputFile()
{
    if (m_context) {
        av_freep(&m_context->buffer);
        avio_context_free(&m_context);
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

int OutputFile::Write(void* opaque, uint8_t* data, int size)
{
    auto* self = static_cast<OutputFile*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(self->m_fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            self->m_writeFailed = true;
            return n < 0 ? AVERROR(errno) : AVERROR(EIO);
        }
        done += int(n);
    }
    return done;
}

int64_t OutputFile::Seek(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<OutputFile*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(self->m_fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(self->m_fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

bool OutputFile::Close()
{
    if (m_fd < 0)
        return false;
    bool ok = m_context != nullptr;
    if (m_context) {
        avio_flush(m_context);
        ok = m_context->error == 0 && !m_writeFailed;
    }
    // close() reports write-back failures of some file systems, so its result counts too.
    if (::close(m_fd) != 0)
        ok = false;
    m_fd = -1;
    return ok;
}

void OutputFile::Remove()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    // A device or pipe given as the name is never removed.
    if (m_regular)
        ::unlink(m_path.c_str());
}
