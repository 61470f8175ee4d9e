// Temporary files that writers create beside the file they are to replace. Their names carry the
// id of the process that writes them, so that what a killed process left behind can be told from
// what a live one is still writing, and the next writer in that folder removes the former.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "ZKR_Export.h"

namespace zkr::os {

// Creates a new, empty file in the folder `folderFd` refers to (an O_PATH descriptor will do),
// exclusively, under an unguessable name ".zkr-<process id>-<16 letters and digits>.tmp", with
// the permission bits `mode` less the umask. Returns the write-only descriptor (close-on-exec) and
// the name in `name`; -1 with errno set when no file can be made there. Temporaries left by
// processes that are gone are removed from the folder first.
ZKR_API int CreateTemporaryFile(int folderFd, mode_t mode, std::string& name);
// The same for a folder given by its path; `path` receives the temporary file's whole path.
ZKR_API int CreateTemporaryFile(const std::string& folder, mode_t mode, std::string& path);

// Removes from the folder the temporaries of this user's processes that are gone. A process looks
// through one folder at most once a minute: a folder of many files would otherwise make every
// write pay for reading all of it.
ZKR_API void RemoveLeftTemporaries(int folderFd);
ZKR_API void RemoveLeftTemporaries(const std::string& folder);

// The process id a temporary file's name carries; 0 for a name that is not one of ours.
ZKR_API pid_t TemporaryFileWriter(std::string_view name);

} // namespace zkr::os
