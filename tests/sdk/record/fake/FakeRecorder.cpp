// A fake video-record library: records every call with its arguments, answers what the test
// chose, can hold compress calls, and notes calls that break the per-pair order. Built in a
// variant without ZKRAVI_Start (FAKE_WITHOUT_START).
#include <chrono>

#include "FakeRecorderControl.h"
#include "ZKR_AVIProcess.h"

namespace {

uint64_t Key(uint32_t g, uint32_t ch) { return uint64_t(g) << 32 | ch; }

// Counts this library's mappings, so tests see when the SDK has really unloaded it.
struct ImageCounter {
    ImageCounter() { ++fakerec::Get().loadedImages; }
    ~ImageCounter() { --fakerec::Get().loadedImages; }
} g_imageCounter;

} // namespace

uint32_t ZKRAVI_FFMPGStart(uint32_t g, uint32_t ch, uint32_t option, const char* fileName, uint32_t bpp, uint32_t w,
                           uint32_t h, double fps)
{
    fakerec::Control& c = fakerec::Get();
    fakerec::Call call{fakerec::Entry::Start, g, ch, option, fileName, fileName ? fileName : "", bpp, w, h, fps};
    std::lock_guard lock(c.mutex);
    c.calls.push_back(call);
    if (c.startResult == 0 && !c.running.try_emplace(Key(g, ch), 0).second)
        ++c.orderViolations; // a second start of a running pair
    return c.startResult;
}

uint32_t ZKRAVI_FFMPGCompressFrame(uint32_t g, uint32_t ch, const void* data, uint32_t size)
{
    fakerec::Control& c = fakerec::Get();
    fakerec::Call call;
    call.entry = fakerec::Entry::Compress;
    call.globalIndex = g;
    call.channel = ch;
    call.data = data;
    call.size = size;
    std::unique_lock lock(c.mutex);
    c.calls.push_back(call);
    const auto pair = c.running.find(Key(g, ch));
    if (pair == c.running.end()) {
        ++c.orderViolations;
        return c.compressResult;
    }
    ++pair->second;
    ++c.compressing;
    c.changed.notify_all();
    c.changed.wait_for(lock, std::chrono::seconds(20), [&] { return !c.blockCompress; });
    --c.compressing;
    if (const auto still = c.running.find(Key(g, ch)); still != c.running.end())
        --still->second;
    c.changed.notify_all();
    return c.compressResult;
}

uint32_t ZKRAVI_FFMPGStop(uint32_t g, uint32_t ch)
{
    fakerec::Control& c = fakerec::Get();
    std::lock_guard lock(c.mutex);
    fakerec::Call call;
    call.entry = fakerec::Entry::Stop;
    call.globalIndex = g;
    call.channel = ch;
    c.calls.push_back(call);
    const auto pair = c.running.find(Key(g, ch));
    if (pair != c.running.end()) {
        if (pair->second != 0)
            ++c.orderViolations; // a compress of this recording still runs
        c.running.erase(pair);
    }
    return c.stopResult;
}

#ifndef FAKE_WITHOUT_START
uint32_t ZKRAVI_Start() { return 0; }
#endif
uint32_t ZKRAVI_CompressFrame() { return 0; }
uint32_t ZKRAVI_Stop() { return 0; }
