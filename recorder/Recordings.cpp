// The process's recordings.
#include "Recordings.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <vector>

#include "ZKR_SDKDef.h"

namespace {

std::atomic<Recordings*> g_recordings{nullptr};

// In a forked child: a fresh table, so the child's own recordings work and its end leaves the
// parent's alone. Without memory the inherited table stays, and its owner check keeps it closed
// to the child's end.
void StartOverInChild()
{
    Recordings* inherited = g_recordings.load(std::memory_order_relaxed);
    if (auto* fresh = new (std::nothrow) Recordings(inherited))
        g_recordings.store(fresh, std::memory_order_release);
}

} // namespace

Recordings::Recordings(Recordings* inherited) : m_owner(getpid()), m_inherited(inherited) {}

void Recordings::Close()
{
    if (getpid() != m_owner)
        return; // a child made without fork()'s handlers: the recordings are its parent's
    std::vector<std::shared_ptr<Recording>> open;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        for (auto& [key, recording] : m_recordings)
            if (recording)
                open.push_back(std::move(recording));
        // Swapped with an empty map, which owns no memory: nothing is left to free at unload.
        decltype(m_recordings)().swap(m_recordings);
    }
    for (const auto& recording : open)
        recording->Finish();
}

uint32_t Recordings::Start(uint32_t globalIndex, uint32_t channel, const VideoFormat& format)
{
    const uint64_t key = Key(globalIndex, channel);
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return RESULT_FAILED;
        if (!m_recordings.try_emplace(key).second)
            return RESULT_ERROR;
    }
    // The file is set up outside the lock, so frames of other recordings keep flowing meanwhile.
    std::unique_ptr<Recording> started;
    const uint32_t result = Recording::Start(format, started);
    std::lock_guard lock(m_mutex);
    if (result == RESULT_OK)
        m_recordings[key] = std::move(started);
    else
        m_recordings.erase(key);
    return result;
}

uint32_t Recordings::Add(uint32_t globalIndex, uint32_t channel, const void* data, uint32_t size)
{
    std::shared_ptr<Recording> recording;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_recordings.find(Key(globalIndex, channel));
        if (it != m_recordings.end())
            recording = it->second;
    }
    return recording ? recording->Add(data, size) : RESULT_INVALID_HANDLE;
}

uint32_t Recordings::Stop(uint32_t globalIndex, uint32_t channel)
{
    std::shared_ptr<Recording> recording;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_recordings.find(Key(globalIndex, channel));
        if (it == m_recordings.end() || !it->second)
            return RESULT_INVALID_HANDLE;
        recording = std::move(it->second);
        m_recordings.erase(it);
    }
    return recording->Finish();
}

Recordings& TheRecordings()
{
    alignas(Recordings) static unsigned char storage[sizeof(Recordings)];
    // Registered by this library, so the handler is dropped again when the library is unloaded.
    static const bool made = [] {
        g_recordings.store(new (storage) Recordings(), std::memory_order_release);
        return pthread_atfork(nullptr, nullptr, &StartOverInChild) == 0;
    }();
    (void)made;
    return *g_recordings.load(std::memory_order_acquire);
}
