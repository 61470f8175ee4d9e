// The six entry points of the video-record library. No exception leaves them.
#include "Recordings.h"
#include "ZKR_AVIProcess.h"
#include "ZKR_ExportGuard.h"
#include "ZKR_SDKDef.h"

namespace {

// Finishes the files still open when the library is unloaded or the process ends.
struct FinishAtUnload {
    FinishAtUnload() { TheRecordings(); }
    ~FinishAtUnload() { TheRecordings().Close(); }
} g_finishAtUnload;

} // namespace

uint32_t ZKRAVI_FFMPGStart(uint32_t globalIndex, uint32_t channel, uint32_t /*option*/, const char* fileName,
                           uint32_t bytesPerPixel, uint32_t width, uint32_t height, double frameRate)
{
    return zkr::GuardResult(RESULT_FAILED, [&] {
        return TheRecordings().Start(globalIndex, channel, VideoFormat{fileName, bytesPerPixel, width, height, frameRate});
    });
}

uint32_t ZKRAVI_FFMPGCompressFrame(uint32_t globalIndex, uint32_t channel, const void* data, uint32_t size)
{
    return zkr::GuardResult(RESULT_FAILED, [&] { return TheRecordings().Add(globalIndex, channel, data, size); });
}

uint32_t ZKRAVI_FFMPGStop(uint32_t globalIndex, uint32_t channel)
{
    return zkr::GuardResult(RESULT_FAILED, [&] { return TheRecordings().Stop(globalIndex, channel); });
}

uint32_t ZKRAVI_Start() { return RESULT_NOT_SUPPORTED; }
uint32_t ZKRAVI_CompressFrame() { return RESULT_NOT_SUPPORTED; }
uint32_t ZKRAVI_Stop() { return RESULT_NOT_SUPPORTED; }
