// dlopen-based module loading by absolute path, and folder look-ups.
#include "zkr/os/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace zkr::os {

// Each Module owns at most one dlopen handle: destruction, move assignment and Load close the held
// one first, while Release hands it over unclosed. The free functions find folders from paths,
// code addresses or the running program, cutting after the last slash so that a name can be
// appended directly.
Module::~Module() { Unload(); }

Module::Module(Module&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)), m_error(std::move(other.m_error)) {}

Module& Module::operator=(Module&& other) noexcept
{
    if (this != &other) {
        Unload();
        m_handle = std::exchange(other.m_handle, nullptr);
        m_error = std::move(other.m_error);
    }
    return *this;
}

bool Module::Load(const std::string& absolutePath)
{
    // Comes before the path check, so a failed Load leaves nothing loaded, not the previous
    // module.
    Unload();
    if (absolutePath.empty() || absolutePath[0] != '/') {
        m_error = "not an absolute path: " + absolutePath;
        return false;
    }
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps the module's symbols from resolving those of libraries loaded later.
    m_handle = dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* e = dlerror();
        m_error = e ? e : "dlopen failed";
        return false;
    }
    m_error.clear();
    return true;
}

void Module::Unload()
{
    if (m_handle) {
        dlclose(m_handle);
        m_handle = nullptr;
    }
}

void* Module::Symbol(const char* name) const
{
    return m_handle ? dlsym(m_handle, name) : nullptr;
}

void* Module::Release() { return std::exchange(m_handle, nullptr); }

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    // "/opt/a/b.so" gives "/opt/a/" and "/b.so" gives "/"; a path without a slash comes back
    // whole.
    return slash == std::string::npos ? path : path.substr(0, slash + 1);
}

std::string SubfolderIfPresent(const std::string& folder, const char* name)
{
    if (folder.empty() || folder.back() != '/' || !name || name[0] == '\0')
        return folder;
    const std::string sub = folder + name + '/';
    struct stat st {};
    // stat follows links, so a link to a folder counts as one.
    return stat(sub.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? sub : folder;
}

std::string FolderOfAddress(const void* address)
{
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname || info.dli_fname[0] == '\0')
        return {};
    std::string name = info.dli_fname;
    if (name[0] != '/') {
        // A program started by a relative path reports that path; anchor it.
        char resolved[PATH_MAX];
        if (!realpath(name.c_str(), resolved))
            return {};
        name = resolved;
    }
    return FolderOf(name);
}

void PinLibraryOf(const void* address)
{
    Dl_info info{};
    // RTLD_NOLOAD only finds a library already loaded; RTLD_NODELETE then keeps it mapped whatever
    // dlclose calls follow.
    if (dladdr(address, &info) != 0 && info.dli_fname != nullptr)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE); // the extra reference is never dropped
}

std::string ExecutableFolder()
{
    std::vector<char> buffer(PATH_MAX);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink adds no terminator and cuts silently, so a full buffer may hold a shortened path.
    if (n <= 0 || size_t(n) >= buffer.size())
        return {}; // unreadable, or cut to the buffer: treat both as unknown
    return FolderOf(std::string(buffer.data(), size_t(n)));
}

} // namespace zkr::os
