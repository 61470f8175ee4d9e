// Where the USB3 plug-in's threads run: four cameras streaming in two processes while every
// processor is kept busy. Each camera's processing thread is bound to its own processor (list
// index + 2), and no single frame waited for while streaming runs into its time-out. A capture
// thread that is never idle leaves its processing thread's processor alone.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KX_SDK.h"
#include "emulated_usb_camera.h"
#include "zkr/emu/usb_bus.h"
#include "zkr/emu/usb_camera.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kChildVariable = "ZKR_TEST_PLACEMENT_CHILD";
constexpr auto kStreamFor = 3s;
constexpr uint32_t kFrameWaitMs = 1000;
constexpr std::chrono::milliseconds kFrameWait{kFrameWaitMs};

// What one camera's callbacks and single-frame waits saw.
struct CameraRun {
    DEVICE_HANDLE handle = nullptr;
    std::mutex mutex;
    std::set<int> callbackProcessors; // the processors the callback thread may run on, seen each frame
    int callbackAffinityCount = 0;    // how many processors that thread may run on (the largest seen)
    uint64_t frames = 0;
    Clock::time_point lastFrame{};
    Clock::duration longestGap{};
    int singleFrames = 0;
    int singleFrameTimeouts = 0;

    static void OnFrame(DEVICE_HANDLE, FrameInfo, void* user)
    {
        auto* run = static_cast<CameraRun*>(user);
        cpu_set_t set;
        CPU_ZERO(&set);
        pthread_getaffinity_np(pthread_self(), sizeof set, &set);
        const auto now = Clock::now();
        std::lock_guard lock(run->mutex);
        run->callbackAffinityCount = std::max(run->callbackAffinityCount, CPU_COUNT(&set));
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                run->callbackProcessors.insert(cpu);
        if (run->frames++ > 0)
            run->longestGap = std::max(run->longestGap, now - run->lastFrame);
        run->lastFrame = now;
    }
};

// Keeps `threads` threads spinning in the normal class until destroyed.
class Load {
public:
    explicit Load(unsigned threads)
    {
        for (unsigned i = 0; i < threads; ++i)
            m_threads.emplace_back([this] {
                volatile uint64_t n = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    n = n + 1;
            });
    }
    ~Load()
    {
        m_stop = true;
        for (auto& t : m_threads)
            t.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// Opens two emulated cameras of this process (serials by `tag`), streams them for kStreamFor
// under load with a single-frame waiter each, and checks what each saw.
void StreamTwoCamerasUnderLoad(const std::string& tag)
{
    zkr::emu::UsbBus::Instance().RemoveAll();
    std::vector<std::string> serials;
    for (int i = 0; i < 2; ++i) {
        const zkr::emu::UsbCameraConfig config =
            zkr::test::SmallUsbCamera("ZT" + tag + std::to_string(i), "PX_K0860M", 320, 240, 8); // 200 frames/s
        ASSERT_TRUE(zkr::emu::UsbBus::Instance().Add(config));
        serials.push_back(config.serial);
    }
    uint8_t count = 0;
    ASSERT_EQ(KX_DeviceScan(&count, FAMILY_USB), RESULT_OK);
    CameraRun runs[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(KX_DeviceOpen(serials[i].c_str(), &runs[i].handle, DEVICE_SN, FAMILY_USB), RESULT_OK) << serials[i];
        ASSERT_EQ(KX_SetFrameCallback(runs[i].handle, &CameraRun::OnFrame, &runs[i], FRAME_CALLBACK_RAW), RESULT_OK);
        ASSERT_EQ(KX_CaptureStart(runs[i].handle), RESULT_OK);
    }
    {
        // Every processor of the machine busy, half of it from each of the two processes.
        Load load(std::max(1u, std::thread::hardware_concurrency() / 2));
        std::vector<std::thread> waiters;
        const auto until = Clock::now() + kStreamFor;
        for (CameraRun& run : runs)
            waiters.emplace_back([&run, until] {
                while (Clock::now() < until) {
                    FrameInfo frame{};
                    const RESULT_CODE r = KX_SingleFrameCapture(run.handle, &frame, 0, kFrameWaitMs, 1);
                    std::lock_guard lock(run.mutex);
                    ++run.singleFrames;
                    run.singleFrameTimeouts += r == RESULT_TIMEOUT;
                }
            });
        for (auto& w : waiters)
            w.join();
    }
    for (CameraRun& run : runs) {
        EXPECT_EQ(KX_CaptureStop(run.handle), RESULT_OK);
        EXPECT_EQ(KX_SetFrameCallback(run.handle, nullptr, nullptr, FRAME_CALLBACK_RAW), RESULT_OK);
    }

    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    for (CameraRun& run : runs) {
        std::lock_guard lock(run.mutex);
        SCOPED_TRACE(testing::Message() << "camera " << (&run - runs) << " of process " << tag);
        EXPECT_GT(run.frames, 100u);
        // No frame wait times out: neither a single frame's nor the wait of an application
        // that waits for its callback as long as for a single frame.
        EXPECT_LT(run.longestGap, kFrameWait) << "frames stopped reaching the callback";
        EXPECT_GT(run.singleFrames, 10);
        EXPECT_EQ(run.singleFrameTimeouts, 0) << "of " << run.singleFrames << " single frames";
        // Bound to one processor, of those the process may use, whenever there are enough.
        if (CPU_COUNT(&allowed) >= 6) {
            EXPECT_EQ(run.callbackAffinityCount, 1);
            EXPECT_EQ(run.callbackProcessors.size(), 1u);
        }
    }
    if (CPU_COUNT(&allowed) >= 6 && !runs[0].callbackProcessors.empty()) {
        EXPECT_NE(runs[0].callbackProcessors, runs[1].callbackProcessors) << "two cameras on one processor";
    }
    for (CameraRun& run : runs)
        EXPECT_EQ(KX_DeviceClose(&run.handle), RESULT_OK);
    zkr::emu::UsbBus::Instance().RemoveAll();
}

// The second process's part, run by the test below in a child process of its own.
TEST(ThreadPlacement, ChildStreamsTwoCameras)
{
    if (std::getenv(kChildVariable) == nullptr)
        GTEST_SKIP() << "run by FourCamerasInTwoProcessesUnderLoad";
    StreamTwoCamerasUnderLoad("B");
}

TEST(ThreadPlacement, FourCamerasInTwoProcessesUnderLoad)
{
    if (std::getenv(kChildVariable) != nullptr)
        GTEST_SKIP();
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e)
        envStrings.push_back(*e);
    envStrings.push_back(std::string(kChildVariable) + "=1");
    std::vector<char*> env;
    for (std::string& s : envStrings)
        env.push_back(s.data());
    env.push_back(nullptr);
    std::string filter = "--gtest_filter=ThreadPlacement.ChildStreamsTwoCameras";
    std::string self = "/proc/self/exe";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, env.data()), 0);

    StreamTwoCamerasUnderLoad("A");

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process's cameras failed (status "
                                                              << status << ")";
}

// A capture thread that is never idle (a camera that sends as fast as it is read): in the
// real-time class it runs wherever it is, and the processing thread is bound to one processor,
// so the two must not meet there or the processing thread gets no time at all. Frames keep
// reaching the callback, on the processing thread's processor.
TEST(ThreadPlacement, ABusyCaptureThreadLeavesTheProcessingThreadItsProcessor)
{
    if (std::getenv(kChildVariable) != nullptr)
        GTEST_SKIP();
    zkr::emu::UsbBus::Instance().RemoveAll();
    zkr::emu::UsbCameraConfig config = zkr::test::SmallUsbCamera("ZTBUSY0", "PX_K0860M", 64, 48, 8);
    config.frameRate = 0; // as fast as read: the capture thread never waits
    ASSERT_TRUE(zkr::emu::UsbBus::Instance().Add(config));
    uint8_t count = 0;
    ASSERT_EQ(KX_DeviceScan(&count, FAMILY_USB), RESULT_OK);
    // The processing thread's processor follows the camera's place in the USB list.
    int listIndex = -1;
    for (int32_t i = 0; i < 64 && listIndex < 0; ++i) {
        DeviceInfo info{};
        if (KX_DeviceGetInfo(&i, &info, DEVICE_INDEX, FAMILY_USB) == RESULT_OK &&
            std::strcmp(static_cast<const UsbDeviceInfo*>(info.FamilyRecord)->SerialNumber, config.serial.c_str()) == 0)
            listIndex = i;
    }
    ASSERT_GE(listIndex, 0);
    const int processing = (listIndex + 2) % 32;
    cpu_set_t allowed;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed), 0);
    int other = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE && other < 0; ++cpu)
        if (cpu != processing && CPU_ISSET(cpu, &allowed))
            other = cpu;
    if (!CPU_ISSET(processing, &allowed) || other < 0)
        GTEST_SKIP() << "processor " << processing << " and another are not both this process's";
    // The device's threads start with the opener's affinity: two processors, the processing
    // thread's and one more, so that the capture thread meets it there half the time if it may.
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(processing, &two);
    CPU_SET(other, &two);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof two, &two), 0);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        CameraRun run;
        ASSERT_EQ(KX_DeviceOpen(config.serial.c_str(), &run.handle, DEVICE_SN, FAMILY_USB), RESULT_OK);
        ASSERT_EQ(KX_SetFrameCallback(run.handle, &CameraRun::OnFrame, &run, FRAME_CALLBACK_RAW), RESULT_OK);
        ASSERT_EQ(KX_CaptureStart(run.handle), RESULT_OK);
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(KX_CaptureStop(run.handle), RESULT_OK);
        EXPECT_EQ(KX_SetFrameCallback(run.handle, nullptr, nullptr, FRAME_CALLBACK_RAW), RESULT_OK);
        EXPECT_EQ(KX_DeviceClose(&run.handle), RESULT_OK);
        std::lock_guard lock(run.mutex);
        EXPECT_GT(run.frames, 100u) << "the processing thread was starved";
        EXPECT_LT(run.longestGap, 200ms) << "frames stopped reaching the callback";
        EXPECT_EQ(run.callbackProcessors, std::set<int>{processing});
    }
    pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
    zkr::emu::UsbBus::Instance().RemoveAll();
}

} // namespace
