// A recording's file as FFmpeg writes it: a plain file opened by us, behind an AVIOContext of
// our own, so that no name ever reaches FFmpeg's URL protocols ("pipe:", "tcp:" and the like are
// file names here) and every write, seek and close is checked. The name is resolved as the image
// files' are (zkr::os::ReplaceFile): a recording with no older file to protect is written under
// its own name from the start, so a killed recording's frames are where the user looks; one that
// would replace an older file is written beside it until it holds a frame. A device or FIFO is
// written in place.
//
// A recording must be able to end even when the disk or the file-size limit does not let it go on:
// room is set aside ahead of each write (Reserve), so that the writer can stop before a frame
// that would not fit and still finish the file. Should a write fail all the same, the failure is
// kept here rather than handed to FFmpeg, whose I/O layer would then drop everything after it,
// the finishing writes into the header included; the file is cut back to what was written before
// the failure when it is closed.
#pragma once

#include <cstdint>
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

    // Makes sure the file may grow to `bytes` in all: within the process's file-size limit, and
    // with the space taken where the file system can set it aside. False (errno EFBIG, ENOSPC,
    // EDQUOT...) when it cannot: the caller then writes no more than it had planned before.
    bool Reserve(uint64_t bytes);
    // True once a write failed.
    bool Failed() const { return m_failed; }
    // True while an older file of the name is kept until this one holds something.
    bool Replacing() const { return m_file.Replacing(); }
    // Puts the recording in the older file's place now (it holds a frame).
    bool PutInPlace() { return m_file.PutInPlace(); }

    // Flushes and closes the file and leaves it under its name, cut back to what was written
    // before a failed write and without the room set aside past its end. False when a write, the
    // close or the rename failed (what could be kept is kept).
    bool Close();
    // Drops the new file and keeps an older one: for a recording that holds nothing.
    void Remove();

private:
    OutputFile() = default;
    static int Write(void* opaque, uint8_t* data, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);
    bool WriteOut(const uint8_t* data, size_t size);
    bool SetsSpaceAside() const { return m_file.Seekable() && !m_file.IsDeviceOrFifo(); }

    zkr::os::ReplaceFile m_file;
    AVIOContext* m_context = nullptr;
    uint64_t m_position = 0; // where the next write goes
    uint64_t m_end = 0;      // the file's length as written
    uint64_t m_whole = 0;    // its length before the first failed write
    uint64_t m_reserved = 0; // room set aside up to here
    bool m_failed = false;
    bool m_allocates = true; // the file system sets space aside for us
};
