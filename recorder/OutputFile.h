// A recording's file as FFmpeg writes it: a plain file opened by us, behind an AVIOContext of
// our own, so that no name ever reaches FFmpeg's URL protocols ("pipe:", "tcp:" and the like are
// file names here) and every write, seek and close is checked.
#pragma once

#include <memory>
#include <string>

struct AVIOContext;

class OutputFile {
public:
    // Creates (or truncates) the file; null when it cannot be opened for writing.
    static std::unique_ptr<OutputFile> Create(const char* path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Null when the I/O context could not be allocated.
    AVIOContext* Context() const { return m_context; }
    // Flushes and closes; false when a write, the flush or the close failed.
    bool Close();
    // Closes (if still open) and deletes the file when it is a regular one: for a recording that
    // never started.
    void Remove();

private:
    OutputFile(int fd, std::string path);
    static int Write(void* opaque, uint8_t* data, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);

    int m_fd;
    std::string m_path;
    AVIOContext* m_context = nullptr;
    bool m_writeFailed = false;
    bool m_regular = false;
};
