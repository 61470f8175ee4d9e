// The recording's file behind an AVIOContext of our own.
#include "OutputFile.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {
constexpr int kBufferBytes = 256 * 1024;
// Room is set aside this far ahead of what is needed, so the file system is asked once every few
// frames rather than for each; close to the end of the space the exact need is asked for.
constexpr uint64_t kReserveAhead = 4u << 20;

// The process's file-size limit; UINT64_MAX when there is none.
uint64_t FileSizeLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    return uint64_t(limit.rlim_cur);
}
} // namespace

std::unique_ptr<OutputFile> OutputFile::Create(const char* path)
{
    std::unique_ptr<OutputFile> file(new OutputFile());
    if (!file->m_file.Open(path, zkr::os::ReplaceFile::NewFile::kAtOnce))
        return nullptr;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    if (buffer) {
        file->m_context = avio_alloc_context(buffer, kBufferBytes, 1, file.get(), nullptr, &OutputFile::Write,
                                             &OutputFile::Seek);
        if (!file->m_context)
            av_free(buffer);
        // A FIFO is written front to back: muxers that can then leave their headers as they
        // are do so, the others refuse at the start.
        else if (!file->m_file.Seekable())
            file->m_context->seekable = 0;
    }
    return file;
}

OutputFile::~OutputFile()
{
    if (m_context) {
        av_freep(&m_context->buffer);
        avio_context_free(&m_context);
    }
}

bool OutputFile::WriteOut(const uint8_t* data, size_t size)
{
    const int fd = m_file.Descriptor();
    const bool positioned = m_file.Seekable();
    for (size_t done = 0; done < size;) {
        const ssize_t n = positioned ? pwrite(fd, data + done, size - done, off_t(m_position + done))
                                     : write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

int OutputFile::Write(void* opaque, uint8_t* data, int size)
{
    auto* self = static_cast<OutputFile*>(opaque);
    if (size <= 0)
        return size;
    if (self->WriteOut(data, size_t(size))) {
        self->m_end = std::max(self->m_end, self->m_position + uint64_t(size));
    } else if (!self->m_failed) {
        self->m_failed = true;
        self->m_whole = self->m_end;
    }
    // Always taken as written: FFmpeg's I/O layer would otherwise drop every later write,
    // the header's updates at the end among them.
    self->m_position += uint64_t(size);
    return size;
}

int64_t OutputFile::Seek(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<OutputFile*>(opaque);
    if (!self->m_file.Seekable())
        return AVERROR(ESPIPE);
    if (whence & AVSEEK_SIZE)
        return int64_t(self->m_end);
    int64_t at = offset;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: break;
    case SEEK_CUR: at += int64_t(self->m_position); break;
    case SEEK_END: at += int64_t(self->m_end); break;
    default: return AVERROR(EINVAL);
    }
    if (at < 0)
        return AVERROR(EINVAL);
    self->m_position = uint64_t(at);
    return at;
}

bool OutputFile::Reserve(uint64_t bytes)
{
    if (!SetsSpaceAside() || bytes <= m_reserved)
        return true;
    const uint64_t limit = FileSizeLimit();
    if (bytes > limit) {
        errno = EFBIG;
        return false;
    }
    if (!m_allocates) {
        m_reserved = bytes;
        return true;
    }
    const auto allocate = [&](uint64_t to) {
        int rc;
        do
            rc = fallocate(m_file.Descriptor(), FALLOC_FL_KEEP_SIZE, off_t(m_reserved), off_t(to - m_reserved));
        while (rc != 0 && errno == EINTR);
        if (rc == 0)
            m_reserved = to;
        return rc == 0;
    };
    if (allocate(std::min(limit, bytes + kReserveAhead)) || allocate(bytes))
        return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return false;
    // A file system that sets nothing aside: writes tell instead, and the file is cut back to
    // what was written whole.
    m_allocates = false;
    m_reserved = bytes;
    return true;
}

bool OutputFile::Close()
{
    if (m_file.Descriptor() < 0)
        return false;
    bool ok = m_context != nullptr;
    if (m_context)
        avio_flush(m_context);
    if (SetsSpaceAside()) {
        // Also gives back the room set aside past the end.
        const uint64_t length = m_failed ? m_whole : m_end;
        ok = ftruncate(m_file.Descriptor(), off_t(length)) == 0 && ok;
    }
    ok = !m_failed && ok;
    return m_file.Commit() && ok;
}

void OutputFile::Remove() { m_file.Discard(); }
