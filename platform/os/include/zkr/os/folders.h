// Creating a folder together with its missing parents, and finding the user's base folders.
#pragma once

#include <sys/types.h>

#include <string>

#include "ZKR_Export.h"

namespace zkr::os {

// Creates `folder` and each missing parent with `mode` (less the umask); folders that exist are
// left as they are. True when `folder` is a folder afterwards; false for an empty path, or when a
// part cannot be made or is not a folder (errno tells why).
ZKR_API bool MakeFolders(const std::string& folder, mode_t mode);

// One of the user's base folders as the XDG base directory rules give it: the folder the
// environment variable `variable` names when that is an absolute path (a relative one is
// ignored), else `underHome` in the user's home folder ($HOME when absolute, else the account's).
// No trailing slash; empty when there is no home folder either.
ZKR_API std::string UserBaseFolder(const char* variable, const char* underHome);

} // namespace zkr::os
