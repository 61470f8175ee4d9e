// Creating a folder together with its missing parents.
#pragma once

#include <sys/types.h>

#include <string>

#include "ZKR_Export.h"

namespace zkr::os {

// Creates `folder` and each missing parent with `mode` (less the umask); folders that exist are
// left as they are. True when `folder` is a folder afterwards; false for an empty path, or when a
// part cannot be made or is not a folder (errno tells why).
ZKR_API bool MakeFolders(const std::string& folder, mode_t mode);

} // namespace zkr::os
