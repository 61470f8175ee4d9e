// The KSJ camera library as its callers use it, served by emulated DRN cameras configured here.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KSJApi.h"
#include "thread_wait.h"
#include "wait_until.h"
#include "zkr/emu/drn.h"
#include "zkr/os/clock.h"

namespace {

using zkr::emu::DrnBus;
using zkr::emu::DrnCall;
using zkr::emu::DrnCameraSpec;

// The emulated bus and the library's start count outlive a single test, so both ends of a test
// release whatever starts remain. A test may therefore return, or stop at a failed ASSERT, without
// balancing its KSJ_Init calls.
class KsjTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Starts are counted and one KSJ_UnInit takes back only one, so the release repeats until
        // the count is zero.
        while (bus().InitCount() > 0)
            KSJ_UnInit();
        // The reset comes after the last release, so cameras and settings are not taken away from
        // a library that is still started.
        bus().Reset();
    }
    void TearDown() override
    {
        while (bus().InitCount() > 0)
            KSJ_UnInit();
    }
    static DrnBus& bus() { return zkr::emu::Drn(); }
    // Puts an 8 x 4 camera on the bus; it gets a channel only at the next KSJ_Init. The returned
    // spec lets a test change a setting and add the camera again.
    static DrnCameraSpec Camera(int32_t serial, int32_t type = 9)
    {
        DrnCameraSpec cameraSpec;
        cameraSpec.serial = serial;
        cameraSpec.deviceType = type;
        cameraSpec.width = 8;
        cameraSpec.height = 4;
        bus().AddCamera(cameraSpec);
        return cameraSpec;
    }
    static int SerialOf(int ch)
    {
        int type = 0, serial = -1;
        uint16_t fw = 0, fpga = 0;
        // A channel that does not answer gives -1, which none of the configured serials equals.
        return KSJ_DeviceGetInformationEx(ch, &type, &serial, &fw, &fpga) == 1 ? serial : -1;
    }
    static std::string ErrorOf(int ch)
    {
        char text[256];
        // The fill makes sure that a zero found below was written by the library and was not left
        // on the stack.
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(KSJ_GetErrorInfo(ch, text), 1);
        EXPECT_NE(std::memchr(text, '\0', sizeof text), nullptr);
        return text;
    }
};

TEST_F(KsjTest, StartsAreCountedAndChannelsStayPutWhileStarted)
{
    Camera(11);
    EXPECT_EQ(KSJ_DeviceGetCount(), 0); // nothing before the first start
    KSJ_Init();                         // a device object's start, never released
    Camera(22);
    KSJ_Init();                         // a scan's start: the new camera joins at the end
    EXPECT_EQ(KSJ_DeviceGetCount(), 2);
    EXPECT_EQ(SerialOf(0), 11);
    EXPECT_EQ(SerialOf(1), 22);
    KSJ_UnInit();                       // the scan's release leaves the device's channel alone
    EXPECT_EQ(KSJ_DeviceGetCount(), 2);
    EXPECT_EQ(SerialOf(0), 11);
    // The second release matches the first start, takes the count from 1 to 0 and with it all
    // channels.
    KSJ_UnInit();
    EXPECT_EQ(KSJ_DeviceGetCount(), 0);
    EXPECT_EQ(KSJ_UnInit(), 1); // an extra release is harmless
    // The extra release must not push the count below zero, or the next start would not bring it
    // to one.
    EXPECT_EQ(bus().InitCount(), 0);
}

TEST_F(KsjTest, IdentityAndFunctionsDescribeTheConfiguredCamera)
{
    DrnCameraSpec cameraSpec;
    cameraSpec.serial = 4711;
    cameraSpec.deviceType = 47;
    cameraSpec.firmwareVersion = 0x0123;
    cameraSpec.fpgaVersion = 0x0456;
    cameraSpec.mono = true;
    cameraSpec.horizontalFlip = false;
    cameraSpec.bayerMode = 3;
    bus().AddCamera(cameraSpec);
    KSJ_Init();
    // The outputs start at values the camera does not report, so a call that writes nothing shows
    // up in the checks.
    int type = 0, serial = 0, answer = -1, mode = -1;
    uint16_t fw = 0, fpga = 0;
    ASSERT_EQ(KSJ_DeviceGetInformationEx(0, &type, &serial, &fw, &fpga), 1);
    EXPECT_EQ(type, 47);
    EXPECT_EQ(serial, 4711);
    EXPECT_EQ(fw, 0x0123);
    EXPECT_EQ(fpga, 0x0456);
    // With one camera only channel 0 exists. The error text can still be asked for under the
    // invalid channel number.
    EXPECT_EQ(KSJ_DeviceGetInformationEx(1, &type, &serial, &fw, &fpga), 0);
    EXPECT_EQ(ErrorOf(1), "invalid channel");
    EXPECT_EQ(KSJ_DeviceGetInformationEx(0, nullptr, &serial, &fw, &fpga), 0);
    KSJ_QueryFunction(0, 0, &answer);
    EXPECT_EQ(answer, 1);
    KSJ_QueryFunction(0, 2, &answer);
    EXPECT_EQ(answer, 0);
    KSJ_QueryFunction(0, 3, &answer);
    EXPECT_GT(answer, 0);
    KSJ_BayerGetDefaultMode(0, &mode);
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(KSJ_SetParam(0, 13, 1), 0); // no horizontal flip on this camera
    EXPECT_EQ(KSJ_SetParam(0, 11, 0), 1);
}

TEST_F(KsjTest, ParametersKeepToTheirRangesAndMirrorTheirFunctions)
{
    Camera(1);
    KSJ_Init();
    // The cases run in order on one camera, so each starts from what the earlier ones left: 27 is
    // set to 2, and the refused 3 must then leave it at 2.
    struct Case {
        int param, value, accepted;
    } cases[] = {{1, 0, 1}, {1, 255, 1}, {1, 256, 0}, {1, -1, 0}, {11, 0, 1}, {11, 2, 0}, {12, 3, 1},
                 {13, 1, 1}, {23, 0, 0}, {25, 65535, 1}, {27, 2, 1}, {27, 3, 0}, {29, 100, 1}, {99, 1, 0},
                 {7, 1, 0}, {8, 1, 0}, {0, 2000, 1}, {0, 2001, 0}}; // starts: no room left at full size
    for (const Case& c : cases) {
        int before = -7, after = -7;
        KSJ_GetParam(0, c.param, &before);
        EXPECT_EQ(KSJ_SetParam(0, c.param, c.value), c.accepted) << "param " << c.param << " = " << c.value;
        KSJ_GetParam(0, c.param, &after);
        // An accepted value reads back as set; a refused one must leave the previous value in
        // place.
        EXPECT_EQ(after, c.accepted ? c.value : before) << "param " << c.param;
        if (!c.accepted) {
            EXPECT_FALSE(ErrorOf(0).empty());
        }
    }
    int initial = 0, min = -1, max = -1;
    KSJ_GetParam(0, 11, &initial);
    EXPECT_EQ(initial, 0); // set above
    // The range agrees with the table above, where 2000 was accepted and 2001 refused for the same
    // parameter.
    KSJ_GetParamRange(0, 0, &min, &max);
    EXPECT_EQ(min, 1);
    EXPECT_EQ(max, 2000);
    EXPECT_EQ(KSJ_GetParamRange(0, 99, &min, &max), 0);

    // Trigger mode and field-of-view starts are one state seen two ways.
    int v = -1;
    EXPECT_EQ(KSJ_TriggerModeSet(0, 1), 1);
    KSJ_GetParam(0, 27, &v);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(KSJ_TriggerModeSet(0, 5), 0);
    // A 4 x 2 window starting at column 2, row 1. Parameters 7 and 8 must then read back as those
    // two starts.
    EXPECT_EQ(KSJ_CaptureSetFieldOfView(0, 2, 1, 4, 2, 0, 0), 1);
    KSJ_GetParam(0, 7, &v);
    EXPECT_EQ(v, 2);
    KSJ_GetParam(0, 8, &v);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(KSJ_SetParam(0, 7, 4), 1); // 4 + 4 columns still fit
    // 5 + 4 = 9 columns would pass the sensor's width of 8.
    EXPECT_EQ(KSJ_SetParam(0, 7, 5), 0);
    int fov[6] = {};
    // The refused 5 must not show here; the window still starts at the 4 set through the
    // parameter.
    KSJ_CaptureGetFieldOfView(0, &fov[0], &fov[1], &fov[2], &fov[3], &fov[4], &fov[5]);
    EXPECT_EQ(fov[0], 4);

    float ms = 0;
    EXPECT_EQ(KSJ_ExposureTimeSet(0, 12.5f), 1);
    KSJ_ExposureTimeGet(0, &ms);
    EXPECT_FLOAT_EQ(ms, 12.5f);
    EXPECT_EQ(KSJ_ExposureTimeSet(0, 0.0f), 0);
    EXPECT_EQ(KSJ_ExposureTimeSet(0, 1e9f), 0);
    float fps = 0;
    EXPECT_EQ(KSJ_SetFixedFrameRateEx(0, 25.0f), 1);
    EXPECT_EQ(KSJ_GetFixedFrameRateEx(0, &fps), 1);
    EXPECT_FLOAT_EQ(fps, 25.0f);
}

TEST_F(KsjTest, FixedFrameRateCanBeMissing)
{
    DrnCameraSpec cameraSpec;
    cameraSpec.serial = 5;
    cameraSpec.fixedFrameRate = false;
    bus().AddCamera(cameraSpec);
    KSJ_Init();
    float fps = -1;
    EXPECT_EQ(KSJ_SetFixedFrameRateEx(0, 25.0f), 0);
    EXPECT_EQ(KSJ_GetFixedFrameRateEx(0, &fps), 0);
    // A failed read leaves the caller's variable as it was.
    EXPECT_EQ(fps, -1.0f);
}

TEST_F(KsjTest, FieldOfViewIsBoundedByTheSensor)
{
    Camera(1);
    KSJ_Init();
    int f[6] = {-1, -1, -1, -1, -1, -1};
    KSJ_CaptureGetDefaultFieldOfView(0, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
    EXPECT_EQ(std::vector<int>(f, f + 6), (std::vector<int>{0, 0, 8, 4, 0, 0}));
    // In turn: wider than the sensor, pushed over its right edge by the start, no width, a
    // negative start, and a fifth value of 4. In the last, start plus width passes the range of a
    // 32-bit int, and the window must be refused all the same.
    const int bad[][6] = {{0, 0, 9, 4, 0, 0}, {1, 0, 8, 4, 0, 0}, {0, 0, 0, 4, 0, 0}, {-1, 0, 4, 4, 0, 0},
                          {0, 0, 4, 4, 4, 0}, {0x7FFFFFFF, 0, 2, 2, 0, 0}};
    for (const auto& b : bad)
        EXPECT_EQ(KSJ_CaptureSetFieldOfView(0, b[0], b[1], b[2], b[3], b[4], b[5]), 0) << b[0] << "," << b[2];
    int w = 0, h = 0, bits = 0;
    // After six refusals the full 8 x 4 size must still be in force.
    KSJ_CaptureGetSizeEx(0, &w, &h, &bits);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(bits, 8);
    ASSERT_EQ(KSJ_CaptureSetFieldOfView(0, 4, 2, 4, 2, 0, 0), 1);
    KSJ_CaptureGetSize(0, &w, &h);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
}

// Checks a captured frame against the pattern, and that nothing beyond it was written.
void ExpectPatternFrame(const std::vector<uint8_t>& buffer, uint32_t frame, int colStart, int rowStart, int cols,
                        int rows, int bits)
{
    // Depths above 8 bits take two bytes per pixel, whatever the exact depth.
    const int bpp = bits > 8 ? 2 : 1;
    size_t i = 0;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            // The pattern depends on the position on the sensor, so the window's start is added:
            // with a start at column 3, the first delivered pixel shows sensor column 3.
            const uint16_t want = zkr::emu::DrnPatternPixel(frame, uint32_t(colStart + x), uint32_t(rowStart + y), bits);
            // Two-byte pixels come low byte first: 0x34 followed by 0x12 reads as 0x1234.
            const uint16_t got = bpp == 1 ? buffer[i] : uint16_t(buffer[i] | buffer[i + 1] << 8);
            ASSERT_EQ(got, want) << "frame " << frame << " x " << x << " y " << y;
            i += size_t(bpp);
        }
    }
    // i now stands just past the frame. The caller must have filled the buffer with 0xEE before
    // the capture, or this check fails on its old content.
    for (; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], 0xEE) << "written past the frame at " << i;
}

TEST_F(KsjTest, CapturedFramesCarryTheirNumberAndEachPixelsPosition)
{
    DrnCameraSpec cameraSpec;
    cameraSpec.serial = 1;
    cameraSpec.width = 10;
    cameraSpec.height = 6;
    cameraSpec.bits = 12;
    cameraSpec.frameRate = 50.0f;
    bus().AddCamera(cameraSpec);
    KSJ_Init();
    // Waits move this clock instead of taking real time, so the elapsed time can be compared
    // exactly: at 50 frames a second it stands at 1000 / 50 = 20 ms after one capture.
    zkr::os::ManualClock clock;
    zkr::os::ScopedClock useClock(clock);
    // 10 x 6 pixels of two bytes, plus 16 guard bytes that must stay 0xEE.
    std::vector<uint8_t> buffer(10 * 6 * 2 + 16, 0xEE);
    ASSERT_EQ(KSJ_CaptureRawData(0, buffer.data()), 1);
    EXPECT_EQ(clock.NowMs(), 20u); // free run waits one frame period
    ExpectPatternFrame(buffer, 1, 0, 0, 10, 6, 12);
    ASSERT_EQ(KSJ_CaptureSetFieldOfView(0, 3, 2, 5, 3, 0, 0), 1);
    // The smaller window fills only 5 * 3 * 2 = 30 bytes, so the first frame's data has to be
    // cleared for the check beyond the frame to work.
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    ASSERT_EQ(KSJ_CaptureRawData(0, buffer.data()), 1);
    ExpectPatternFrame(buffer, 2, 3, 2, 5, 3, 12);
    EXPECT_EQ(KSJ_CaptureRawData(0, nullptr), 0);
    // The capture into a null buffer was refused and must not count as a frame.
    EXPECT_EQ(bus().FramesOf(1), 2u);
}

// Flips and binning shape the frame the camera delivers: (horizontal flip, vertical flip,
// binning) -> the reported size, and which sensor pixel each delivered pixel shows.
struct ShapeCase {
    const char* name;
    int hflip, vflip, binning;
    // Binning value n joins n + 1 pixels each way and drops what does not fill a group: with 2, 6
    // columns become 2 and 4 rows become 1.
    int width, height; // of the 6 x 4 field of view starting at column 2, row 1
};

// Deriving from KsjTest keeps its cleaning of the bus before and after each shape.
class FrameShapeTest : public KsjTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(FrameShapeTest, FlipsMirrorAndBinningShrinks)
{
    const ShapeCase& c = GetParam();
    DrnCameraSpec cameraSpec;
    cameraSpec.serial = 1;
    cameraSpec.width = 10;
    cameraSpec.height = 6;
    bus().AddCamera(cameraSpec);
    KSJ_Init();
    zkr::os::ManualClock clock;
    zkr::os::ScopedClock useClock(clock);
    ASSERT_EQ(KSJ_CaptureSetFieldOfView(0, 2, 1, 6, 4, 0, 0), 1);
    ASSERT_EQ(KSJ_SetParam(0, 13, c.hflip), 1);
    ASSERT_EQ(KSJ_SetParam(0, 11, c.vflip), 1);
    ASSERT_EQ(KSJ_SetParam(0, 12, c.binning), 1);
    int w = 0, h = 0, wEx = 0, hEx = 0, bits = 0;
    KSJ_CaptureGetSize(0, &w, &h);
    KSJ_CaptureGetSizeEx(0, &wEx, &hEx, &bits);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_EQ(wEx, c.width);
    EXPECT_EQ(hEx, c.height);
    std::vector<uint8_t> buffer(10 * 6 + 16, 0xEE);
    ASSERT_EQ(KSJ_CaptureRawData(0, buffer.data()), 1);
    const int bin = c.binning + 1;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            // The flip runs over delivered columns, and each delivered pixel shows the first
            // sensor pixel of its group. For Bin3MirrorX, x = 0 gives 2 + 3 * (2 - 1 - 0) = 5 and
            // x = 1 gives 2.
            const int sx = 2 + bin * (c.hflip ? c.width - 1 - x : x);
            const int sy = 1 + bin * (c.vflip ? c.height - 1 - y : y);
            ASSERT_EQ(buffer[size_t(y * c.width + x)], zkr::emu::DrnPatternPixel(1, uint32_t(sx), uint32_t(sy), 8))
                << x << "," << y;
        }
    }
    // A binned or windowed frame is smaller than the sensor, so most of this buffer may have to
    // stay untouched: for Bin3MirrorX only 2 of 76 bytes are written.
    for (size_t i = size_t(c.width * c.height); i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], 0xEE) << "written past the frame at " << i;
}

INSTANTIATE_TEST_SUITE_P(Shapes, FrameShapeTest,
                         ::testing::Values(ShapeCase{"AsIs", 0, 0, 0, 6, 4}, ShapeCase{"MirrorX", 1, 0, 0, 6, 4},
                                           ShapeCase{"MirrorY", 0, 1, 0, 6, 4}, ShapeCase{"MirrorBoth", 1, 1, 0, 6, 4},
                                           ShapeCase{"Bin2", 0, 0, 1, 3, 2}, ShapeCase{"Bin3MirrorX", 1, 0, 2, 2, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Free run delivers a frame a period apart, or an exposure apart when the exposure is longer.
TEST_F(KsjTest, AnExposureLongerThanTheFramePeriodStretchesIt)
{
    DrnCameraSpec cameraSpec;
    cameraSpec.serial = 1;
    cameraSpec.frameRate = 50.0f;
    bus().AddCamera(cameraSpec);
    KSJ_Init();
    zkr::os::ManualClock clock;
    zkr::os::ScopedClock useClock(clock);
    std::vector<uint8_t> buffer(size_t(cameraSpec.width) * size_t(cameraSpec.height));
    // At 50 frames a second the period is 20 ms, and the longer of period and exposure counts. The
    // last case returns to 20 ms after the 75 ms one, so a stretched period must not stick.
    const struct {
        float exposureMs;
        uint64_t periodMs;
    } cases[] = {{5.0f, 20}, {20.0f, 20}, {75.0f, 75}, {1.0f, 20}};
    for (const auto& c : cases) {
        ASSERT_EQ(KSJ_ExposureTimeSet(0, c.exposureMs), 1);
        const uint64_t before = clock.NowMs();
        ASSERT_EQ(KSJ_CaptureRawData(0, buffer.data()), 1);
        EXPECT_EQ(clock.NowMs() - before, c.periodMs) << "exposure " << c.exposureMs << " ms";
    }
    // A camera set for a high rate starts with an exposure short enough for it.
    cameraSpec.serial = 2;
    cameraSpec.frameRate = 500.0f;
    bus().AddCamera(cameraSpec);
    // The second camera needs another start to get its channel, which is 1 because it joins behind
    // the first.
    KSJ_Init();
    const uint64_t before = clock.NowMs();
    ASSERT_EQ(KSJ_CaptureRawData(1, buffer.data()), 1);
    // 1000 / 500 = 2 ms; a starting exposure longer than that would stretch the wait.
    EXPECT_EQ(clock.NowMs() - before, 2u);
}

TEST_F(KsjTest, TriggerModesDecideWhenAFrameComes)
{
    DrnCameraSpec cameraSpec = Camera(1);
    // Camera() has already put the camera on the bus, so it is taken off and added again with the
    // changed time-out.
    bus().RemoveCamera(1);
    cameraSpec.triggerTimeoutMs = 30;
    bus().AddCamera(cameraSpec);
    KSJ_Init();
    std::vector<uint8_t> buffer(8 * 4 + 8, 0xEE);
    ASSERT_EQ(KSJ_TriggerModeSet(0, 2), 1); // software trigger: at once
    EXPECT_EQ(KSJ_CaptureRawData(0, buffer.data()), 1);

    ASSERT_EQ(KSJ_TriggerModeSet(0, 1), 1); // external: no edge, no frame
    EXPECT_EQ(KSJ_CaptureRawData(0, buffer.data()), 0);
    EXPECT_EQ(ErrorOf(0), "trigger time-out");

    // This time the edge has to arrive before the time-out, so the limit is long enough for the
    // other thread to get going.
    cameraSpec.triggerTimeoutMs = 5000;
    bus().RemoveCamera(1);
    bus().AddCamera(cameraSpec);
    KSJ_Init(); // the replugged camera joins as channel 1
    ASSERT_EQ(KSJ_TriggerModeSet(1, 1), 1);
    // The edge comes once the capture waits for it.
    const pid_t capturer = zkr::test::ThreadId();
    std::thread edge([capturer] {
        EXPECT_TRUE(zkr::test::WaitUntil([&] { return zkr::test::InTimedWait(capturer); }));
        zkr::emu::Drn().Trigger(1);
    });
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    EXPECT_EQ(KSJ_CaptureRawData(1, buffer.data()), 1);
    edge.join();
    // The replugged camera counts its frames afresh, so this is frame 1 although channel 0 has
    // delivered one before.
    ExpectPatternFrame(buffer, 1, 0, 0, 8, 4, 8);
    EXPECT_EQ(KSJ_CaptureRawData(0, buffer.data()), 0); // the unplugged camera's channel fails
    EXPECT_EQ(ErrorOf(0), "camera disconnected");
}

TEST_F(KsjTest, RegistersKeepWhatIsWrittenWithinTheirWidth)
{
    Camera(1);
    KSJ_Init();
    uint16_t v16 = 0;
    uint8_t v8 = 0;
    KSJ_WrSensorRegX(0, 0x3012, 0xBEEF);
    ASSERT_EQ(KSJ_RdSensorRegX(0, 0x3012, &v16), 1);
    EXPECT_EQ(v16, 0xBEEF);
    KSJ_WrFpgaReg(0, 0x21, 0x1234);
    ASSERT_EQ(KSJ_RdFpgaReg(0, 0x21, &v16), 1);
    EXPECT_EQ(v16, 0x1234);
    // 8191 is the last of 8192 addresses, so the refusal of 8192 below marks the exact end.
    EXPECT_EQ(KSJ_WrEEPROMEx(0, 8191, 0x5A), 1);
    ASSERT_EQ(KSJ_RdEEPROMEx(0, 8191, &v8), 1);
    EXPECT_EQ(v8, 0x5A);
    EXPECT_EQ(KSJ_WrEEPROMEx(0, 8192, 1), 0);
    // The largest 32-bit address must be refused and not wrap round to a valid one.
    EXPECT_EQ(KSJ_RdEEPROMEx(0, 0xFFFFFFFF, &v8), 0);
    EXPECT_EQ(KSJ_RdSensorRegX(0, 1, nullptr), 0);
}

TEST_F(KsjTest, InjectedFailuresAndTheCallLog)
{
    Camera(1);
    KSJ_Init();
    // Forgets the calls made while starting, so the log checked below begins with this test's own.
    bus().ClearCallLog();
    // The last argument is the number of failures: the calls with 10 and 11 fail, and the one with
    // 12 goes through.
    bus().FailCall(DrnCall::SetParam, 0, 2);
    EXPECT_EQ(KSJ_SetParam(0, 1, 10), 0);
    EXPECT_EQ(ErrorOf(0), "injected failure");
    EXPECT_EQ(KSJ_SetParam(0, 1, 11), 0);
    EXPECT_EQ(KSJ_SetParam(0, 1, 12), 1);
    // Without a number the failure lasts, so the second call fails as well, until ClearFailures.
    bus().FailCall(DrnCall::DeviceGetCount);
    EXPECT_EQ(KSJ_DeviceGetCount(), 0);
    EXPECT_EQ(KSJ_DeviceGetCount(), 0);
    bus().ClearFailures();
    EXPECT_EQ(KSJ_DeviceGetCount(), 1);
    std::vector<zkr::emu::DrnCallRecord> log;
    for (const auto& record : bus().CallLog())
        if (record.call == DrnCall::SetParam)
            log.push_back(record);
    // Failed calls are logged like successful ones, so all three are here, with the parameter in
    // arg0 and the value in arg1.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].call, DrnCall::SetParam);
    EXPECT_EQ(log[0].arg0, 1);
    EXPECT_EQ(log[0].arg1, 10);
    EXPECT_EQ(log[2].arg1, 12);
}

TEST(DrnSpecFromEntry, ParsesTheEnvironmentEntryAndRefusesMalformedOnes)
{
    zkr::emu::DrnCameraSpec cameraSpec;
    std::string why;
    // Option values are text; plain numbers are read as decimal and a 0x prefix as hexadecimal.
    ASSERT_TRUE(zkr::emu::DrnSpecFromEntry("4711", "9", {{"width", "32"}, {"mono", "1"}, {"fw", "0x102"}}, cameraSpec, why));
    EXPECT_EQ(cameraSpec.serial, 4711);
    EXPECT_EQ(cameraSpec.deviceType, 9);
    EXPECT_EQ(cameraSpec.width, 32);
    EXPECT_TRUE(cameraSpec.mono);
    EXPECT_EQ(cameraSpec.firmwareVersion, 0x102);
    // Refused in turn: a letter in the serial, a serial beyond 32 bits, an empty type, a width of
    // 0, an option name that is not known, and a depth of 17 bits.
    const struct {
        const char* serial;
        const char* type;
        std::vector<std::pair<std::string, std::string>> options;
    } bad[] = {{"47x", "9", {}}, {"99999999999", "9", {}}, {"1", "", {}}, {"1", "9", {{"width", "0"}}},
               {"1", "9", {{"colour", "1"}}}, {"1", "9", {{"bits", "17"}}}};
    for (const auto& b : bad)
        EXPECT_FALSE(zkr::emu::DrnSpecFromEntry(b.serial, b.type, b.options, cameraSpec, why)) << b.serial;
}

} // namespace
