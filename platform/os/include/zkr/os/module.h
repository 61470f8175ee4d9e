// Loading shared libraries by absolute path, and the folders of the running program and of the
// library that contains a given address.
#pragma once

#include <string>

#include "ZKR_Export.h"

namespace zkr::os {

// An owned dlopen handle (RTLD_NOW | RTLD_LOCAL); closes on destruction.
class ZKR_API Module {
public:
    Module() = default;
    ~Module();
    Module(Module&& other) noexcept;
    Module& operator=(Module&& other) noexcept;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Loads the library at an absolute path; a relative path is refused (no search path is used).
    bool Load(const std::string& absolutePath);
    void Unload();
    bool IsLoaded() const { return m_handle != nullptr; }
    void* Symbol(const char* name) const;
    template <class Fn> Fn Get(const char* name) const { return reinterpret_cast<Fn>(Symbol(name)); }
    // The loader's last error text, for log lines.
    const std::string& Error() const { return m_error; }
    void* Handle() const { return m_handle; }
    // Gives up ownership without closing.
    void* Release();

private:
    void* m_handle = nullptr;
    std::string m_error;
};

// The folder (with trailing '/') of the shared object or program containing `address`.
ZKR_API std::string FolderOfAddress(const void* address);
// The folder (with trailing '/') of the running executable; empty when it cannot be read.
ZKR_API std::string ExecutableFolder();
// Keeps the shared object containing `address` mapped for the rest of the process: for a thread
// that must return through a library's code after whoever loaded it may have unloaded it.
ZKR_API void PinLibraryOf(const void* address);
// `folder` followed by `name` and '/' when that is a folder, else `folder` itself (which keeps its
// trailing '/'): an installed library finds its companions in a folder of their own below it, a
// build tree keeps them beside it.
ZKR_API std::string SubfolderIfPresent(const std::string& folder, const char* name);
// The part of `path` up to and including its last '/'; a path without '/' is returned whole.
ZKR_API std::string FolderOf(const std::string& path);

} // namespace zkr::os
