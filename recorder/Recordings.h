// The recordings of the process, keyed by (device global index, channel). Every recording still
// running is finished when the library is unloaded or the process ends.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "Recording.h"

class Recordings {
public:
    // `inherited`: the table a forked child took over from its parent, kept only so that what it
    // holds stays reachable; it is never used.
    explicit Recordings(Recordings* inherited = nullptr);
    Recordings(const Recordings&) = delete;
    Recordings& operator=(const Recordings&) = delete;

    // RESULT_ERROR when the pair records already (or is being started), else Recording::Start's.
    uint32_t Start(uint32_t globalIndex, uint32_t channel, const VideoFormat& format);
    // RESULT_INVALID_HANDLE for a pair that does not record, else Recording::Add's.
    uint32_t Add(uint32_t globalIndex, uint32_t channel, const void* data, uint32_t size);
    // RESULT_INVALID_HANDLE for a pair that does not record, else Recording::Finish's.
    uint32_t Stop(uint32_t globalIndex, uint32_t channel);
    // Finishes every recording and refuses new ones; what it held is released. Does nothing in
    // a process other than the one that made the table.
    void Close();

private:
    static uint64_t Key(uint32_t globalIndex, uint32_t channel) { return uint64_t(globalIndex) << 32 | channel; }

    std::mutex m_mutex;
    // A null entry is a recording being started: its pair is taken, but it takes no frames yet.
    std::unordered_map<uint64_t, std::shared_ptr<Recording>> m_recordings;
    bool m_closed = false;
    const pid_t m_owner;
    Recordings* const m_inherited;
};

// The process's instance. It is never destroyed, so that a frame arriving while the process ends
// finds it closed rather than gone; Close runs when the library is unloaded. A child made by
// fork() starts with an empty table of its own: the recordings and writer threads it inherited
// are its parent's, and the child neither finishes nor touches them.
Recordings& TheRecordings();
