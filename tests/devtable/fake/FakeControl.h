// What the fake device plug-in does and what it was asked: shared by the fake plug-in libraries
// and the tests, and kept in a library of its own so it outlives the plug-in's unloading.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ZKR_Export.h"
#include "ZKR_SDKDef.h"
#include "ZKR_SpecialDevice.h"

namespace fake {

// Slot numbers of the 22 operations; the two entry points are recorded as kLoad and kUnLoad.
constexpr int32_t kLoad = -1;
constexpr int32_t kUnLoad = -2;

struct Call {
    int32_t slot;
    uint64_t args[4]; // integer arguments as given, pointers as their addresses
};

// Delay: ZKR_Load takes loadDelayMs before it succeeds; Block: it waits until releaseBlock.
enum class LoadMode { Normal, ReturnNull, Throw, Block, Delay };

struct ZKR_API Control {
    std::mutex mutex;
    std::vector<Call> calls;
    LoadMode loadMode = LoadMode::Normal;
    std::atomic<bool> releaseBlock{false};
    uint32_t loadDelayMs = 0;
    RESULT_CODE results[22] = {};
    int64_t globalIndexOverride = -1; // >= 0: what GetGlobalIndex reports instead of the record's
    uint32_t pixelFormat = 0;         // non-zero: what ParamGetValue writes
    // The frame CaptureSingleFrame delivers (its pixels are copied into the caller's buffer).
    FrameInfo frame{};
    std::vector<uint8_t> pixels;
    std::atomic<int> liveDevices{0};
    std::atomic<int> loadedImages{0}; // plug-in libraries mapped right now
    SdkDeviceState* lastState = nullptr;
    void* lastRecord = nullptr;
    uint8_t lastListIndex = 0;

    void Reset();
    void Record(int32_t slot, uint64_t a0 = 0, uint64_t a1 = 0, uint64_t a2 = 0, uint64_t a3 = 0);
    std::vector<Call> Calls();
    // The calls of one slot, in order.
    std::vector<Call> CallsOf(int32_t slot);
};

ZKR_API Control& Get();

} // namespace fake
