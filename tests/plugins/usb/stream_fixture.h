// Shared fixture for the streaming tests: one emulated USB3 camera on the bus, opened through
// the SDK's exports, with helpers that record what reaches the callbacks and watch the plug-in's
// log lines on the debug sink.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulated_usb_camera.h"

namespace usbstream {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using zkr::test::Mono12Camera;
using zkr::test::Mono8Camera;

using zkr::test::LogWatch;

// What one frame callback saw.
struct Seen {
    uint32_t kind;
    FrameInfo frame;
    int64_t pattern; // CheckPattern of the image when the callback ran; -1 torn
    uint32_t tail;   // the image's last four bytes, little-endian
};

// The emulated camera fixture with callbacks that record what reaches them.
class StreamTest : public zkr::test::EmulatedUsbCameraTest {
protected:
    // Registers recording callbacks of kinds 0, 1 and 2.
    void RecordFrames();
    // Waits until at least n frames of kind `kind` were recorded.
    bool WaitFrames(size_t n, std::chrono::milliseconds timeout = 3000ms, uint32_t kind = 0);
    // Waits until a frame numbered above n reached the kind-0 callback.
    bool WaitFrameNumberAbove(uint32_t n, std::chrono::milliseconds timeout = 3000ms);
    uint32_t LastFrameNumber() const;
    std::vector<Seen> Frames() const;
    // The image pattern check for a frame of this camera.
    int64_t Pattern(const FrameInfo& frame) const;

    std::function<void(const FrameInfo&)> m_onFrame; // runs inside the kind-0 callback

private:
    static void Record(DEVICE_HANDLE, FrameInfo frame, void* user, uint32_t kind);
    static void Kind0(DEVICE_HANDLE h, FrameInfo f, void* u) { Record(h, f, u, 0); }
    static void Kind1(DEVICE_HANDLE h, FrameInfo f, void* u) { Record(h, f, u, 1); }
    static void Kind2(DEVICE_HANDLE h, FrameInfo f, void* u) { Record(h, f, u, 2); }

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Seen> m_seen;
};

// Threads of this process (entries of /proc/self/task).
size_t ThreadCount();
// Waits until the thread count is at most n.
bool WaitThreadCount(size_t n, std::chrono::milliseconds timeout = 2000ms);

} // namespace usbstream
