// Creating a folder together with its missing parents.
#include "zkr/os/folders.h"

#include <sys/stat.h>

#include <cerrno>

namespace zkr::os {

bool MakeFolders(const std::string& folder, mode_t mode)
{
    if (folder.empty()) {
        errno = ENOENT;
        return false;
    }
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos != folder.size() && folder[pos] != '/')
            continue;
        const std::string part = folder.substr(0, pos);
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

} // namespace zkr::os
