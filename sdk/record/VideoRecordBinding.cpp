// Loading the video-record library from the SDK's private folder.
#include "record/VideoRecordBinding.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "core/PluginLoader.h"
#include "zkr/os/module.h"

namespace {

std::mutex g_loadMutex;
// Written once, before g_hAVIProcess is published, and never again.
AVIProcessProcs g_AVIProcessProcs;
std::atomic<void*> g_hAVIProcess{nullptr};

template <class Proc> bool Resolve(const zkr::os::Module& module, const char* name, Proc& out)
{
    out = module.Get<Proc>(name);
    return out != nullptr;
}

} // namespace

RESULT_CODE LoadRecorderFrom(const std::string& folder, void*& module, AVIProcessProcs& procs)
{
    if (folder.empty() || folder.find('/') == std::string::npos)
        return RESULT_RECORDER_PATH;
    // The folder keeps its trailing separator and the name brings another: the doubled
    // separator is harmless, and it is the form the printed path has always had.
    const std::string path = folder + "/ZKR_AVIProcess64.so";
    std::fputs(path.c_str(), stdout);
    std::fflush(stdout);

    zkr::os::Module library;
    if (!library.Load(path))
        return RESULT_RECORDER_LOAD;
    AVIProcessProcs found;
    if (!Resolve(library, "ZKRAVI_Start", found.Start) || !Resolve(library, "ZKRAVI_CompressFrame", found.CompressFrame) ||
        !Resolve(library, "ZKRAVI_Stop", found.Stop) || !Resolve(library, "ZKRAVI_FFMPGStart", found.FFMPGStart) ||
        !Resolve(library, "ZKRAVI_FFMPGCompressFrame", found.FFMPGCompressFrame) ||
        !Resolve(library, "ZKRAVI_FFMPGStop", found.FFMPGStop))
        return RESULT_RECORDER_ENTRY; // `library` unloads it again
    procs = found;
    module = library.Release();
    return RESULT_OK;
}

RESULT_CODE LoadAVIProcessDll()
{
    if (g_hAVIProcess.load(std::memory_order_acquire))
        return RESULT_OK;
    std::lock_guard lock(g_loadMutex);
    if (g_hAVIProcess.load(std::memory_order_relaxed))
        return RESULT_OK;
    void* module = nullptr;
    AVIProcessProcs procs;
    const RESULT_CODE result = LoadRecorderFrom(
        zkr::os::SubfolderIfPresent(zkr::os::FolderOfAddress(reinterpret_cast<const void*>(&LoadAVIProcessDll)),
                                    kSdkPrivateFolder),
        module, procs);
    if (result != RESULT_OK)
        return result;
    g_AVIProcessProcs = procs;
    g_hAVIProcess.store(module, std::memory_order_release);
    return RESULT_OK;
}

const AVIProcessProcs* LoadedRecorder()
{
    return g_hAVIProcess.load(std::memory_order_acquire) ? &g_AVIProcessProcs : nullptr;
}
