// A recording's file as FFmpeg writes it: a plain file opened by us, behind an AVIOContext of
// our own, so that no name ever reaches FFmpeg's URL protocols ("pipe:", "tcp:" and the like are
// file names here) and every write, seek and close is checked. The file is written as the image
// files are (zkr::os::ReplaceFile): beside the file the name leads to, which stays as it was
// until the recording is finished whole; a device or FIFO is written in place.
#pragma once

#include <memory>

#include "zkr/os/replace_file.h"

struct AVIOContext;

class OutputFile {
public:
    // Opens the name for a new recording; null when it cannot take one (nothing is created).
    static std::unique_ptr<OutputFile> Create(const char* path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Null when the I/O context could not be allocated.
    AVIOContext* Context() const { return m_context; }
    // Flushes, closes and puts the recording in place of the old file; false when a write, the
    // flush, the close or the rename failed, and then the new file is gone and the old one kept.
    bool Close();
    // Drops the new file and keeps the old one: for a recording that could not be started or
    // finished whole.
    void Remove();

private:
    OutputFile() = default;
    static int Write(void* opaque, uint8_t* data, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);

    zkr::os::ReplaceFile m_file;
    AVIOContext* m_context = nullptr;
};
