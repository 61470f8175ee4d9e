// The libusb back-end against what real kernels and hosts do, through the SDK's exports and the
// USB layer: the kernel's usbfs memory budget and the submissions it refuses, bulk data in
// max-packet units, a port reset at the same address, transaction errors before a disconnect, a
// late control reply beside a running stream, and a bus that udevd does not watch.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KX_SDK.h"
#include "libusb_fixture.h"
#include "message_pump.h"
#include "rig_cameras.h"
#include "zkr/os/clock.h"
#include "zkr/usb/usb.h"

namespace libusbtest {
namespace {

using namespace std::chrono_literals;
using zkr::emu::UsbCameraConfig;

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kDefaultBudget = 16 * kMiB;

// The plug-in's read for a Mono8 frame: leader, image and trailer, rounded up to 1 KiB.
uint64_t ReadLength(uint32_t width, uint32_t height) { return (uint64_t(width) * height + 1107) & ~uint64_t(1023); }

// What one opened camera delivered: frames (with the frame number their pattern carries) and
// info events.
struct Recorder {
    struct Frame {
        uint32_t number;   // FrameNumber
        int64_t pattern;   // the device's frame number modulo 256, -1 when torn
        uint32_t width, height, size;
    };

    static void OnFrame(DEVICE_HANDLE, FrameInfo frame, void* user)
    {
        auto* self = static_cast<Recorder*>(user);
        const uint32_t bytesPerPixel = frame.Bits > 8 ? 2 : 1;
        const uint32_t tail = self->sensorType == 0xC001 ? 4 : 0;  // a status word the plug-in clears
        const int64_t pattern = frame.Buffer ? zkr::emu::CheckPattern(frame.Buffer, frame.Width, frame.Height,
                                                                      bytesPerPixel, (1u << frame.Bits) - 1, tail)
                                             : -1;
        std::lock_guard lock(self->mutex);
        self->frames.push_back({frame.FrameNumber, pattern, frame.Width, frame.Height, frame.Size});
    }
    static void OnInfo(DEVICE_HANDLE, uint32_t event, void* user)
    {
        auto* self = static_cast<Recorder*>(user);
        std::lock_guard lock(self->mutex);
        self->events.push_back(event);
    }
    size_t FrameCount() const
    {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    std::vector<Frame> Frames() const
    {
        std::lock_guard lock(mutex);
        return frames;
    }
    std::vector<uint32_t> Events() const
    {
        std::lock_guard lock(mutex);
        return events;
    }

    uint32_t sensorType = 0;
    mutable std::mutex mutex;
    std::vector<Frame> frames;
    std::vector<uint32_t> events;
};

// Every frame whole and at its size, and none out of the device's order; with `noneLost`, none
// lost on the way from the device either: a gap in the device's numbers is then one the frame
// numbers share, frames read whole that the processing thread passed over for a newer one while
// the callback was late (a loaded machine). The pattern carries the device's frame number modulo
// 256 (Mono8) or 4096.
void ExpectWholeFramesInOrder(const std::vector<Recorder::Frame>& frames, uint32_t width, uint32_t height,
                              bool noneLost, uint32_t bytesPerPixel = 1)
{
    const int64_t modulo = bytesPerPixel == 1 ? 256 : 4096;
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].width, width);
        EXPECT_EQ(frames[i].height, height);
        EXPECT_EQ(frames[i].size, width * height * bytesPerPixel);
        EXPECT_GE(frames[i].pattern, 0);
        if (i == 0 || frames[i].pattern < 0 || frames[i - 1].pattern < 0)
            continue;
        const int64_t step = (frames[i].pattern - frames[i - 1].pattern + modulo) % modulo;
        if (noneLost) {
            const int64_t counted = (int64_t(frames[i].number) - frames[i - 1].number + modulo) % modulo;
            EXPECT_EQ(step, counted) << "device frames " << frames[i - 1].pattern << " then " << frames[i].pattern
                                     << ", frame numbers " << frames[i - 1].number << " then " << frames[i].number;
            EXPECT_GE(step, 1);
        } else {
            EXPECT_TRUE(step >= 1 && step < modulo / 2) << "device frames " << frames[i - 1].pattern << " then "
                                                  << frames[i].pattern;
        }
    }
}

class Host : public LibusbOnly {
protected:
    void SetUp() override
    {
        LibusbOnly::SetUp();
        if (IsSkipped())
            return;
        Rig().SetUsbfsLimit(kDefaultBudget);
        Rig().SetUsbfsOthers(0);
    }

    void TearDown() override
    {
        for (Opened& o : m_opened) {
            if (o.device != nullptr) {
                EXPECT_EQ(KX_DeviceClose(&o.device), RESULT_OK);
            }
        }
        if (HasFailure() && m_log)
            std::fprintf(stderr, "--- debug output:\n%s", m_log->Text().c_str());
        Rig().SetUdevRunning(true);
        Rig().SetUsbfsOthers(0);
        LibusbOnly::TearDown();
    }

    static usbrig::UsbRig& Rig() { return usbrig::UsbRig::Instance(); }

    struct Opened {
        std::shared_ptr<zkr::emu::UsbCamera> camera;
        DEVICE_HANDLE device = nullptr;
        std::unique_ptr<Recorder> recorder;
    };

    // Plugs a camera in, scans and opens it with both callbacks recording.
    Opened& Open(const UsbCameraConfig& config, std::shared_ptr<zkr::emu::UsbCamera> camera = nullptr)
    {
        Opened& o = m_opened.emplace_back();
        o.camera = camera ? camera : TheBus().Add(config);
        o.recorder = std::make_unique<Recorder>();
        EXPECT_TRUE(o.camera);
        if (o.camera)
            o.recorder->sensorType = o.camera->SensorType();
        uint8_t count = 0;
        EXPECT_EQ(KX_DeviceScan(&count, FAMILY_USB), RESULT_OK);
        EXPECT_EQ(KX_DeviceOpen(config.serial.c_str(), &o.device, DEVICE_SN, FAMILY_USB), RESULT_OK);
        if (o.device) {
            EXPECT_EQ(KX_SetFrameCallback(o.device, Recorder::OnFrame, o.recorder.get(), FRAME_CALLBACK_RAW), RESULT_OK);
            EXPECT_EQ(KX_SetInfoCallback(o.device, Recorder::OnInfo, o.recorder.get()), RESULT_OK);
        }
        return o;
    }

    static bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5000ms)
    {
        return zkr::test::PumpUntil(done, timeout);
    }

    // Reads of a running stream that failed (a stop's abort of the read is none).
    size_t StreamFailures() const
    {
        size_t n = 0;
        for (const std::string& line : m_log->Lines())
            n += line.find("CaptureRawData Fail") != std::string::npos && line.find("(CaptureStop)") == std::string::npos;
        return n;
    }

    std::vector<Opened> m_opened;
};

// One refused bulk submission: the reader goes on with the transfers the kernel took, in the
// order it took them, and asks again for the one it refused; the refusal is told once.
TEST_F(Host, ARefusedSubmissionKeepsTheFramesInTheDevicesOrder)
{
    Opened& o = Open(Mono8Camera("LH0000A1", 96, 40, 200));
    ASSERT_NE(o.device, nullptr);
    Rig().RefuseBulkSubmissions(o.camera, 1, 1);
    ASSERT_EQ(KX_CaptureStart(o.device), RESULT_OK);
    ASSERT_TRUE(PumpUntil([&] { return o.recorder->FrameCount() >= 12; })) << o.recorder->FrameCount();
    ASSERT_EQ(KX_CaptureStop(o.device), RESULT_OK);
    ExpectWholeFramesInOrder(o.recorder->Frames(), 96, 40, true);
    EXPECT_EQ(Lines("USB ", "bulk-in transfer was refused"), 1u);
    EXPECT_EQ(StreamFailures(), 0u);
}

// Other programs hold the whole budget for a while: the stream waits (the device keeps its data
// while no transfer is queued) and goes on in order; the refusals are told at a bounded rate.
TEST_F(Host, ASpentBudgetHoldsTheStreamBackWithoutBreakingIt)
{
    Opened& o = Open(Mono8Camera("LH0000B1", 96, 40, 200));
    ASSERT_NE(o.device, nullptr);
    ASSERT_EQ(KX_CaptureStart(o.device), RESULT_OK);
    ASSERT_TRUE(PumpUntil([&] { return o.recorder->FrameCount() >= 5; }));
    const uint64_t refusedBefore = Rig().Usbfs().refused;
    Rig().SetUsbfsOthers(kDefaultBudget);
    PumpUntil([] { return false; }, 300ms);
    const size_t duringStarvation = o.recorder->FrameCount();
    Rig().SetUsbfsOthers(0);
    ASSERT_TRUE(PumpUntil([&] { return o.recorder->FrameCount() >= duringStarvation + 10; }));
    ASSERT_EQ(KX_CaptureStop(o.device), RESULT_OK);
    EXPECT_GT(Rig().Usbfs().refused, refusedBefore + 5);  // the reader kept asking
    ExpectWholeFramesInOrder(o.recorder->Frames(), 96, 40, false);
    const size_t told = Lines("USB ", "refused");
    EXPECT_GE(told, 1u);
    EXPECT_LE(told, 2u);
    EXPECT_EQ(StreamFailures(), 0u);
}

// Eight 640 x 480 cameras streaming at once stay inside the kernel's default budget, with no
// submission refused, and an idle camera holds no transfer memory.
TEST_F(Host, EightVgaCamerasStreamWithinTheDefaultUsbfsBudget)
{
    for (int i = 0; i < 8; ++i) {
        Opened& o = Open(VgaCamera("LH0000C" + std::to_string(i)));
        ASSERT_NE(o.device, nullptr);
    }
    const uint64_t refusedBefore = Rig().Usbfs().refused;
    Rig().ResetUsbfsPeak();
    for (Opened& o : m_opened)
        ASSERT_EQ(KX_CaptureStart(o.device), RESULT_OK);
    ASSERT_TRUE(PumpUntil(
        [&] {
            return std::all_of(m_opened.begin(), m_opened.end(),
                               [](const Opened& o) { return o.recorder->FrameCount() >= 20; });
        },
        30000ms));
    for (Opened& o : m_opened)
        ASSERT_EQ(KX_CaptureStop(o.device), RESULT_OK);
    const usbrig::UsbfsFigures usbfs = Rig().Usbfs();
    EXPECT_EQ(usbfs.refused, refusedBefore);
    // About two frames of 600 KiB each per camera: room is left for other programs.
    EXPECT_LE(usbfs.peak, 12 * kMiB) << "eight cameras had " << usbfs.peak << " bytes charged at once";
    for (Opened& o : m_opened) {
        SCOPED_TRACE(o.camera->Config().serial);
        ExpectWholeFramesInOrder(o.recorder->Frames(), 640, 480, false, 2);
        EXPECT_EQ(Rig().UsbfsCharged(o.camera), 0u);
    }
    EXPECT_EQ(StreamFailures(), 0u);
}

// What stays queued is sized from the frame (about the read and one frame ahead, in whole
// max-packet units, at most 4 MiB), the frames come whole at SuperSpeed and high speed, and
// nothing stays charged once the stream stops or after a single frame taken while idle.
TEST_F(Host, QueuedTransfersFollowTheFrameAndGoWhenTheStreamStops)
{
    struct Case {
        uint32_t width, height;
        uint8_t speed;
    };
    const Case cases[] = {{96, 40, 3}, {624, 480, 3}, {2016, 1024, 3}, {624, 480, 2}};
    int n = 0;
    for (const Case& c : cases) {
        UsbCameraConfig config = Mono8Camera("LH0000D" + std::to_string(n++), c.width, c.height, 50);
        config.speed = c.speed;
        SCOPED_TRACE(config.serial);
        Opened& o = Open(config);
        ASSERT_NE(o.device, nullptr);
        Rig().ResetUsbfsPeak();
        ASSERT_EQ(KX_CaptureStart(o.device), RESULT_OK);
        ASSERT_TRUE(PumpUntil([&] { return o.recorder->FrameCount() >= 6; })) << o.recorder->FrameCount();
        ASSERT_EQ(KX_CaptureStop(o.device), RESULT_OK);
        ExpectWholeFramesInOrder(o.recorder->Frames(), c.width, c.height, false);

        const uint64_t read = ReadLength(c.width, c.height);
        const uint64_t queued = std::min(4 * kMiB, 2 * read);
        const uint64_t most = Rig().MostUsbfsCharged(o.camera);
        EXPECT_GE(most, std::min(read, kMiB));
        EXPECT_LE(most, queued + 16 * 1024) << "read " << read;
        EXPECT_EQ(Rig().UsbfsCharged(o.camera), 0u);

        std::vector<uint8_t> buffer(c.width * c.height);
        FrameInfo frame{};
        frame.Buffer = buffer.data();
        frame.Size = uint32_t(buffer.size());
        ASSERT_EQ(KX_SingleFrameCapture(o.device, &frame, 0, 3000, 1), RESULT_OK);
        EXPECT_GE(zkr::emu::CheckPattern(buffer.data(), c.width, c.height, 1, 0xFF), 0);
        // The capture thread gives the transfers back right after the frame.
        EXPECT_TRUE(PumpUntil([&] { return Rig().UsbfsCharged(o.camera) == 0; }, 1000ms));
        EXPECT_EQ(KX_DeviceClose(&o.device), RESULT_OK);
        TheBus().RemoveAll();
    }
    EXPECT_EQ(LogCount("ReadLen Error"), 0u);
}

// A port reset at the same address (no udev event, the claim gone, the camera in its power-on
// state): the camera is lost and reconnected, its interface claimed again and its kept settings
// written back, and the application hears both, once each and in order.
TEST_F(Host, APortResetAtTheSameAddressLosesAndReconnectsTheCamera)
{
    const UsbCameraConfig config = Mono8Camera("LH0000E1", 96, 40, 30);
    auto camera = TheBus().Add(config);
    ASSERT_TRUE(camera);
    camera->SetRegister(0xFF21, 12345);
    Opened& o = Open(config, camera);
    ASSERT_NE(o.device, nullptr);
    ASSERT_EQ(KX_CaptureStart(o.device), RESULT_OK);
    ASSERT_TRUE(PumpUntil([&] { return o.recorder->FrameCount() >= 3; }));

    Rig().ResetPort(camera);
    ASSERT_NE(camera->Register(0xFF21), 12345u);  // power-on state
    ASSERT_TRUE(PumpUntil([&] { return o.recorder->Events().size() >= 2; }, 10000ms)) << o.recorder->Events().size();
    const size_t atReconnect = o.recorder->FrameCount();
    ASSERT_TRUE(PumpUntil([&] { return o.recorder->FrameCount() >= atReconnect + 3; }));
    PumpUntil([] { return false; }, 200ms);
    EXPECT_EQ(o.recorder->Events(), (std::vector<uint32_t>{INFO_DEVICE_LOST, INFO_DEVICE_RECONNECTED}));
    EXPECT_EQ(camera->Register(0xFF21), 12345u);
    EXPECT_EQ(camera->OpenSessions(), 1u);
    uint32_t value = 0;
    EXPECT_EQ(KX_RegValueGet(o.device, 0, 0xFF21, &value), RESULT_OK);
    EXPECT_EQ(value, 12345u);
    EXPECT_EQ(KX_CaptureStop(o.device), RESULT_OK);
    for (const Recorder::Frame& f : o.recorder->Frames())
        EXPECT_GE(f.pattern, 0);
}

// Transaction errors (a flaky cable) fail reads and control transfers but lose nothing; the
// disconnect that follows loses the camera once, and the replug reconnects it.
TEST_F(Host, ProtocolErrorsBeforeADisconnectLoseTheCameraOnce)
{
    const UsbCameraConfig config = Mono8Camera("LH0000F1", 96, 40, 200);
    Opened& o = Open(config);
    ASSERT_NE(o.device, nullptr);
    ASSERT_EQ(KX_CaptureStart(o.device), RESULT_OK);
    ASSERT_TRUE(PumpUntil([&] { return o.recorder->FrameCount() >= 3; }));

    Rig().SetProtocolErrors(o.camera, true);
    PumpUntil([] { return false; }, 400ms);
    EXPECT_TRUE(o.recorder->Events().empty());
    // Failures are retried at a bounded rate and told once per second with a count.
    EXPECT_LE(StreamFailures(), 3u);

    TheBus().Unplug(o.camera);
    ASSERT_TRUE(PumpUntil([&] { return !o.recorder->Events().empty(); }));
    PumpUntil([] { return false; }, 1500ms);
    EXPECT_EQ(o.recorder->Events(), std::vector<uint32_t>{INFO_DEVICE_LOST});

    TheBus().Replug(o.camera);
    ASSERT_TRUE(PumpUntil([&] { return o.recorder->Events().size() >= 2; }, 10000ms));
    const size_t atReconnect = o.recorder->FrameCount();
    ASSERT_TRUE(PumpUntil([&] { return o.recorder->FrameCount() >= atReconnect + 3; }));
    EXPECT_EQ(o.recorder->Events(), (std::vector<uint32_t>{INFO_DEVICE_LOST, INFO_DEVICE_RECONNECTED}));
    EXPECT_EQ(KX_CaptureStop(o.device), RESULT_OK);
}

// A control transfer that the camera answers late holds up nothing on bulk-in: frames keep
// coming while the register read waits. (On the real clock: the test program's skipping clock
// would make the late reply cost no time.)
TEST_F(Host, ALateControlReplyDoesNotHoldUpTheStream)
{
    zkr::os::Clock* const skipping = zkr::os::SetClock(nullptr);
    {
        Opened& o = Open(Mono8Camera("LH0000G1", 96, 40, 200));
        ASSERT_NE(o.device, nullptr);
        o.camera->SetRegister(0xFF17, 0x1234);
        ASSERT_EQ(KX_CaptureStart(o.device), RESULT_OK);
        ASSERT_TRUE(PumpUntil([&] { return o.recorder->FrameCount() >= 3; }));
        o.camera->InjectControlFault({zkr::emu::ControlFault::Kind::Delay, 0x81, -1, 300, 1});
        const size_t before = o.recorder->FrameCount();
        uint32_t value = 0;
        EXPECT_EQ(KX_RegValueGet(o.device, 0, 0xFF17, &value), RESULT_OK);
        EXPECT_EQ(value, 0x1234u);
        const size_t during = o.recorder->FrameCount() - before;
        EXPECT_GE(during, 20u) << "frames while the reply was late (200 per second)";
        EXPECT_EQ(KX_CaptureStop(o.device), RESULT_OK);
        EXPECT_EQ(KX_DeviceClose(&o.device), RESULT_OK);
    }
    zkr::os::SetClock(skipping);
}

// Where udevd does not run (a container), no hot-plug event reaches libusb: a camera plugged in
// then is still found by the next scan, and opens.
TEST_F(Host, ACameraPluggedInWithoutUdevdIsFoundByTheNextScan)
{
    zkr::usb::ListDevices(0x04B4);  // the USB layer is up before udevd stops
    Rig().SetUdevRunning(false);
    const UsbCameraConfig config = Mono8Camera("LH0000H1", 96, 40, 200);
    Opened& o = Open(config);
    ASSERT_NE(o.device, nullptr);
    DeviceInfo info{};
    ASSERT_EQ(KX_DeviceGetInfo(config.serial.c_str(), &info, DEVICE_SN, FAMILY_USB), RESULT_OK);
    EXPECT_EQ(info.OnLineStatus, 1u);
    ASSERT_EQ(KX_CaptureStart(o.device), RESULT_OK);
    EXPECT_TRUE(PumpUntil([&] { return o.recorder->FrameCount() >= 3; }));
    EXPECT_EQ(KX_CaptureStop(o.device), RESULT_OK);
    ExpectWholeFramesInOrder(o.recorder->Frames(), 96, 40, false);
}

// The register write of the camera's protocol, straight on the device.
bool WriteRegister(zkr::usb::Device& device, uint16_t address, uint32_t value)
{
    uint8_t packet[16] = {0xA0, 0, 0, uint8_t(address >> 8), uint8_t(address), 0x0D, 0x0A, 0xA1,
                          uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value),
                          0x0D, 0x0A, 0, 0};
    uint32_t length = sizeof packet;
    if (!device.ControlOut({zkr::usb::RequestType::Class, 0x01, 0, 0}, packet, length))
        return false;
    uint8_t reply[16] = {};
    length = sizeof reply;
    return device.ControlIn({zkr::usb::RequestType::Class, 0x81, 0, 0}, reply, length);
}

// Opens the camera through the USB layer, straight on its device, and starts its stream at the
// size of its configuration; null when it is not listed, does not open or does not start.
std::unique_ptr<zkr::usb::Device> OpenStreaming(zkr::emu::UsbCamera& camera)
{
    const UsbCameraConfig& config = camera.Config();
    const std::vector<zkr::usb::DeviceIdentity> list = zkr::usb::ListDevices(0x04B4);
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& d) { return d.serial == config.serial; });
    if (it == list.end())
        return nullptr;
    std::unique_ptr<zkr::usb::Device> device = zkr::usb::OpenDevice(0x04B4, uint32_t(it - list.begin()));
    if (!device)
        return nullptr;
    camera.SetRegister(0x0B61, config.width);
    camera.SetRegister(0x0B62, config.height);
    return WriteRegister(*device, 0x0B60, 1) ? std::move(device) : nullptr;
}

// A read that the kernel's refusals break off inside a frame: that frame is dropped whole, and
// the next read gets the next frame from its leader on, not the rest of the broken one.
TEST_F(Host, AFrameThatARefusedReadBrokeOffIsDroppedWhole)
{
    constexpr uint32_t kWidth = 2048, kHeight = 1024;
    auto camera = TheBus().Add(Mono8Camera("LH0000I1", kWidth, kHeight, 0));
    ASSERT_TRUE(camera);
    std::unique_ptr<zkr::usb::Device> device = OpenStreaming(*camera);
    ASSERT_TRUE(device);
    device->SetBulkTimeout(300);

    const uint32_t frameBytes = kWidth * kHeight + 84;
    std::vector<uint8_t> buffer(ReadLength(kWidth, kHeight));
    const auto wholeFrame = [&](uint32_t received) {
        return received == frameBytes && std::memcmp(buffer.data(), "U3VL", 4) == 0 &&
               std::memcmp(buffer.data() + frameBytes - 32, "U3VT", 4) == 0;
    };
    uint32_t received = 0;
    ASSERT_TRUE(device->BulkIn(buffer.data(), uint32_t(buffer.size()), received));
    ASSERT_TRUE(wholeFrame(received)) << received;

    // From now on the kernel takes no transfer: what is queued ahead comes whole, then a read
    // breaks off inside a frame.
    Rig().RefuseBulkSubmissions(camera, 0, 1000000);
    bool broken = false;
    for (int i = 0; i < 8 && !broken; ++i) {
        if (!device->BulkIn(buffer.data(), uint32_t(buffer.size()), received))
            broken = true;
        else
            EXPECT_TRUE(wholeFrame(received)) << received;
    }
    ASSERT_TRUE(broken);
    Rig().RefuseBulkSubmissions(camera, 0, 0);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(device->BulkIn(buffer.data(), uint32_t(buffer.size()), received));
        EXPECT_TRUE(wholeFrame(received)) << received;
    }
    EXPECT_TRUE(WriteRegister(*device, 0x0B60, 0));
    device->Close();
}

// A frame whose length is a whole number of max-packet units fills its transfer exactly and is
// ended by a zero-length packet: that packet ends the device's transfer and is no read of its
// own, so every read gets one whole frame.
TEST_F(Host, AFrameOfWholePacketsAndItsZeroLengthPacketMakeOneRead)
{
    constexpr uint32_t kWidth = 940, kHeight = 1;  // 940 + 84 = 1024 bytes: one SuperSpeed packet
    auto camera = TheBus().Add(Mono8Camera("LH0000J1", kWidth, kHeight, 200));
    ASSERT_TRUE(camera);
    std::unique_ptr<zkr::usb::Device> device = OpenStreaming(*camera);
    ASSERT_TRUE(device);
    device->SetBulkTimeout(1000);
    std::vector<uint8_t> buffer(ReadLength(kWidth, kHeight));
    ASSERT_EQ(buffer.size(), 1024u);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        uint32_t received = 0;
        ASSERT_TRUE(device->BulkIn(buffer.data(), uint32_t(buffer.size()), received));
        EXPECT_EQ(received, 1024u);
        EXPECT_EQ(std::memcmp(buffer.data(), "U3VL", 4), 0);
        EXPECT_EQ(std::memcmp(buffer.data() + 52 + kWidth * kHeight, "U3VT", 4), 0);
    }
    EXPECT_TRUE(WriteRegister(*device, 0x0B60, 0));
    device->Close();
}

} // namespace
} // namespace libusbtest
