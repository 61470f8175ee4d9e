// A file that appears whole or not at all: written under a temporary name in the target's folder
// and renamed over the target when everything was written; removed on every other way out.
#pragma once

#include <cstdio>
#include <string>

namespace zkr::imagefile {

class AtomicFile {
public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    // Creates the temporary file beside `target`; false when the folder does not take it.
    bool Open(const char* target);
    // The temporary file as a stream, owned by this object.
    FILE* Stream();
    // Hands the descriptor to a writer that closes it itself (before Commit).
    int TakeDescriptor();
    const std::string& TemporaryName() const { return temp_; }

    // Flushes and closes what this object still owns and renames the file over the target.
    // False (and the temporary file removed) when any of it failed.
    bool Commit();

private:
    void Discard();

    std::string target_;
    std::string temp_;
    int fd_ = -1;
    FILE* stream_ = nullptr;
    bool open_ = false;
};

} // namespace zkr::imagefile
