// The bounded frame queue of one recording.
#include "FrameQueue.h"

#include <cstring>
#include <new>

#include "ZKR_SDKDef.h"

namespace {
// Converters may read a little past the last row with wide loads; the slack keeps that inside
// our own buffer.
constexpr size_t kSlack = 64;
} // namespace

FrameQueue::FrameQueue(size_t frameBytes, size_t capacity) : m_frameBytes(frameBytes), m_capacity(capacity) {}

// Works in two locked stages with the allocation and copy between them unlocked, so a large copy
// holds up neither the writer nor other callers.
uint32_t FrameQueue::Push(const uint8_t* frame)
{
    Buffer buffer;
    {
        std::unique_lock lock(m_mutex);
        m_bufferFree.wait(lock, [&] {
            return m_closed || m_failure || !m_free.empty() || m_allocated < m_capacity;
        });
        if (m_failure)
            return m_failure;
        if (m_closed)
            return RESULT_INVALID_HANDLE;
        if (!m_free.empty()) {
            buffer = std::move(m_free.back());
            m_free.pop_back();
        } else {
            // The slot is claimed before the allocation, so concurrent pushes cannot exceed
            // m_capacity together.
            ++m_allocated;
        }
        // Keeps Pop from reporting the end while this copy is outside the lock, even if Close runs
        // meanwhile.
        ++m_filling;
    }
    if (!buffer)
        buffer.reset(new (std::nothrow) uint8_t[m_frameBytes + kSlack]);
    if (buffer)
        std::memcpy(buffer.get(), frame, m_frameBytes);
    std::lock_guard lock(m_mutex);
    --m_filling;
    if (!buffer) {
        // Gives the claimed slot back so a waiting push can try. The writer is woken too, as this
        // may have been the last fill it awaited after Close.
        --m_allocated;
        m_bufferFree.notify_one();
        m_frameReady.notify_one();
        return RESULT_NO_MEMORY;
    }
    m_frames.push_back(std::move(buffer));
    m_frameReady.notify_one();
    return RESULT_OK;
}

FrameQueue::Buffer FrameQueue::Pop()
{
    std::unique_lock lock(m_mutex);
    // Being closed is not enough to end: a push still filling will either queue its frame or fail,
    // and both notify.
    m_frameReady.wait(lock, [&] { return !m_frames.empty() || (m_closed && m_filling == 0); });
    if (m_frames.empty())
        return nullptr;
    Buffer buffer = std::move(m_frames.front());
    m_frames.pop_front();
    return buffer;
}

void FrameQueue::Recycle(Buffer buffer)
{
    std::lock_guard lock(m_mutex);
    m_free.push_back(std::move(buffer));
    m_bufferFree.notify_one();
}

void FrameQueue::Fail(uint32_t result)
{
    std::lock_guard lock(m_mutex);
    // The first failure stays; later ones do not replace it.
    if (!m_failure)
        m_failure = result;
    // Wakes all waiting pushes, since each can now return the failure without needing a buffer.
    m_bufferFree.notify_all();
}

void FrameQueue::Close()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_bufferFree.notify_all();
    m_frameReady.notify_all();
}
