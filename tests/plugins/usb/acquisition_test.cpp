// The acquisition state as the application drives it: software triggers each answered with a
// frame or refused, a timed-out single frame that leaves the capture thread free and the caller's
// record as it was, geometry changed between a stop and a start, and every writable parameter set
// while frames stream.
#include <algorithm>
#include <cstring>
#include <thread>

#include "stream_fixture.h"

namespace usbstream {
namespace {

RESULT_CODE SetInt(DEVICE_HANDLE device, uint32_t id, int32_t value)
{
    PARAM_ITEM item{};
    item.lParamID = int32_t(id);
    return KX_ParamSetValue(device, &item, &value, VALUE_INT);
}

RESULT_CODE Command(DEVICE_HANDLE device, uint32_t id)
{
    PARAM_ITEM item{};
    item.lParamID = int32_t(id);
    const int32_t value = 0;
    return KX_ParamSetValue(device, &item, &value, VALUE_INT);
}

// The value, or `fallback` where the identifier has none to read (write-only values).
int32_t GetInt(DEVICE_HANDLE device, uint32_t id, int32_t fallback)
{
    PARAM_ITEM item{};
    item.lParamID = int32_t(id);
    int32_t value = 0;
    return KX_ParamGetValue(device, &item, &value, VALUE_INT) == RESULT_OK ? value : fallback;
}

constexpr uint32_t kWidthId = 0x1111;
constexpr uint32_t kHeightId = 0x1112;
constexpr uint32_t kTriggerSoftwareId = 0x1210;
// 0xFF1D at power-on: 1 software trigger, 2 external trigger (no frame comes unless pulsed).
constexpr uint32_t kSoftwareTrigger = 1, kExternalTrigger = 2;

size_t RawFrames(const std::vector<Seen>& seen)
{
    size_t n = 0;
    for (const Seen& s : seen)
        n += s.kind == 0;
    return n;
}

// Triggers set back to back: each one answered RESULT_OK gives one frame, and one that cannot be
// kept is refused, never answered OK for nothing.
TEST_F(StreamTest, EachAcceptedSoftwareTriggerGivesOneFrame)
{
    Open(Mono8Camera("ZA000001"), [](zkr::emu::UsbCamera& camera) { camera.SetRegister(0xFF1D, kSoftwareTrigger); });
    RecordFrames();
    ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
    size_t accepted = 0;
    for (const int burst : {10, 200}) {
        SCOPED_TRACE(burst);
        for (int i = 0; i < burst; ++i) {
            const RESULT_CODE result = Command(m_device, kTriggerSoftwareId);
            EXPECT_TRUE(result == RESULT_OK || result == RESULT_REFUSED) << std::hex << result;
            accepted += result == RESULT_OK;
        }
        // The callbacks get the newest frame, so they may skip some; FrameNumber counts each.
        EXPECT_TRUE(WaitFrameNumberAbove(uint32_t(accepted) - 1, 10s))
            << LastFrameNumber() << " frames for " << accepted << " triggers";
        std::this_thread::sleep_for(100ms); // no frame more than was triggered
        EXPECT_EQ(LastFrameNumber(), accepted);
        EXPECT_EQ(m_camera->FramesSent(), accepted);
    }
    EXPECT_GE(accepted, 10u + 64u);
    ASSERT_EQ(KX_CaptureStop(m_device), RESULT_OK);
    // Stopped: the trigger goes to the camera's own register, as when acquisition is off.
    EXPECT_EQ(Command(m_device, kTriggerSoftwareId), RESULT_OK);
}

// An idle single frame in software-trigger mode gets no frame and times out; the capture thread
// must not stay in that read for its bulk time-out, so the acquisition started next answers its
// first trigger at once.
TEST_F(StreamTest, TimedOutIdleSingleFrameLeavesTheCaptureThreadFree)
{
    Open(Mono8Camera("ZA000002"), [](zkr::emu::UsbCamera& camera) { camera.SetRegister(0xFF1D, kSoftwareTrigger); });
    RecordFrames();
    std::vector<uint8_t> buffer(96 * 40);
    FrameInfo frame{};
    frame.Buffer = buffer.data();
    frame.Size = uint32_t(buffer.size());
    ASSERT_EQ(KX_SingleFrameCapture(m_device, &frame, 0, 200, 1), RESULT_TIMEOUT);

    ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
    const auto start = Clock::now();
    while (RawFrames(Frames()) == 0 && Clock::now() - start < 10s) {
        EXPECT_EQ(Command(m_device, kTriggerSoftwareId), RESULT_OK);
        WaitFrames(1, 100ms);
    }
    EXPECT_LT(Clock::now() - start, 1000ms) << "first triggered frame after the timed-out single frame";
    ASSERT_EQ(KX_CaptureStop(m_device), RESULT_OK);
}

enum class CallerBuffer { None, Short, Enough };

// A single frame that fails (no frame comes: the camera waits for an external trigger) leaves
// every field of the caller's record as it was, whichever buffer it offered.
TEST_F(StreamTest, FailedSingleFrameLeavesTheCallersRecord)
{
    Open(Mono8Camera("ZA000003"), [](zkr::emu::UsbCamera& camera) { camera.SetRegister(0xFF1D, kExternalTrigger); });
    constexpr uint32_t kBytes = 96 * 40;
    std::vector<uint8_t> buffer(3 * kBytes);
    for (const int32_t mode : {0, 1}) {
        for (const CallerBuffer offered : {CallerBuffer::None, CallerBuffer::Short, CallerBuffer::Enough}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " buffer " << int(offered));
            FrameInfo frame;
            std::memset(&frame, 0x5A, sizeof frame);
            frame.Buffer = offered == CallerBuffer::None ? nullptr : buffer.data();
            frame.Size = offered == CallerBuffer::Short ? kBytes - 1 : offered == CallerBuffer::Enough ? 3 * kBytes : 0;
            const FrameInfo before = frame;
            EXPECT_EQ(KX_SingleFrameCapture(m_device, &frame, mode, 100, 1), RESULT_TIMEOUT);
            EXPECT_EQ(std::memcmp(&frame, &before, sizeof frame), 0)
                << "Buffer " << static_cast<const void*>(frame.Buffer) << " Size " << frame.Size << " Width "
                << frame.Width;
        }
    }
}

// Stop, a new size, start, over and over with a callback slow enough that a frame of the old
// size is still waiting for it at each stop: every frame handed over has the size it says.
TEST_F(StreamTest, FramesKeepTheirSizeAcrossGeometryChangesBetweenStopAndStart)
{
    zkr::emu::UsbCameraConfig config = Mono8Camera("ZA000004");
    config.frameRate = 1000;
    Open(config);
    m_onFrame = [](const FrameInfo&) { std::this_thread::sleep_for(3ms); };
    RecordFrames();
    const struct {
        int32_t width, height;
    } sizes[] = {{96, 40}, {64, 24}, {128, 16}};
    for (int round = 0; round < 12; ++round) {
        const auto& size = sizes[round % 3];
        ASSERT_EQ(SetInt(m_device, kWidthId, size.width), RESULT_OK);
        ASSERT_EQ(SetInt(m_device, kHeightId, size.height), RESULT_OK);
        const size_t before = RawFrames(Frames());
        ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
        ASSERT_TRUE(WaitFrames(before + 3));
        ASSERT_EQ(KX_CaptureStop(m_device), RESULT_OK);
    }
    for (uint32_t kind = 0; kind < 3; ++kind)
        ASSERT_EQ(KX_SetFrameCallback(m_device, nullptr, nullptr, kind), RESULT_OK);
    for (const Seen& s : Frames()) {
        ASSERT_EQ(s.frame.Size, s.frame.Width * s.frame.Height) << "frame " << s.frame.FrameNumber;
        EXPECT_GE(s.pattern, 0) << "frame " << s.frame.FrameNumber;
    }
}

// Every writable identifier the plug-in serves, set to its range's ends and back while frames
// stream (the thread sanitizer's build watches the capture and processing threads against the
// setter). Frames keep coming and keep the size they say.
TEST_F(StreamTest, EveryWritableParameterSetWhileStreaming)
{
    zkr::emu::UsbCameraConfig config = Mono12Camera("ZA000005");
    config.frameRate = 1000;
    Open(config);
    RecordFrames();
    ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
    ASSERT_TRUE(WaitFrames(3));
    // The identifiers the plug-in describes; those not writable while acquiring are skipped.
    const uint32_t ids[] = {0x1101, 0x1102, 0x1103, 0x1111, 0x1112, 0x1113, 0x1114, 0x1118, 0x1119, 0x111A,
                            0x111B, 0x111D, 0x111F, 0x1120, 0x1121, 0x1122, 0x112B, 0x1208, 0x120F, 0x1210,
                            0x1211, 0x1212, 0x1214, 0x1217, 0x121A, 0x121B, 0x1301, 0x1302, 0x1303, 0x1305,
                            0x1306, 0x1307, 0x1501, 0x1502, 0x1503, 0x1504, 0x1D01, 0x1D02, 0x1D03, 0x1D04,
                            0x3010, 0x3020, 0x302A, 0x3103, 0x3104, 0x3106, 0x3107, 0x3110, 0x3111, 0x3112,
                            0x3113, 0x5001, 0x5002, 0x5003};
    struct Writable {
        uint32_t id;
        uint32_t paramClass;
        int32_t min, max, initial;
    };
    std::vector<Writable> writable;
    for (const uint32_t id : ids) {
        PARAM_ITEM item{};
        item.lParamID = int32_t(id);
        uint32_t valid = 0, paramClass = 0;
        if (KX_ParamGetValid(m_device, &item, &valid) != RESULT_OK || (valid & VALID_WRITE) == 0 ||
            KX_ParamGetClass(m_device, &item, &paramClass) != RESULT_OK)
            continue;
        Writable w{id, paramClass, 0, 0, 0};
        if (paramClass != CLASS_COMMAND) {
            if (KX_ParamGetRange(m_device, &item, &w.min, &w.max) != RESULT_OK)
                w.min = w.max = 0;
            if (paramClass == CLASS_BOOL || paramClass == CLASS_ENUM)
                w.max = std::max(w.max, 1); // the second entry or the other state
            w.initial = GetInt(m_device, id, w.min);
        }
        writable.push_back(w);
    }
    ASSERT_GE(writable.size(), 15u);
    for (int round = 0; round < 10; ++round) {
        for (const Writable& w : writable) {
            SCOPED_TRACE(testing::Message() << "0x" << std::hex << w.id);
            if (w.paramClass == CLASS_COMMAND) {
                Command(m_device, w.id);
                continue;
            }
            // Results vary (a pair of values may not fit together); the value goes back either way.
            SetInt(m_device, w.id, round % 2 == 0 ? w.min : w.max);
            SetInt(m_device, w.id, w.initial);
        }
    }
    const size_t before = RawFrames(Frames());
    EXPECT_TRUE(WaitFrames(before + 5, 5s)) << "streaming stopped after the sets";
    ASSERT_EQ(KX_CaptureStop(m_device), RESULT_OK);
    for (uint32_t kind = 0; kind < 3; ++kind)
        ASSERT_EQ(KX_SetFrameCallback(m_device, nullptr, nullptr, kind), RESULT_OK);
    for (const Seen& s : Frames()) {
        const uint32_t bytesPerPixel = s.frame.Bits > 8 ? 2 : 1;
        ASSERT_EQ(s.frame.Size, s.frame.Width * s.frame.Height * bytesPerPixel) << "frame " << s.frame.FrameNumber;
    }
}

} // namespace
} // namespace usbstream
