// The streaming tests' fixture: camera set-up, recording callbacks and the log watch.
#include "stream_fixture.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>

#include "wait_until.h"

namespace usbstream {

void StreamTest::Record(DEVICE_HANDLE, FrameInfo frame, void* user, uint32_t kind)
{
    auto* self = static_cast<StreamTest*>(user);
    uint32_t tail = 0;
    if (frame.Buffer != nullptr && frame.Size >= 4)
        std::memcpy(&tail, frame.Buffer + frame.Size - 4, 4);
    Seen seen{kind, frame, self->Pattern(frame), tail};
    if (kind == 0 && self->m_onFrame)
        self->m_onFrame(frame);
    {
        std::lock_guard lock(self->m_mutex);
        self->m_seen.push_back(seen);
    }
    self->m_cv.notify_all();
}

void StreamTest::RecordFrames()
{
    ASSERT_EQ(KX_SetFrameCallback(m_device, Kind0, this, FRAME_CALLBACK_RAW), RESULT_OK);
    ASSERT_EQ(KX_SetFrameCallback(m_device, Kind1, this, FRAME_CALLBACK_RGB), RESULT_OK);
    ASSERT_EQ(KX_SetFrameCallback(m_device, Kind2, this, FRAME_CALLBACK_AUX), RESULT_OK);
}

bool StreamTest::WaitFrames(size_t n, std::chrono::milliseconds timeout, uint32_t kind)
{
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] {
        size_t seen = 0;
        for (const Seen& s : m_seen)
            seen += s.kind == kind;
        return seen >= n;
    });
}

bool StreamTest::WaitFrameNumberAbove(uint32_t n, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] {
        for (const Seen& s : m_seen)
            if (s.kind == 0 && s.frame.FrameNumber > n)
                return true;
        return false;
    });
}

uint32_t StreamTest::LastFrameNumber() const
{
    std::lock_guard lock(m_mutex);
    uint32_t last = 0;
    for (const Seen& s : m_seen)
        last = std::max(last, s.frame.FrameNumber);
    return last;
}

std::vector<Seen> StreamTest::Frames() const
{
    std::lock_guard lock(m_mutex);
    return m_seen;
}

int64_t StreamTest::Pattern(const FrameInfo& frame) const
{
    return zkr::test::FramePattern(frame, m_camera ? m_camera->SensorType() : 0);
}

size_t ThreadCount()
{
    size_t n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir))
            n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

bool WaitThreadCount(size_t n, std::chrono::milliseconds timeout)
{
    return zkr::test::WaitUntil([&] { return ThreadCount() <= n; }, timeout);
}

} // namespace usbstream
