// Creating a folder together with its missing parents, and finding the user's base folders.
#include "zkr/os/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace zkr::os {

// Makes folder paths from the top down and works out base folders from the environment, falling
// back on the account entry. MakeFolders tolerates parts that exist already and lets the final
// stat decide, while UserBaseFolder only builds a string and creates nothing.
bool MakeFolders(const std::string& folder, mode_t mode)
{
    if (folder.empty()) {
        errno = ENOENT;
        return false;
    }
    // Starting at 1 skips a leading slash, so no empty part is tried: "/a/b" makes "/a" at 2 and
    // "/a/b" at 4.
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

namespace {

std::string HomeFolder()
{
    const char* home = getenv("HOME");
    if (home && home[0] == '/')
        return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // The entry's strings live in buffer, so the path is copied into the returned string before
    // buffer goes.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

} // namespace

std::string UserBaseFolder(const char* variable, const char* underHome)
{
    const char* named = getenv(variable);
    std::string folder;
    if (named && named[0] == '/') {
        folder = named;
    } else {
        folder = HomeFolder();
        if (folder.empty())
            return {};
        folder += '/';
        folder += underHome;
    }
    // The size test keeps "/" itself from becoming empty.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace zkr::os
