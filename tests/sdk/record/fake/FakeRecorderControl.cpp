// The fake video-record library's shared control block.
#include "FakeRecorderControl.h"

#include <chrono>

namespace fakerec {

void Control::Reset()
{
    std::lock_guard lock(mutex);
    calls.clear();
    startResult = compressResult = stopResult = 0;
    blockCompress = false;
    compressing = 0;
    orderViolations = 0;
    running.clear();
}

void Control::Record(const Call& call)
{
    std::lock_guard lock(mutex);
    calls.push_back(call);
}

std::vector<Call> Control::Calls()
{
    std::lock_guard lock(mutex);
    return calls;
}

std::vector<Call> Control::CallsOf(Entry entry)
{
    std::lock_guard lock(mutex);
    std::vector<Call> out;
    for (const Call& c : calls)
        if (c.entry == entry)
            out.push_back(c);
    return out;
}

void Control::Release()
{
    std::lock_guard lock(mutex);
    blockCompress = false;
    changed.notify_all();
}

bool Control::WaitCompressing(int n, int timeoutMs)
{
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return compressing >= n; });
}

Control& Get()
{
    static Control control;
    return control;
}

} // namespace fakerec
