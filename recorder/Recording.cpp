// A recording's writer thread and its end.
#include "Recording.h"

#include <algorithm>
#include <system_error>

#include "ZKR_SDKDef.h"

namespace {
// The queue holds up to this many bytes of frames (at least two frames, at most 32), enough to
// ride out a slow encode without the callers waiting.
constexpr uint64_t kQueueBytes = 256ull << 20;
constexpr uint64_t kMinFrames = 2, kMaxFrames = 32;

size_t QueueFrames(uint64_t frameBytes) { return size_t(std::clamp(kQueueBytes / frameBytes, kMinFrames, kMaxFrames)); }
} // namespace

uint32_t Recording::Start(const VideoFormat& format, std::unique_ptr<Recording>& out)
{
    std::unique_ptr<VideoFile> file;
    const uint32_t result = VideoFile::Open(format, file);
    if (result != RESULT_OK)
        return result;
    std::unique_ptr<Recording> recording(new Recording(std::move(file), format.FrameBytes()));
    try {
        recording->m_writer = std::thread(&Recording::Run, recording.get());
    } catch (const std::system_error&) {
        recording->m_file->Discard();
        recording->m_finished = true;
        return RESULT_FAILED;
    }
    out = std::move(recording);
    return RESULT_OK;
}

Recording::Recording(std::unique_ptr<VideoFile> file, uint64_t frameBytes)
    : m_file(std::move(file)), m_frameBytes(frameBytes), m_queue(size_t(frameBytes), QueueFrames(frameBytes))
{
}

Recording::~Recording() { Finish(); }

uint32_t Recording::Add(const void* data, uint32_t size)
{
    if (!data || size < m_frameBytes)
        return RESULT_INVALID_PARAMETER;
    return m_queue.Push(static_cast<const uint8_t*>(data));
}

void Recording::Run()
{
    uint32_t result = RESULT_OK;
    while (FrameQueue::Buffer frame = m_queue.Pop()) {
        if (result == RESULT_OK) {
            result = m_file->Encode(frame.get());
            if (result != RESULT_OK)
                m_queue.Fail(result);
        }
        m_queue.Recycle(std::move(frame));
    }
    // A recording that failed is finished all the same: what it recorded stays, and plays.
    m_result = m_file->Finish(result);
}

uint32_t Recording::Finish()
{
    std::lock_guard lock(m_finishMutex);
    if (!m_finished) {
        m_queue.Close();
        if (m_writer.joinable())
            m_writer.join();
        m_finished = true;
    }
    return m_result;
}
