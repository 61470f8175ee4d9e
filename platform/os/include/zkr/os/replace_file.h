// Writing a file under a name the application gives, so that the name shows the old content or
// the whole new content, never a part. Symbolic links are followed to the file they lead to,
// which is the file replaced; in a sticky world-writable folder (/tmp) a link is followed only
// when it belongs to this process's user or to the folder's owner, as the kernel's
// fs.protected_symlinks would have it, whether that is switched on or not: otherwise another user's
// link could point this process's writes anywhere it may write. The new content goes into a
// temporary file created exclusively beside the target (zkr/os/temporary_file.h) and is renamed
// over it once all of it was written; an existing target keeps its permission bits, and its owner
// and group where the process may set them.
//
// Some targets cannot be replaced that way and are written in place, as a plain open would:
// a file with more than one name (a rename would split it from its other names), a file in a
// folder where no temporary file can be made (the file may be writable when its folder is not), a
// device or a FIFO (a FIFO without a reader is refused at once instead of blocking). Folders and
// sockets are refused.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <string>

#include "ZKR_Export.h"

namespace zkr::os {

class ZKR_API ReplaceFile {
public:
    // How a file that does not exist yet comes into being.
    enum class NewFile {
        kWhole,  // under a temporary name, renamed into place by Commit: nobody sees a part of it
        kAtOnce, // under its own name from the start: what was written is there even when the
                 // writer is killed (a recording with no older file to protect)
    };

    ReplaceFile() = default;
    ReplaceFile(const ReplaceFile&) = delete;
    ReplaceFile& operator=(const ReplaceFile&) = delete;
    // Discards what was not committed.
    ~ReplaceFile();

    // Resolves `name` and opens what is to be written; false (errno set, nothing created or
    // changed) when the name cannot take a file. Called once.
    bool Open(const char* name, NewFile newFile = NewFile::kWhole);

    // The descriptor to write to (owned by this object), -1 before Open and after Commit.
    int Descriptor() const { return m_fd; }
    // True when the target is a device or FIFO, written in place.
    bool IsDeviceOrFifo() const { return m_kind == Kind::kDeviceOrFifo; }
    // True while the content goes to a temporary file that is to take an existing file's place.
    bool Replacing() const { return m_kind == Kind::kTemporary; }
    // False for a target that cannot seek (a FIFO): writers that must go back to fill in a header
    // refuse it before they write anything.
    bool Seekable() const { return m_seekable; }

    // Write all bytes or fail; a failure is remembered and fails Commit.
    bool Write(const void* data, size_t bytes);
    bool WriteVector(const iovec* parts, size_t count);
    // Marks the content as incomplete (a writer that failed on its own), so Commit discards it.
    void Fail() { m_failed = true; }

    // Puts the temporary file in the old file's place now, keeping the descriptor: from here on
    // the content is written under the target's name. True at once when no temporary file is in
    // use; false (errno set) when the rename failed, and then everything stays as it was.
    bool PutInPlace();
    // Closes the descriptor and puts the file in place: true when everything was written,
    // closed and renamed. Otherwise what this object wrote is discarded (as by Discard); false.
    bool Commit();
    // Drops what was written: a temporary file is removed, and so is a file this object created
    // under its own name; a file written in place loses the partial content (it is emptied); a
    // device or FIFO is only closed.
    void Discard();

private:
    enum class Kind {
        kNone,
        kTemporary,    // a temporary file beside the target, renamed over it at the end
        kCreated,      // a new file under the target's name, made by this object
        kInPlace,      // an existing regular file written in place
        kDeviceOrFifo, // written in place
    };
    bool OpenResolved(int folder, const std::string& leaf, bool exists, const struct stat& st, NewFile newFile);
    bool OpenInPlace(int folder, const std::string& leaf, const struct stat& st, bool special);
    void Close();

    int m_folder = -1;      // the target's folder (O_PATH), while the object holds a file
    std::string m_leaf;      // the target's name in that folder
    std::string m_temporary; // the temporary file's name in that folder
    int m_fd = -1;
    Kind m_kind = Kind::kNone;
    dev_t m_device = 0;      // the file written, to know it again before removing it
    ino_t m_inode = 0;
    bool m_seekable = true;
    bool m_failed = false;
};

} // namespace zkr::os
