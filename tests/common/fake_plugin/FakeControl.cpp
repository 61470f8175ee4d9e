// The fake plug-in's shared control block.
#include "FakeControl.h"

namespace fake {

void Control::Reset()
{
    std::lock_guard lock(mutex);
    calls.clear();
    // Room for every call a test makes, so that recording a call allocates nothing: tests that
    // fail the SDK's allocations one at a time must not meet the fake's own bookkeeping.
    calls.reserve(1 << 16);
    loadMode = LoadMode::Normal;
    releaseBlock = false;
    loadDelayMs = 0;
    for (RESULT_CODE& r : results)
        r = RESULT_OK;
    globalIndexOverride = -1;
    pixelFormat = 0;
    frame = FrameInfo{};
    pixels.clear();
    paramClass.clear();
    paramValid.clear();
    paramValue.clear();
    rangeMin = rangeMax = 0;
    entryCount = 0;
    enumBlock = PARAM_ENUM_BLOCK{};
    paramCalls.clear();
    lastState = nullptr;
    lastRecord = nullptr;
    lastListIndex = 0;
}

void Control::Record(int32_t slot, uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3)
{
    std::lock_guard lock(mutex);
    calls.push_back({slot, {a0, a1, a2, a3}});
}

std::vector<Call> Control::Calls()
{
    std::lock_guard lock(mutex);
    return calls;
}

std::vector<ParamCall> Control::ParamCalls()
{
    std::lock_guard lock(mutex);
    return paramCalls;
}

std::vector<Call> Control::CallsOf(int32_t slot)
{
    std::lock_guard lock(mutex);
    std::vector<Call> out;
    for (const Call& c : calls)
        if (c.slot == slot)
            out.push_back(c);
    return out;
}

Control& Get()
{
    static Control control;
    return control;
}

} // namespace fake
