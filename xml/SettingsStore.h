// Where settings documents live on disk and how they are read and replaced safely: one file per
// document in the settings folder, named case-insensitively with unsafe characters escaped,
// replaced by rename under an exclusive lock, and moved aside (never overwritten) when corrupt.
#pragma once

#include <string>
#include <string_view>

#include <sys/types.h>

namespace zkr::xml {

// $ZKR_SETTINGS_DIR, else ${XDG_CONFIG_HOME:-$HOME/.config}/zkr/; always with a trailing '/'.
std::string SettingsFolder();

// The file stem of a document: letters folded to upper case, every byte outside
// [A-Za-z0-9_-] as %XX; an over-long stem is cut and ends in '~' and a hash of the whole.
// Empty for an empty name.
std::string DocumentStem(std::string_view name);

// Settings folders are private to the user, as the XDG base directory rules ask of the folders a
// program makes under them.
constexpr mode_t kSettingsFolderMode = 0700;

// Holds an exclusive flock on a document's lock file while it lives.
class ExclusiveLock {
public:
    explicit ExclusiveLock(const std::string& lockPath);
    ~ExclusiveLock();
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

enum class ReadResult { Ok, Missing, NotRegular, Failed };

// Reads a whole file into `text`. A name that is not a regular file (a FIFO, a device, a folder)
// is never read: it is opened without blocking and answers NotRegular.
ReadResult ReadFile(const std::string& path, std::string& text);

// Replaces `path` with `text` atomically: a temporary file beside it (named as
// zkr/os/temporary_file.h names them, so one a killed process left is removed later), synced,
// then renamed.
bool ReplaceFile(const std::string& path, std::string_view text, mode_t mode);

// Moves a file that does not parse out of the way under a name of its own; no file is
// overwritten. Returns false when it could not be moved.
bool MoveAside(const std::string& path);

} // namespace zkr::xml
