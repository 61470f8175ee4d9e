// The recording exports and the end of a channel's recording when its device closes.
//
// A channel's `Recording` word is only ever accessed atomically. KX_VideoRecordAddFrame counts
// itself in before it looks at the word and out when the recorder has taken the frame; ending a
// recording clears the word first and then waits until no add is counted in, so the recorder's
// stop never overlaps a compress of the same recording. Start and end of one channel are
// serialised by the channel's own lock; adding a frame takes no lock.
#include <atomic>
#include <limits>
#include <mutex>

#include "KX_SDK_Record.h"
#include "ZKR_ExportGuard.h"
#include "core/ChannelRecording.h"
#include "core/HandleCheck.h"
#include "record/VideoRecordBinding.h"

namespace {

struct ChannelSlot {
    std::mutex control;              // start and end
    std::atomic<uint32_t> adding{0}; // adds past their handle check
};

ChannelSlot g_channels[ZKR_MAX_DEVICES][ZKR_CHANNELS];

std::atomic_ref<uint32_t> RecordingWord(RecordState& record) { return std::atomic_ref<uint32_t>(record.Recording); }

class AddingGuard {
public:
    explicit AddingGuard(std::atomic<uint32_t>& adding) : m_adding(adding) { m_adding.fetch_add(1); }
    ~AddingGuard()
    {
        if (m_adding.fetch_sub(1) == 1)
            m_adding.notify_all();
    }
    AddingGuard(const AddingGuard&) = delete;
    AddingGuard& operator=(const AddingGuard&) = delete;

private:
    std::atomic<uint32_t>& m_adding;
};

void WaitForAdds(std::atomic<uint32_t>& adding)
{
    for (uint32_t n = adding.load(); n != 0; n = adding.load())
        adding.wait(n);
}

// The channel's record and slot after the handle check and the channel test.
struct Channel {
    uint32_t globalIndex = 0;
    RecordState* record = nullptr;
    ChannelSlot* slot = nullptr;
    OpenDevice device; // the checked device; its close waits while this lives
};

RESULT_CODE FindChannel(DEVICE_HANDLE hDevice, uint8_t channel, Channel& out)
{
    OpenDevice& device = out.device;
    const RESULT_CODE result = CheckDeviceHandle(hDevice, device);
    if (result != RESULT_OK)
        return result;
    if (channel >= ZKR_CHANNELS || device.globalIndex >= ZKR_MAX_DEVICES)
        return RESULT_INVALID_PARAMETER;
    if (!device.state || !device.state->Records[channel])
        return RESULT_NOT_OPENED;
    out.globalIndex = device.globalIndex;
    out.record = device.state->Records[channel];
    out.slot = &g_channels[device.globalIndex][channel];
    return RESULT_OK;
}

// Steps of the end once the channel's lock is held: clear the word, let running adds finish,
// stop the recorder. RESULT_INVALID_HANDLE when the channel did not record.
RESULT_CODE EndRecording(uint32_t globalIndex, uint32_t channel, RecordState& record, ChannelSlot& slot)
{
    if (RecordingWord(record).exchange(0) == 0)
        return RESULT_INVALID_HANDLE;
    WaitForAdds(slot.adding);
    const AVIProcessProcs* recorder = LoadedRecorder();
    return recorder && recorder->FFMPGStop ? recorder->FFMPGStop(globalIndex, channel) : RESULT_OK;
}

} // namespace

RESULT_CODE KX_VideoRecordInit(DEVICE_HANDLE hDevice, uint8_t channel, const char* fileName, uint32_t bytesPerPixel,
                               uint32_t width, uint32_t height, float frameRate, uint32_t option)
{
    return zkr::GuardResult(RESULT_ERROR, [&]() -> RESULT_CODE {
        Channel c;
        RESULT_CODE result = FindChannel(hDevice, channel, c);
        if (result != RESULT_OK)
            return result;
        std::lock_guard lock(c.slot->control);
        if (RecordingWord(*c.record).load() != 0)
            return RESULT_ERROR;
        if (!(frameRate > 0)) // NaN too
            frameRate = 1.0f;
        result = LoadAVIProcessDll();
        if (result != RESULT_OK)
            return result;
        const AVIProcessProcs* recorder = LoadedRecorder();
        if (!recorder || !recorder->FFMPGStart)
            return RESULT_RECORDER_START;
        result = recorder->FFMPGStart(c.globalIndex, channel, option, fileName, bytesPerPixel, width, height,
                                      double(frameRate));
        if (result != 0) {
            if (recorder->FFMPGStop)
                recorder->FFMPGStop(c.globalIndex, channel); // its answer adds nothing to the start's
            return result;
        }
        c.record->BytesPerPixel = bytesPerPixel;
        c.record->Width = width;
        c.record->Height = height;
        RecordingWord(*c.record).store(1); // publishes the sizes to the adds
        return RESULT_OK;
    });
}

RESULT_CODE KX_VideoRecordAddFrame(DEVICE_HANDLE hDevice, uint8_t channel, const void* data, uint32_t size)
{
    return zkr::GuardResult(RESULT_ERROR, [&]() -> RESULT_CODE {
        Channel c;
        const RESULT_CODE result = FindChannel(hDevice, channel, c);
        if (result != RESULT_OK)
            return result;
        AddingGuard guard(c.slot->adding);
        if (RecordingWord(*c.record).load() == 0)
            return RESULT_INVALID_HANDLE;
        const uint64_t frameBytes = uint64_t(c.record->BytesPerPixel) * c.record->Width * c.record->Height;
        if (size == 0xFFFFFFFFu) {
            if (frameBytes >= 0xFFFFFFFFu)
                return RESULT_INVALID_PARAMETER;
            size = uint32_t(frameBytes);
        }
        // The recorder reads a whole frame: a short one is refused before any byte is read.
        if (!data || size < frameBytes)
            return RESULT_INVALID_PARAMETER;
        const AVIProcessProcs* recorder = LoadedRecorder();
        if (!recorder || !recorder->FFMPGCompressFrame)
            return RESULT_RECORDER_START;
        return recorder->FFMPGCompressFrame(c.globalIndex, channel, data, size);
    });
}

RESULT_CODE KX_VideoRecordFini(DEVICE_HANDLE hDevice, uint8_t channel)
{
    return zkr::GuardResult(RESULT_ERROR, [&]() -> RESULT_CODE {
        Channel c;
        const RESULT_CODE result = FindChannel(hDevice, channel, c);
        if (result != RESULT_OK)
            return result;
        std::lock_guard lock(c.slot->control);
        return EndRecording(c.globalIndex, channel, *c.record, *c.slot);
    });
}

void EndChannelRecording(uint32_t globalIndex, uint32_t channel, RecordState& record)
{
    if (globalIndex >= ZKR_MAX_DEVICES || channel >= ZKR_CHANNELS)
        return; // never started: starts run the same checks
    ChannelSlot& slot = g_channels[globalIndex][channel];
    try {
        std::lock_guard lock(slot.control);
        // The close has no way to report a failed stop; the recorder has finished what it could.
        EndRecording(globalIndex, channel, record, slot);
    } catch (...) {
    }
}
