// Writing a file under a name the application gives, so that the name shows the old content or
// the whole new content, never a part. A symbolic link is followed to its target, which is the
// file replaced: the new content goes into a temporary file created exclusively, under an
// unpredictable name, in the target's folder, and is renamed over the target once all of it was
// written; an existing target keeps its permission bits, and its owner and group where the
// process may set them. A target that is no regular file (a device, a FIFO) cannot be replaced:
// it is written in place, and a FIFO without a reader is refused at once instead of blocking.
// Folders and sockets are refused.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <string>

#include "ZKR_Export.h"

namespace zkr::os {

class ZKR_API ReplaceFile {
public:
    ReplaceFile() = default;
    ReplaceFile(const ReplaceFile&) = delete;
    ReplaceFile& operator=(const ReplaceFile&) = delete;
    // Discards what was not committed.
    ~ReplaceFile();

    // Resolves `name` and opens what is to be written; false (errno set, nothing created) when
    // the name cannot take a file. Called once.
    bool Open(const char* name);

    // The descriptor to write to (owned by this object), -1 before Open and after Commit.
    int Descriptor() const { return m_fd; }
    // True when the target is a device or FIFO written in place, not replaced whole.
    bool InPlace() const { return m_inPlace; }
    // False for a target written in place that cannot seek (a FIFO): writers that must go back
    // to fill in a header refuse it before they write anything.
    bool Seekable() const { return m_seekable; }

    // Write all bytes or fail; a failure is remembered and fails Commit.
    bool Write(const void* data, size_t bytes);
    bool WriteVector(const iovec* parts, size_t count);
    // Marks the content as incomplete (a writer that failed on its own), so Commit discards it.
    void Fail() { m_failed = true; }

    // Closes the descriptor and puts the file in place: true when everything was written,
    // closed and renamed. Otherwise the temporary file is removed and the target left as it
    // was; false.
    bool Commit();
    // Removes the temporary file (a device or FIFO is only closed).
    void Discard();

private:
    std::string m_target;
    std::string m_temporary; // empty when writing in place
    int m_fd = -1;
    bool m_open = false;
    bool m_inPlace = false;
    bool m_seekable = true;
    bool m_failed = false;
};

} // namespace zkr::os
