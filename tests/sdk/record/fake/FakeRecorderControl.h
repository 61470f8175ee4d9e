// What the fake video-record library does and what it was asked: shared by the fake libraries
// and the tests, in a library of its own so that it outlives the fake's unloading.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ZKR_Export.h"

namespace fakerec {

enum class Entry { Start, Compress, Stop };

struct Call {
    Entry entry = Entry::Start;
    uint32_t globalIndex = 0, channel = 0;
    uint32_t option = 0;
    const char* fileName = nullptr;
    std::string fileText;
    uint32_t bytesPerPixel = 0, width = 0, height = 0;
    double frameRate = 0;
    const void* data = nullptr;
    uint32_t size = 0;
};

struct ZKR_API Control {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> calls;
    uint32_t startResult = 0, compressResult = 0, stopResult = 0;
    bool blockCompress = false; // compress calls wait until Release
    int compressing = 0;        // compress calls running right now
    // Calls out of the per-pair order: a compress outside start..stop, a stop during a compress.
    int orderViolations = 0;
    std::map<uint64_t, int> running; // pairs started and not stopped, with their compress calls in flight
    std::atomic<int> loadedImages{0};

    void Reset();
    void Record(const Call& call);
    std::vector<Call> Calls();
    std::vector<Call> CallsOf(Entry entry);
    // Lets blocked compress calls return (and later ones pass).
    void Release();
    // Waits up to timeoutMs until `n` compress calls are running.
    bool WaitCompressing(int n, int timeoutMs = 5000);
};

ZKR_API Control& Get();

} // namespace fakerec
