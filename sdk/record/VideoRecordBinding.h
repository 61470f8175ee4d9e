// The process's binding to the video-record library: its module handle and six entry points,
// either all set or all null. Once loaded it stays for the life of the process.
#pragma once

#include <cstdint>
#include <string>

#include "ZKR_SDKDef.h"

using ZKRAVI_StartProc = uint32_t (*)();
using ZKRAVI_CompressFrameProc = uint32_t (*)();
using ZKRAVI_StopProc = uint32_t (*)();
using ZKRAVI_FFMPGStartProc = uint32_t (*)(uint32_t globalIndex, uint32_t channel, uint32_t option,
                                           const char* fileName, uint32_t bytesPerPixel, uint32_t width,
                                           uint32_t height, double frameRate);
using ZKRAVI_FFMPGCompressFrameProc = uint32_t (*)(uint32_t globalIndex, uint32_t channel, const void* data,
                                                   uint32_t size);
using ZKRAVI_FFMPGStopProc = uint32_t (*)(uint32_t globalIndex, uint32_t channel);

// In the order the loader resolves them.
struct AVIProcessProcs {
    ZKRAVI_StartProc Start = nullptr;
    ZKRAVI_CompressFrameProc CompressFrame = nullptr;
    ZKRAVI_StopProc Stop = nullptr;
    ZKRAVI_FFMPGStartProc FFMPGStart = nullptr;
    ZKRAVI_FFMPGCompressFrameProc FFMPGCompressFrame = nullptr;
    ZKRAVI_FFMPGStopProc FFMPGStop = nullptr;
};

// Loads "ZKR_AVIProcess64.so" from `folder` (with its trailing '/') and resolves the six entry
// points, printing the path on standard output first. RESULT_RECORDER_PATH when the folder is
// empty or no path, RESULT_RECORDER_LOAD when the library does not load, RESULT_RECORDER_ENTRY
// (and unloaded again) when an entry point is missing. On RESULT_OK `module` is the open handle,
// which the caller owns.
RESULT_CODE LoadRecorderFrom(const std::string& folder, void*& module, AVIProcessProcs& procs);

// Loads the library from the SDK's private folder (kSdkPrivateFolder) unless it is loaded: RESULT_OK or
// LoadRecorderFrom's failure, with nothing loaded. Safe to call from several threads.
RESULT_CODE LoadAVIProcessDll();
// The entry points once the library is loaded, else null.
const AVIProcessProcs* LoadedRecorder();
