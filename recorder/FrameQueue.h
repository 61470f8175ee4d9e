// The frames between a caller and a recording's writer thread: a bounded set of frame buffers,
// reused from frame to frame. A caller only copies its frame into a free buffer; when all of them
// wait for the encoder, the caller waits for one, so no frame is ever dropped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class FrameQueue {
public:
    using Buffer = std::unique_ptr<uint8_t[]>;

    FrameQueue(size_t frameBytes, size_t capacity);

    // Copies one frame of frameBytes bytes in. RESULT_OK; the failure set by Fail;
    // RESULT_INVALID_HANDLE once the queue is closed; RESULT_NO_MEMORY.
    uint32_t Push(const uint8_t* frame);
    // The oldest frame; null once the queue is closed and every frame taken.
    Buffer Pop();
    // Hands a buffer back after its frame was encoded.
    void Recycle(Buffer buffer);
    // From now on every push answers `result` at once (the writer cannot go on).
    void Fail(uint32_t result);
    // No further pushes; frames being copied in when it is called are still delivered.
    void Close();

private:
    const size_t m_frameBytes;
    const size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_frameReady;
    std::condition_variable m_bufferFree;
    std::deque<Buffer> m_frames;
    std::vector<Buffer> m_free;
    size_t m_allocated = 0; // buffers in existence: free, being filled, queued or being encoded
    size_t m_filling = 0;   // pushes copying right now
    uint32_t m_failure = 0;
    bool m_closed = false;
};
