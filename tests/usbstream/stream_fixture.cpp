// The streaming tests' fixture: camera set-up, recording callbacks and the log watch.
#include "stream_fixture.h"

#include <dirent.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <thread>

#include "ZKR_TinyXML.h"
#include "sdk_trace.h"
#include "zkr/os/clock.h"

namespace usbstream {

// Opens a streaming camera, records what the frame callbacks deliver and lets a test wait for it.
// Record checks each image, then appends an entry under `m_mutex` and wakes the waiters; the wait
// and query helpers read the same list under the same mutex. A test calls Open, then RecordFrames,
// then waits. The callbacks hold a pointer to the fixture, so the device has to be closed before
// the fixture goes.
zkr::emu::UsbCameraConfig MonoCamera(const std::string& serial)
{
    zkr::emu::UsbCameraConfig c;
    c.serial = serial;
    c.product = "PX_K0310M";
    c.width = 64;
    c.height = 32;
    c.frameRate = 200;
    return c;
}

zkr::emu::UsbCameraConfig Mono8Camera(const std::string& serial)
{
    zkr::emu::UsbCameraConfig c;
    c.serial = serial;
    c.product = "PX_K0860M";
    // At one byte a pixel, 96 x 40 makes an image of 3840 bytes.
    c.width = 96;
    c.height = 40;
    c.pixelBits = 8;
    c.frameRate = 200;
    return c;
}

void StreamTest::SetUp()
{
    zkr::test::EnableSdkTrace();
    zkr::emu::UsbBus::Instance().RemoveAll();
    m_log = std::make_unique<LogWatch>();
}

void StreamTest::TearDown()
{
    // Closing before the failure check puts the lines logged by the close into the printed output
    // too.
    Close();
    if (HasFailure())
        std::fprintf(stderr, "--- debug output of the failed test:\n%s", m_log->Text().c_str());
    m_log.reset();
    zkr::emu::UsbBus::Instance().RemoveAll();
    m_camera.reset();
}

void StreamTest::Open(const zkr::emu::UsbCameraConfig& config,
                      const std::function<void(zkr::emu::UsbCamera&)>& prepare)
{
    m_camera = zkr::emu::UsbBus::Instance().Add(config);
    ASSERT_TRUE(m_camera);
    if (prepare)
        prepare(*m_camera);
    uint8_t count = 0;
    ASSERT_EQ(KX_DeviceScan(&count, FAMILY_USB), RESULT_OK);
    ASSERT_GE(count, 1);
    ASSERT_EQ(KX_DeviceOpen(config.serial.c_str(), &m_device, DEVICE_SN, FAMILY_USB), RESULT_OK);
    ASSERT_NE(m_device, nullptr);
}

void StreamTest::Close()
{
    if (m_device != nullptr) {
        EXPECT_EQ(KX_DeviceClose(&m_device), RESULT_OK);
    }
    m_device = nullptr;
}

void StreamTest::Record(DEVICE_HANDLE, FrameInfo frame, void* user, uint32_t kind)
{
    auto* self = static_cast<StreamTest*>(user);
    uint32_t tail = 0;
    // Copied with memcpy because the last four bytes need not be aligned. A missing buffer or one
    // under four bytes leaves the tail at 0.
    if (frame.Buffer != nullptr && frame.Size >= 4)
        std::memcpy(&tail, frame.Buffer + frame.Size - 4, 4);
    // The pattern is checked now, during the callback. The entry keeps the buffer's address and
    // not its pixels, so later readers should use the stored result and tail.
    Seen seen{kind, frame, self->Pattern(frame), tail};
    // Called without the lock, so the hook may use the query helpers. It also runs before the
    // entry is added, so a waiter sees a frame only after its hook has returned.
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

bool StreamTest::WaitFrames(size_t n, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] {
        // Only entries of kind 0 count. Three frames delivered to all three callbacks make nine
        // entries, yet satisfy a wait for three.
        size_t raw = 0;
        for (const Seen& s : m_seen)
            raw += s.kind == 0;
        return raw >= n;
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
    // Looks at entries of every kind, and answers 0 when nothing has arrived.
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
    // With 10 bits a pixel takes two bytes and the mask is 0x3FF; with 8 bits it takes one byte
    // and the mask is 0xFF.
    const uint32_t bytesPerPixel = frame.Bits > 8 ? 2 : 1;
    const uint32_t mask = (1u << frame.Bits) - 1;
    // The 0xC001 sensor ends its image with a status word, cleared by the plug-in.
    const uint32_t tail = m_camera && m_camera->SensorType() == 0xC001 ? 4 : 0;
    return zkr::emu::CheckPattern(frame.Buffer, frame.Width, frame.Height, bytesPerPixel, mask, tail);
}

std::vector<std::string> StreamTest::Writes() const
{
    std::vector<std::string> out;
    for (const zkr::emu::RegisterCommand& c : m_camera->RegisterCommands())
        if (c.write)
            out.push_back(std::to_string(c.address) + "=" + std::to_string(c.value));
    return out;
}

size_t ThreadCount()
{
    size_t n = 0;
    // The kernel keeps one entry here per thread of the process; the entries starting with a dot
    // are skipped. If the folder can't be opened the count is 0.
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir))
            n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

bool WaitThreadCount(size_t n, std::chrono::milliseconds timeout)
{
    const auto end = Clock::now() + timeout;
    // Fewer threads than `n` also pass, and the count is taken before the deadline is looked at.
    while (ThreadCount() > n) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

} // namespace usbstream
