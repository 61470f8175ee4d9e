// The process's recordings.
#include "Recordings.h"

#include <new>
#include <vector>

#include "ZKR_SDKDef.h"

void Recordings::Close()
{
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
    static Recordings* const recordings = new (storage) Recordings();
    return *recordings;
}
