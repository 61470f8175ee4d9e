// The recording's file behind an AVIOContext of our own.
#include "OutputFile.h"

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
    std::unique_ptr<OutputFile> file(new OutputFile());
    if (!file->m_file.Open(path))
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

int OutputFile::Write(void* opaque, uint8_t* data, int size)
{
    auto* self = static_cast<OutputFile*>(opaque);
    if (size > 0 && !self->m_file.Write(data, size_t(size)))
        return AVERROR(errno ? errno : EIO);
    return size;
}

int64_t OutputFile::Seek(void* opaque, int64_t offset, int whence)
{
    const int fd = static_cast<OutputFile*>(opaque)->m_file.Descriptor();
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

bool OutputFile::Close()
{
    if (m_file.Descriptor() < 0)
        return false;
    if (m_context) {
        avio_flush(m_context);
        if (m_context->error != 0)
            m_file.Fail();
    } else {
        m_file.Fail();
    }
    return m_file.Commit();
}

void OutputFile::Remove() { m_file.Discard(); }
