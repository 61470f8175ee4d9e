// What the fake device plug-in does and what it was asked: shared by the fake plug-in libraries
// and the tests, and kept in a library of its own so it outlives the plug-in's unloading.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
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

// A parameter operation as the device saw it: the record it was handed and, for an integer
// set, the value.
struct ParamCall {
    int32_t slot;
    PARAM_ITEM item;
    int32_t value;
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
    // Parameter answers per identifier (nothing is written for an identifier not listed):
    // ParamGetClass and ParamGetValid write these, ParamGetValue writes paramValue for VALUE_INT,
    // and an integer ParamSetValue stores into paramValue.
    std::map<int32_t, uint32_t> paramClass;
    std::map<int32_t, uint32_t> paramValid;
    std::map<int32_t, int32_t> paramValue;
    int32_t rangeMin = 0, rangeMax = 0; // what ParamGetRange writes
    uint32_t entryCount = 0;            // what ParamGetEntrys writes
    PARAM_ENUM_BLOCK enumBlock{};       // where ParamGetInfo points pEnum
    std::vector<ParamCall> paramCalls;
    SdkDeviceState* lastState = nullptr;
    void* lastRecord = nullptr;
    uint8_t lastListIndex = 0;

    void Reset();
    void Record(int32_t slot, uint64_t a0 = 0, uint64_t a1 = 0, uint64_t a2 = 0, uint64_t a3 = 0);
    std::vector<Call> Calls();
    std::vector<ParamCall> ParamCalls();
    // The calls of one slot, in order.
    std::vector<Call> CallsOf(int32_t slot);
};

ZKR_API Control& Get();

} // namespace fake
