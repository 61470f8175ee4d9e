// One running recording: its file, its frame queue and the writer thread that encodes the queued
// frames in order.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "FrameQueue.h"
#include "VideoFile.h"

class Recording {
public:
    // Opens the file (VideoFile::Open's results) and starts the writer thread.
    static uint32_t Start(const VideoFormat& format, std::unique_ptr<Recording>& out);
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // Queues a copy of one frame: RESULT_OK; RESULT_INVALID_PARAMETER for a null or short frame
    // (nothing is read); the writer's failure once it has one; RESULT_INVALID_HANDLE after Finish.
    uint32_t Add(const void* data, uint32_t size);
    // Encodes what is queued, finishes the file and ends the thread; the recording's result
    // (the first failure, or RESULT_OK). Later calls answer the same.
    uint32_t Finish();

private:
    Recording(std::unique_ptr<VideoFile> file, uint64_t frameBytes);
    void Run();

    std::unique_ptr<VideoFile> m_file;
    const uint64_t m_frameBytes;
    FrameQueue m_queue;
    uint32_t m_result = 0; // the writer's, read after the join
    std::mutex m_finishMutex;
    bool m_finished = false;
    std::thread m_writer;
};
