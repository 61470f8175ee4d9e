// Parameter sets against the emulated camera's request log: the register writes of each
// identifier, bounds and refusals that leave the state unchanged, the trigger machine, the
// bulk time-out, the Bayer phase of a flip, user sets, values of every type, the lost camera.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "param_fixture.h"

using namespace zkr;
using namespace zkr::usbcam;
using emu::ControlFault;
using test::Writes;

namespace {

// Tests call Open themselves because most need several models. They also rely on it leaving the
// request log empty, as some check the log straight after it.
class ParamSet : public test::ParamTest {};

// This marks rows where a set must leave the old answer in place, so a row cannot use it to expect
// 0xFFFFFFFF as a real value.
constexpr uint32_t kNoReadBack = 0xFFFFFFFF;

// Flags such as the trigger polarity and the strobe enable keep only their lowest bit, so 3 is
// written as 1 and 2 as 0. The exposure is split over two registers: 0x12345 goes out as 0x2345
// and 1. Sizes are rounded down before they are written, 1001 becoming 1000, and the read-back
// gives the rounded value.
TEST_F(ParamSet, EachIdentifierWritesItsRegisterAndReadsBack)
{
    struct Case {
        const char* product;
        uint32_t id;
        int32_t value;
        RESULT_CODE result;
        // The complete list in the order sent, so an extra, missing or swapped write fails the
        // row. Empty with RESULT_OK means that the set is accepted without a register write.
        Writes writes;
        uint32_t readBack; // kNoReadBack: the get answers what it answered before
    } cases[] = {
        {"PX_K0310M", kParamReverseY, 1, RESULT_OK, {{0xFF16, 1}}, 1},
        {"PX_K0310M", kParamReverseY, 2, RESULT_REFUSED, {}, kNoReadBack},
        {"PX_K0310M", kParamReverseX, 1, RESULT_OK, {{0xFF15, 1}}, 1},
        {"PX_K0310M", kParamTriggerDelay, 1000, RESULT_OK, {{0xFF40, 1000}}, 1000},
        {"PX_K0310M", kParamTriggerDelay, -1, RESULT_REFUSED, {}, kNoReadBack},
        {"PX_K0310M", kParamSensorExposureTimeRaw, 500, RESULT_OK, {{0xFF23, 500}}, 500},
        {"PX_K0310M", kParamSensorExposureTimeRaw, 0, RESULT_REFUSED, {}, kNoReadBack},
        {"PX_K0310M", kParamIOControlTriggerDebounce, 65535, RESULT_OK, {{0xFF45, 65535}}, 65535},
        {"PX_K0310M", kParamIOControlTriggerDebounce, 65536, RESULT_REFUSED, {}, kNoReadBack},
        {"PX_K0310M", kParamIOControlTriggerDebounce, -1, RESULT_REFUSED, {}, kNoReadBack},
        {"PX_K0310M", kParamIOControlTriggerPulseWidth, 7, RESULT_OK, {{0xFF43, 7}}, 7},
        {"PX_K0310M", kParamIOControlTriggerInterval, 9, RESULT_OK, {{0xFF44, 9}}, 9},
        {"PX_K0310M", kParamIOControlTriggerPolarity, 3, RESULT_OK, {{0xFF42, 1}}, 1},
        {"PX_K0310M", kParamIOControlStrobeEnable, 2, RESULT_OK, {{0xFF4D, 0}}, 0},
        {"PX_K0310M", kParamIOControlStrobeWidth, 100, RESULT_OK, {{0xFF4B, 100}}, 100},
        {"PX_K0310M", kParamIOControlStrobeDelay, -5, RESULT_REFUSED, {}, kNoReadBack},
        {"PX_K0310M", kParamIOControlStrobePolarity, 1, RESULT_OK, {{0xFF4A, 1}}, 1},
        {"PX_K0310M", kParamExposureTime, 20000, RESULT_OK, {{0xFF21, 20000}, {0xFF22, 0}}, 20000},
        {"PX_K0310M", kParamExposureTime, 0x12345, RESULT_OK, {{0xFF21, 0x2345}, {0xFF22, 1}}, 0x12345},
        {"PX_K0310M", kParamExposureTime, 0, RESULT_REFUSED, {}, kNoReadBack},
        {"PX_K0310M", kParamExposureTime, -1, RESULT_REFUSED, {}, kNoReadBack},
        {"PX_K0310M", kParamGain, 480, RESULT_OK, {{0xFF17, 480}}, 480},
        {"PX_K0310M", kParamGain, 481, RESULT_REFUSED, {}, kNoReadBack},
        {"PX_K0310M", kParamGain, -1, RESULT_REFUSED, {}, kNoReadBack},
        {"PX_K0860M", kParamSensorGainDigitalRaw, 63, RESULT_OK, {{0xFF1C, 63}}, 63},
        {"PX_K0860M", kParamSensorGainDigitalRaw, 64, RESULT_REFUSED, {}, kNoReadBack},
        {"PX_K0310M", kParamAcquisitionFrameRate, 30, RESULT_OK, {{0xFF1F, 30}}, 30},
        {"PX_K0310M", kParamAcquisitionFrameRate, -1, RESULT_REFUSED, {}, kNoReadBack},
        {"PX_K0310M", kParamUserSetDefault, 2, RESULT_OK, {{0xFF0D, 2}}, 2},
        {"PX_K0310M", kParamUserSetDefault, 3, RESULT_REFUSED, {}, kNoReadBack},
        {"PX_K0310M", kParamUserSetSelector, 2, RESULT_OK, {}, 2},
        {"PX_K0310M", kParamUserSetSelector, 3, RESULT_REFUSED, {}, kNoReadBack},
        {"PX_K0310M", kParamUserSetSelector, -1, RESULT_REFUSED, {}, kNoReadBack},
        // Offsets against the full sensor region; see RegionStaysOnTheSensor for the rest.
        {"PX_K0310M", kParamOffsetX, 0, RESULT_OK, {{0xFF13, 0}}, 0},
        {"PX_K0310M", kParamOffsetX, 8, RESULT_REFUSED, {}, kNoReadBack},
        {"PX_K0310M", kParamOffsetX, -1, RESULT_REFUSED, {}, kNoReadBack},
        {"PX_K0310M", kParamOffsetX, 1601, RESULT_REFUSED, {}, kNoReadBack},
        {"PX_K0310M", kParamWidth, 1001, RESULT_OK, {{0xFF11, 1000}, {0x0B61, 1000}}, 1000},
        {"PX_K0310M", kParamWidth, -8, RESULT_REFUSED, {}, kNoReadBack},
        {"PX_K0310M", kParamHeight, 1093, RESULT_REFUSED, {}, kNoReadBack},
        {"PX_K0310M", kParamSensorHeight, 1003, RESULT_OK, {{0xFF12, 1000}, {0x0B62, 1000}}, 1000},
        // Accepted without effect, or not served.
        {"PX_K0310M", kParamPixelFormat, 5, RESULT_OK, {}, kNoReadBack},
        {"PX_K0310M", kParamTestPattern, 1, RESULT_OK, {}, kNoReadBack},
        {"PX_K0310M", kParamExposureMode, 1, RESULT_OK, {}, kNoReadBack},
        {"PX_K0310M", kParamSensorGainAnalogRaw, 5, RESULT_NOT_SUPPORTED, {}, kNoReadBack},
        {"PX_K0310M", kParamBlackLevel, 5, RESULT_NOT_SUPPORTED, {}, kNoReadBack},
        {"PX_K0310M", kParamWidthMax, 5, RESULT_NOT_SUPPORTED, {}, kNoReadBack},
        {"PX_K0310M", kParamBlockCount, 5, RESULT_NOT_SUPPORTED, {}, kNoReadBack},
        {"PX_K0310M", 0x7777, 5, RESULT_NOT_SUPPORTED, {}, kNoReadBack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.product << " 0x" << std::hex << c.id << std::dec << " = " << c.value);
        // Opening again for each row keeps one row's sizes, gains and modes from moving the bounds
        // of the next.
        Open(c.product);
        // The old answer is read before the log is cleared, so whatever the get may send is not
        // counted against the set.
        const uint32_t before = Get(c.id);
        model->ClearRequests();
        EXPECT_EQ(Set(c.id, c.value), c.result);
        EXPECT_EQ(RegisterWrites(), c.writes);
        // The list of writes would not show a read, so for a set that is not accepted the whole
        // request log has to be empty: the value is judged before the camera is asked anything.
        if (c.result != RESULT_OK) {
            EXPECT_TRUE(model->Requests().empty());
        }
        model->ClearRequests();
        EXPECT_EQ(Get(c.id), c.readBack == kNoReadBack ? before : c.readBack);
    }
}

// Here the value is good and the camera turns the write down. The object may take over a value
// only after its write succeeded, otherwise it would report a setting that the camera does not
// have. Which code comes back, RESULT_REFUSED or RESULT_FAILED, depends on the identifier, and the
// table holds each one to it: the output width fails where the sensor width is refused.
TEST_F(ParamSet, ARefusedWriteChangesNothing)
{
    struct Case {
        const char* product;
        uint32_t id;
        int32_t value;
        // The register whose write is turned down. The exposure has a row for each half, because a
        // refusal of the second half comes after the first was taken and must still leave the old
        // exposure in the object.
        uint16_t address;
        RESULT_CODE result;
    } cases[] = {
        {"PX_K0310M", kParamReverseX, 1, 0xFF15, RESULT_REFUSED},
        {"PX_K0310M", kParamReverseY, 1, 0xFF16, RESULT_REFUSED},
        {"PX_K0310M", kParamOffsetX, 0, 0xFF13, RESULT_REFUSED},
        {"PX_K0310M", kParamOffsetY, 0, 0xFF14, RESULT_REFUSED},
        {"PX_K0310M", kParamTriggerDelay, 5, 0xFF40, RESULT_REFUSED},
        {"PX_K0310M", kParamExposureTime, 5000, 0xFF21, RESULT_REFUSED},
        {"PX_K0310M", kParamExposureTime, 5000, 0xFF22, RESULT_REFUSED},
        {"PX_K0310M", kParamAcquisitionFrameRate, 20, 0xFF1F, RESULT_REFUSED},
        {"PX_K0310M", kParamGain, 100, 0xFF17, RESULT_FAILED},
        {"PX_K0860M", kParamSensorGainDigitalRaw, 10, 0xFF1C, RESULT_FAILED},
        {"PX_K0310M", kParamSensorExposureTimeRaw, 50, 0xFF23, RESULT_FAILED},
        {"PX_K0310M", kParamIOControlTriggerPulseWidth, 50, 0xFF43, RESULT_FAILED},
        {"PX_K0310M", kParamIOControlStrobeEnable, 1, 0xFF4D, RESULT_FAILED},
        {"PX_K0310M", kParamUserSetDefault, 1, 0xFF0D, RESULT_FAILED},
        {"PX_K0310M", kParamTriggerMode, 1, 0xFF1D, RESULT_FAILED},
        {"PX_K0310M", kParamTriggerSource, 2, 0xFF1D, RESULT_FAILED},
        {"PX_K0860M", kParamTriggerMode, 1, 0xFF1D, RESULT_FAILED},
        {"PX_K0310M", kParamWidth, 800, 0xFF11, RESULT_FAILED},
        {"PX_K0310M", kParamSensorWidth, 800, 0xFF11, RESULT_REFUSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.product << " 0x" << std::hex << c.id);
        Open(c.product);
        const uint32_t before = Get(c.id);
        // These values are recorded beside the one being set because sets have side effects: mode
        // and source share a register, a flip can change the pixel format, and an exposure moves
        // the bulk time-out. None of these may happen when the write is refused.
        const uint32_t mode = Get(kParamTriggerMode), source = Get(kParamTriggerSource);
        const uint32_t format = device->m_nPixelFormat, width = Get(kParamWidth);
        const uint32_t timeout = device->BulkTimeout();
        // Only request 0x01 at the row's address is turned down, so other registers that the same
        // set writes still succeed.
        model->InjectControlFault({ControlFault::Kind::Refuse, 0x01, c.address});
        EXPECT_EQ(Set(c.id, c.value), c.result);
        EXPECT_EQ(Get(c.id), before);
        EXPECT_EQ(Get(kParamTriggerMode), mode);
        EXPECT_EQ(Get(kParamTriggerSource), source);
        EXPECT_EQ(device->m_nPixelFormat, format);
        EXPECT_EQ(Get(kParamWidth), width);
        EXPECT_EQ(device->BulkTimeout(), timeout);
    }
}

// The mode says whether to trigger and the source says by what, and the register holds one number
// for both. On the PX_K0860M it is 0 for off, 1 for software and 2 for the external line, while
// the source itself counts software as 0 and the line as 1.
TEST_F(ParamSet, TriggerModeAndSourceDriveOneRegister)
{
    // The camera starts with the trigger off and the external line chosen.
    Open("PX_K0860M");
    // With the trigger off the source is only remembered. Switching the mode on later combines the
    // two, which is why "On" then writes 1.
    EXPECT_EQ(Set(kParamTriggerSource, 0), RESULT_OK);
    EXPECT_TRUE(model->Requests().empty()); // trigger off: only the choice changes
    // Text is compared exactly: "on" is no entry name, so it switches the trigger off.
    EXPECT_EQ(SetText(kParamTriggerMode, "on"), RESULT_OK);
    EXPECT_EQ(SetText(kParamTriggerMode, "On"), RESULT_OK);
    EXPECT_EQ(RegisterWrites(), (Writes{{0xFF1D, 0}, {0xFF1D, 1}}));
    EXPECT_EQ(GetText(kParamTriggerMode), "On");
    EXPECT_EQ(GetText(kParamTriggerSource), "Software");

    Open("PX_K0860M");
    // Going to software and back to the line shows that the last choice counts: the later "On"
    // writes 2.
    EXPECT_EQ(Set(kParamTriggerSource, 0), RESULT_OK);
    EXPECT_EQ(Set(kParamTriggerSource, 1), RESULT_OK);
    EXPECT_TRUE(model->Requests().empty());
    EXPECT_EQ(Get(kParamTriggerSource), 1u);
    EXPECT_EQ(GetText(kParamTriggerSource), "TriggerLine0");
    EXPECT_EQ(Get(kParamTriggerSoftware), 1u); // read inverted, as both plug-ins answer it
    EXPECT_EQ(SetText(kParamTriggerMode, "On"), RESULT_OK);
    // With the trigger on, a change of source is written at once, here as 1, without setting the
    // mode again.
    EXPECT_EQ(SetText(kParamTriggerSource, "Software"), RESULT_OK);
    EXPECT_EQ(RegisterWrites(), (Writes{{0xFF1D, 2}, {0xFF1D, 1}}));
    EXPECT_EQ(Set(kParamTriggerMode, 0), RESULT_OK);
    EXPECT_EQ(Get(kParamTriggerMode), 0u);

    // 0xC001 writes the source value itself and keeps it as its trigger mode.
    Open("PX_K0310M");
    // On this model the numbers are one higher than on the PX_K0860M: 1 is software and 2 the
    // external line. Setting the source writes the register even though the mode was never
    // switched on, so the log is cleared afterwards.
    EXPECT_EQ(Set(kParamTriggerSource, 1), RESULT_OK);
    model->ClearRequests();
    // An unknown positive source is not supported and a negative one is refused. Both leave the
    // source at software and send nothing.
    EXPECT_EQ(Set(kParamTriggerSource, 7), RESULT_NOT_SUPPORTED);
    EXPECT_EQ(Set(kParamTriggerSource, -1), RESULT_REFUSED);
    EXPECT_TRUE(model->Requests().empty());
    EXPECT_EQ(GetText(kParamTriggerSource), "Software");
    EXPECT_EQ(device->m_bTriggerSoftware, 1u);
    EXPECT_EQ(Set(kParamTriggerSource, 3), RESULT_OK);
    EXPECT_EQ(GetText(kParamTriggerSource), "TriggerStartContinuous");
    EXPECT_EQ(Get(kParamTriggerSource), 3u);
    // The software flag has to follow the source: it was 1 for source 1 and drops to 0 for source
    // 3.
    EXPECT_EQ(device->m_bTriggerSoftware, 0u);
    // "ExternalTrigger" is accepted as a second name for source 2, which reads back under its own
    // name, "TriggerLine0".
    EXPECT_EQ(SetText(kParamTriggerSource, "ExternalTrigger"), RESULT_OK);
    // Switching the mode on writes the kept source value again, hence the second 2 in the list.
    EXPECT_EQ(SetText(kParamTriggerMode, "On"), RESULT_OK);
    EXPECT_EQ(RegisterWrites(), (Writes{{0xFF1D, 3}, {0xFF1D, 2}, {0xFF1D, 2}}));
    EXPECT_EQ(GetText(kParamTriggerSource), "TriggerLine0");
    // An unknown text is an error for the source, whereas for the mode it counts as off.
    EXPECT_EQ(SetText(kParamTriggerSource, "Sideways"), RESULT_INVALID_PARAMETER);
}

// The command has two paths. While the device is acquiring with the trigger on and the source set
// to software, it only leaves a signal for the capture side to take. In the other states tried
// here it writes 0x0B69.
TEST_F(ParamSet, SoftwareTriggerSignalsTheCaptureThreadOrWritesTheCamera)
{
    Open("PX_K0860M");
    ASSERT_EQ(Set(kParamTriggerSource, 0), RESULT_OK);
    ASSERT_EQ(SetText(kParamTriggerMode, "On"), RESULT_OK);
    model->ClearRequests();
    device->SetAcquiring(true);
    // The value 0 still fires: for a command the act of setting it counts, not the number.
    EXPECT_EQ(Set(kParamTriggerSoftware, 0), RESULT_OK);
    EXPECT_TRUE(model->Requests().empty());
    // TakeTrigger consumes the signal, which the check at the end of the test depends on.
    EXPECT_TRUE(device->TakeTrigger());

    // Idle, or the trigger off: the camera's own trigger register, whatever it answers.
    device->SetAcquiring(false);
    ASSERT_EQ(Set(kParamTriggerMode, 0), RESULT_OK);
    model->ClearRequests();
    // The refusal is injected to show that the command reports success even when the camera turns
    // the register write down.
    model->InjectControlFault({ControlFault::Kind::Refuse, 0x01, 0x0B69});
    EXPECT_EQ(Set(kParamTriggerSoftware, 0), RESULT_OK);
    EXPECT_EQ(RegisterWrites(), (Writes{{0x0B69, 1}}));
    // The register path must not leave a signal behind as well, or the next acquisition would
    // begin with a trigger nobody asked for.
    EXPECT_FALSE(device->TakeTrigger());
}

// The time-out is 1.3 times the exposure but at least 5000 ms: 4100000 us is 4100 ms and gives
// 5330, while 1000000 us would give 1300 and is raised to 5000.
TEST_F(ParamSet, ExposureSetsTheBulkTimeOut)
{
    struct Case {
        int32_t exposureUs;
        uint32_t timeoutMs;
    } cases[] = {{20000000, 26000}, {1000000, 5000}, {4100000, 5330}, {155, 5000}};
    Open("PX_K0310M");
    // The rows share one camera and the longest exposure comes first, so the second row also
    // proves that the time-out comes down again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exposureUs);
        ASSERT_EQ(Set(kParamExposureTime, c.exposureUs), RESULT_OK);
        EXPECT_EQ(device->BulkTimeout(), c.timeoutMs);
    }
}

// The camera holds the exposure in two halves; a set writes both, so the camera's own reading
// (a user-set load, a reconnection) gives the value set whatever the high half held before.
TEST_F(ParamSet, ExposureWritesBothHalves)
{
    // The values lie on both sides of the 16-bit limit: 65535 fits the low half, 65536 is a low
    // half of 0 with a high half of 1, and 20000000 is 0x131 and 0x2D00.
    for (const char* product : {"PX_K0310M", "PX_K4100M", "PX_K0860M"})
        for (const uint32_t us : {5000u, 65535u, 65536u, 100000u, 0xFFFFFFu, 20000000u}) {
            SCOPED_TRACE(testing::Message() << product << " " << us);
            Open(product);
            // If a set of 5000 wrote the low half alone, the camera would combine it with this 1
            // and expose for 65536 + 5000 = 70536 us.
            model->SetRegister(0xFF22, 1); // a high half left over, as after a replug
            ASSERT_EQ(Set(kParamExposureTime, int32_t(us)), RESULT_OK);
            EXPECT_EQ((model->Register(0xFF22) << 16) + model->Register(0xFF21), us);
            // Without this step the get could answer from the value the object remembers. Reading
            // the camera again proves that the registers hold it.
            device->InitSensorDefaultParam(); // the camera read back
            EXPECT_EQ(Get(kParamExposureTime), us);
        }
}

// An offset is taken only where the region it starts still fits the sensor, with 0xC001's
// rounding applied first; the sizes are held against the offset the same way.
TEST_F(ParamSet, RegionStaysOnTheSensor)
{
    // One preparing set, made before the set under test.
    struct Step {
        uint32_t id;
        int32_t value;
    };
    struct Case {
        const char* product; // PX_K0310M: 1600 x 1088, PX_K0860M: 2592 x 2056
        // The steps run in the order given, and that order matters: at full size an offset has no
        // room, so the size has to shrink before the offset can be set.
        std::vector<Step> before;
        uint32_t id;
        int32_t value;
        RESULT_CODE result;
        Writes writes;
        uint32_t readBack; // kNoReadBack: the get answers what it answered before
    } cases[] = {
        {"PX_K0310M", {{kParamSensorWidth, 640}}, kParamOffsetX, 960, RESULT_OK, {{0xFF13, 960}}, 960},
        {"PX_K0310M", {{kParamSensorWidth, 640}}, kParamOffsetX, 967, RESULT_OK, {{0xFF13, 960}}, 960},
        {"PX_K0310M", {{kParamSensorWidth, 640}}, kParamOffsetX, 968, RESULT_REFUSED, {}, kNoReadBack},
        {"PX_K0310M", {{kParamSensorWidth, 640}}, kParamOffsetX, 1600, RESULT_REFUSED, {}, kNoReadBack},
        {"PX_K0310M", {{kParamSensorWidth, 1000}}, kParamOffsetX, 13, RESULT_OK, {{0xFF13, 8}}, 8},
        {"PX_K0310M", {{kParamSensorHeight, 1000}}, kParamOffsetY, 31, RESULT_OK, {{0xFF14, 16}}, 16},
        {"PX_K0310M", {{kParamSensorHeight, 1000}}, kParamOffsetY, 95, RESULT_OK, {{0xFF14, 80}}, 80},
        {"PX_K0310M", {{kParamSensorHeight, 1000}}, kParamOffsetY, 96, RESULT_REFUSED, {}, kNoReadBack},
        {"PX_K0310M", {}, kParamOffsetY, 16, RESULT_REFUSED, {}, kNoReadBack},
        {"PX_K0860M", {{kParamSensorWidth, 960}}, kParamOffsetX, 1632, RESULT_OK, {{0xFF13, 1632}}, 1632},
        {"PX_K0860M", {{kParamSensorWidth, 960}}, kParamOffsetX, 1633, RESULT_REFUSED, {}, kNoReadBack},
        {"PX_K0860M", {{kParamSensorHeight, 1000}}, kParamOffsetY, 1056, RESULT_OK, {{0xFF14, 1056}}, 1056},
        {"PX_K0860M", {{kParamSensorHeight, 1000}}, kParamOffsetY, 1057, RESULT_REFUSED, {}, kNoReadBack},
        // The sizes against a set offset, the output width through the binning factor.
        {"PX_K0310M", {{kParamSensorWidth, 640}, {kParamOffsetX, 960}}, kParamSensorWidth, 648, RESULT_REFUSED, {},
         kNoReadBack},
        {"PX_K0310M", {{kParamSensorWidth, 640}, {kParamOffsetX, 960}}, kParamWidth, 648, RESULT_REFUSED, {},
         kNoReadBack},
        {"PX_K0310M", {{kParamSensorHeight, 1000}, {kParamOffsetY, 80}}, kParamHeight, 1012, RESULT_REFUSED, {},
         kNoReadBack},
        {"PX_K0310M", {{kParamSensorWidth, 640}, {kParamOffsetX, 960}, {kParamBinningHorizontal, 1}}, kParamWidth,
         328, RESULT_REFUSED, {}, kNoReadBack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.product << " 0x" << std::hex << c.id << std::dec << " = " << c.value);
        Open(c.product);
        // A step that failed would leave other bounds than the row was written for, so it stops
        // the test instead of letting the row mislead.
        for (const Step& s : c.before)
            ASSERT_EQ(Set(s.id, s.value), RESULT_OK) << std::hex << s.id;
        const uint32_t before = Get(c.id);
        // The steps write registers too, and these must not appear among the writes of the set
        // under test.
        model->ClearRequests();
        EXPECT_EQ(Set(c.id, c.value), c.result);
        EXPECT_EQ(RegisterWrites(), c.writes);
        EXPECT_EQ(Get(c.id), c.readBack == kNoReadBack ? before : c.readBack);
    }
}

// Mirroring a line swaps the neighbours in each pair, so a row that began red, green now begins
// green, red and RG becomes GR. Formats other than that of a turning colour sensor stay as they
// are. The bit depth is kept as well: 8-bit data stays in 8 bits and 12-bit data in 16.
TEST_F(ParamSet, HorizontalFlipTurnsTheBayerPhaseOfColourSensors)
{
    struct Case {
        const char* product;
        // The same product is run under a second device id, 0xC008, where both 8 and 12 bits are
        // tried.
        uint32_t niosId;
        int32_t bits; // -1: the sensor's own
        int32_t value;
        uint32_t format, pixelBits;
    } cases[] = {
        {"PX_K4100C", 0, -1, 1, PIX_BAYGR12, 16},
        {"PX_K4100C", 0, -1, 0, PIX_BAYRG12, 16},
        {"PX_K0860C", 0, 8, 1, PIX_BAYGR8, 8},
        {"PX_K0860C", 0, 12, 1, PIX_BAYGR12, 16},
        {"PX_K0860C", 0, 8, 0, PIX_BAYRG8, 8},
        {"PX_K4100C", 0xC008, 8, 1, PIX_BAYGR8, 8},
        {"PX_K4100C", 0xC008, 12, 1, PIX_BAYGR12, 16},
        {"PX_K0860N", 0, 8, 1, PIX_BAYRG8, 8}, // 0xC006 keeps its phase
        {"PX_K0860M", 0, 12, 1, PIX_MONO12, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.product << " " << std::hex << c.niosId << std::dec << " " << c.bits);
        emu::UsbCameraConfig config;
        config.niosDeviceId = c.niosId;
        config.pixelBits = c.bits;
        Open(c.product, config);
        EXPECT_EQ(Set(kParamReverseX, c.value), RESULT_OK);
        // The sensor's format and the format given to frames have to change together. If one
        // lagged behind, images would be decoded with red and blue sites in the wrong places.
        EXPECT_EQ(device->m_nPixelFormat, c.format);
        EXPECT_EQ(device->m_nFramePixelFormat, c.format);
        EXPECT_EQ(device->m_nPixelBits, c.pixelBits);
        EXPECT_EQ(Get(kParamReverseX), uint32_t(c.value));
    }
}

// The binning mode is one setting reached through two identifiers: a horizontal set also shows in
// the vertical get. The output size follows it, 5472 columns becoming 2736 with mode 1 and 1368
// with mode 2.
TEST_F(ParamSet, BinningTakesOnlyWhereTheCameraBins)
{
    // 0xC003 bins; the text names round-trip.
    Open("PX_K4100M");
    EXPECT_EQ(SetText(kParamBinningHorizontal, "2x2Binning"), RESULT_OK);
    EXPECT_EQ(RegisterWrites(), (Writes{{0xFF65, 1}}));
    EXPECT_EQ(GetText(kParamBinningVertical), "2x2Binning");
    EXPECT_EQ(Get(kParamWidth), 2736u);
    EXPECT_EQ(Set(kParamBinningVertical, 2), RESULT_OK);
    EXPECT_EQ(Get(kParamWidth), 1368u);
    // An unknown name is not an error here but selects no binning, and the full size returns.
    EXPECT_EQ(SetText(kParamBinningHorizontal, "whatever"), RESULT_OK); // no entry: no binning
    EXPECT_EQ(Get(kParamBinningHorizontal), 0u);

    // A camera refusing the mode keeps the old mode and sizes.
    model->InjectControlFault({ControlFault::Kind::Refuse, 0x01, 0xFF65});
    EXPECT_EQ(Set(kParamBinningHorizontal, 1), RESULT_FAILED);
    EXPECT_EQ(Get(kParamBinningHorizontal), 0u);
    EXPECT_EQ(Get(kParamWidth), 5472u);

    // 0xC002 offers binning but has no register for it: nothing pretends it took.
    Open("PX_K4100C");
    // The empty log further down shows that the refusal comes from the object itself and not from
    // a failed write.
    EXPECT_EQ(Set(kParamBinningHorizontal, 1), RESULT_NOT_SUPPORTED);
    EXPECT_EQ(Get(kParamBinningHorizontal), 0u);
    EXPECT_EQ(Get(kParamWidth), 5472u);
    EXPECT_TRUE(model->Requests().empty());

    // 0xC001 offers 2x2 only: 4x4 would leave the object's factor off the camera's.
    Open("PX_K0310M");
    // Mode 2 is valid on the PX_K4100M, so the bounds belong to the model. A size computed for 4x4
    // on a camera still binning 2x2 would not match the frames that arrive.
    EXPECT_EQ(Set(kParamBinningHorizontal, 2), RESULT_REFUSED);
    EXPECT_EQ(Set(kParamBinningHorizontal, -1), RESULT_REFUSED);
    EXPECT_TRUE(model->Requests().empty());
    EXPECT_EQ(Set(kParamBinningHorizontal, 1), RESULT_OK);
    EXPECT_EQ(Get(kParamHeight), 544u);

    // The arithmetic mode is the object's alone.
    EXPECT_EQ(SetText(kParamBinningHorizontalMode, "DivideByTwo"), RESULT_OK);
    EXPECT_EQ(GetText(kParamBinningVerticalMode), "DivideByTwo");
    EXPECT_EQ(Set(kParamBinningHorizontalMode, 3), RESULT_OK);
    EXPECT_EQ(GetText(kParamBinningHorizontalMode), "DivideByEight");
    EXPECT_EQ(Set(kParamBinningHorizontalMode, 4), RESULT_OK);
    EXPECT_EQ(GetText(kParamBinningHorizontalMode), "Sum");
}

// Where the camera cannot bin, asking for the mode it is in succeeds and changes nothing;
// every other mode stays refused there. A camera that bins writes the mode as before.
TEST_F(ParamSet, TheCurrentBinningModeIsNoChange)
{
    struct Case {
        const char* product;
        uint32_t id;
        // The text and integer routes are both covered because a name has to be turned into a mode
        // before it can be compared with the current one.
        const char* text; // nullptr: the integer value
        int32_t value;
        RESULT_CODE result;
        Writes writes;
    } cases[] = {
        {"PX_K4100C", kParamBinningHorizontal, "NoBinning", 0, RESULT_OK, {}},
        {"PX_K4100C", kParamBinningVertical, nullptr, 0, RESULT_OK, {}},
        {"PX_K4100C", kParamBinningHorizontal, "2x2Binning", 0, RESULT_NOT_SUPPORTED, {}},
        {"PX_K0860M", kParamBinningVertical, "NoBinning", 0, RESULT_OK, {}},
        {"PX_K0860M", kParamBinningHorizontal, nullptr, 1, RESULT_NOT_SUPPORTED, {}},
        {"PX_K0860C", kParamBinningHorizontal, "NoBinning", 0, RESULT_OK, {}},
        {"PX_K0860N", kParamBinningHorizontal, "NoBinning", 0, RESULT_OK, {}},
        {"PX_K4100M", kParamBinningHorizontal, "NoBinning", 0, RESULT_OK, {{0xFF65, 0}}},
        {"PX_K0310M", kParamBinningHorizontal, "NoBinning", 0, RESULT_OK, {{0xFF65, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.product << " 0x" << std::hex << c.id << std::dec << " "
                                        << (c.text ? c.text : std::to_string(c.value)));
        Open(c.product);
        const uint32_t width = Get(kParamWidth), height = Get(kParamHeight);
        EXPECT_EQ(c.text ? SetText(c.id, c.text) : Set(c.id, c.value), c.result);
        // On the two models that bin, 0 is written although the mode is already 0. Skipping it
        // there would fail these rows.
        EXPECT_EQ(RegisterWrites(), c.writes);
        // No row may end up binned, whether its set was accepted or not, so the expected mode is 0
        // throughout.
        EXPECT_EQ(Get(c.id), 0u);
        EXPECT_EQ(Get(kParamWidth), width);
        EXPECT_EQ(Get(kParamHeight), height);
    }
}

// kParamGain is one identifier over two stored gains. The selector decides which register a set
// writes, 0xFF17 for analog or 0xFF1C for digital, and which gain a get answers. Changing the
// selector writes nothing.
TEST_F(ParamSet, GainFollowsTheSelector)
{
    // 0xC001 has no digital gain: its bounds 0 to 0 refuse all but 0.
    Open("PX_K0310M");
    EXPECT_EQ(SetText(kParamGainSelector, "Digital"), RESULT_OK);
    EXPECT_EQ(Set(kParamGain, 1), RESULT_REFUSED);
    // Even the one value within the bounds 0 to 0 is written to the camera.
    EXPECT_EQ(Set(kParamGain, 0), RESULT_OK);
    EXPECT_EQ(RegisterWrites(), (Writes{{0xFF1C, 0}}));

    Open("PX_K0860M");
    EXPECT_EQ(Set(kParamGain, 100), RESULT_OK);
    // 3 has its lowest bit set and therefore selects the digital gain like 1, so the 40 that
    // follows goes to 0xFF1C.
    EXPECT_EQ(Set(kParamGainSelector, 3), RESULT_OK); // the lowest bit selects
    EXPECT_EQ(Set(kParamGain, 40), RESULT_OK);
    EXPECT_EQ(RegisterWrites(), (Writes{{0xFF17, 100}, {0xFF1C, 40}}));
    EXPECT_EQ(Get(kParamGain), 40u);
    EXPECT_EQ(GetText(kParamGainSelector), "Digital");
    // Back on analog, the get must answer 100 again, which shows that setting the digital gain did
    // not overwrite it.
    EXPECT_EQ(Set(kParamGainSelector, 0), RESULT_OK);
    EXPECT_EQ(Get(kParamGain), 100u);
    EXPECT_EQ(Get(kParamSensorGainDigitalRaw), 40u);
    // The raw identifiers name their gain directly and answer whatever the selector says.
    EXPECT_EQ(Get(kParamSensorGainAnalogRaw), 100u);
}

// A load changes registers behind the object's back, so the object has to read the sensor state
// again and derive from it what depends on it, the bulk time-out included.
TEST_F(ParamSet, UserSetsSaveLoadAndReReadTheCamera)
{
    Open("PX_K0860M");
    ASSERT_EQ(SetText(kParamUserSetSelector, "UserSet1"), RESULT_OK);
    ASSERT_EQ(Set(kParamGain, 120), RESULT_OK);
    ASSERT_EQ(Set(kParamUserSetSave, 0), RESULT_OK);
    // Gain and exposure are moved away from the saved values so that the load has something to
    // undo. The 20 s exposure also lifts the bulk time-out to 26000 ms.
    ASSERT_EQ(Set(kParamGain, 10), RESULT_OK);
    ASSERT_EQ(Set(kParamExposureTime, 20000000), RESULT_OK);
    model->ClearRequests();

    const uint64_t t0 = clock.NowMs();
    EXPECT_EQ(Set(kParamUserSetLoad, 0), RESULT_OK);
    // The time is taken from the test's clock. It must include the wait, since the registers are
    // to be read only after the camera has settled.
    EXPECT_GE(clock.NowMs() - t0, 3100u); // the load's settle and pause
    const auto commands = model->RegisterCommands();
    // The first command is indexed next, so an empty list has to stop the test here.
    ASSERT_FALSE(commands.empty());
    EXPECT_TRUE(commands[0].write);
    EXPECT_EQ(commands[0].address, 0xFF0C);
    EXPECT_EQ(commands[0].value, 1u);
    EXPECT_GT(commands.size(), 20u); // the sensor state is read again
    EXPECT_EQ(Get(kParamGain), 120u);
    // The loaded 10 ms exposure sets the bulk time-out back.
    EXPECT_EQ(Get(kParamExposureTime), 10000u);
    // 10 ms times 1.3 is far below the minimum, so the time-out returns to 5000.
    EXPECT_EQ(device->BulkTimeout(), 5000u);

    // A selector the camera refuses leaves everything as it was.
    model->InjectControlFault({ControlFault::Kind::Refuse, 0x01, 0xFF0C});
    // 11 differs from the saved 120, so a load that took effect in spite of the refusal would show
    // in the last check.
    ASSERT_EQ(Set(kParamGain, 11), RESULT_OK);
    model->ClearRequests();
    EXPECT_EQ(Set(kParamUserSetLoad, 0), RESULT_FAILED);
    EXPECT_EQ(RegisterWrites(), (Writes{{0xFF0C, 1}}));
    EXPECT_EQ(Get(kParamGain), 11u);
}

// A set may bring its value as an integer, a float or a text, and each is turned into a whole
// number before the bounds are checked.
TEST_F(ParamSet, ValuesAreReadByTheirType)
{
    Open("PX_K0310M");
    // A float is its rounded value, never its bit pattern.
    EXPECT_EQ(SetFloat(kParamExposureTime, 1000.0f), RESULT_OK);
    // 999.6 rounds to 1000. Cutting off the fraction would write 999.
    EXPECT_EQ(SetFloat(kParamExposureTime, 999.6f), RESULT_OK);
    EXPECT_EQ(SetText(kParamExposureTime, "1500"), RESULT_OK);
    // Blanks around the number are ignored and the fraction is rounded, giving 2500. Units or
    // other text after the number are not accepted, as "12ms" shows below.
    EXPECT_EQ(SetText(kParamExposureTime, " 2500.4 "), RESULT_OK);
    EXPECT_EQ(RegisterWrites(), (Writes{{0xFF21, 1000}, {0xFF22, 0}, {0xFF21, 1000}, {0xFF22, 0}, {0xFF21, 1500},
                                        {0xFF22, 0}, {0xFF21, 2500}, {0xFF22, 0}}));
    EXPECT_EQ(Get(kParamExposureTime), 2500u);
    model->ClearRequests();

    // Values that are no number of their type, or too large for the register.
    EXPECT_EQ(SetText(kParamExposureTime, "abc"), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(SetText(kParamExposureTime, "12ms"), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(SetFloat(kParamExposureTime, std::nanf("")), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(SetFloat(kParamExposureTime, std::numeric_limits<float>::infinity()), RESULT_INVALID_PARAMETER);
    // From here the values are proper numbers that are too large, so the answer is RESULT_REFUSED
    // and not RESULT_INVALID_PARAMETER. 5e9 is more than 32 bits can hold.
    EXPECT_EQ(SetFloat(kParamExposureTime, 5e9f), RESULT_REFUSED);
    // The bound applies after rounding: 65535.6 becomes 65536, one more than the 16-bit register
    // takes.
    EXPECT_EQ(SetFloat(kParamIOControlStrobeWidth, 65535.6f), RESULT_REFUSED);
    // 300 digits with no terminating zero: the length of a text has to be limited while it is
    // read, or the search for its end would run past the array.
    char unterminated[300];
    memset(unterminated, '1', sizeof unterminated);
    EXPECT_EQ(SetText(kParamExposureTime, unterminated), RESULT_INVALID_PARAMETER);
    PARAM_ITEM item = Item(kParamExposureTime);
    int32_t v = 100;
    // 3 is not one of the value types. The pointer is good here, so the type alone causes the
    // refusal.
    EXPECT_EQ(device->ParamSetValue(&item, &v, 3), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(device->ParamSetValue(&item, nullptr, VALUE_INT), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(device->ParamSetValue(nullptr, &v, VALUE_INT), RESULT_INVALID_PARAMETER);
    EXPECT_TRUE(model->Requests().empty());
    EXPECT_EQ(Get(kParamExposureTime), 2500u);

    // Numbers reach enumerations too, written as text.
    EXPECT_EQ(SetText(kParamTriggerMode, "1"), RESULT_OK);
    EXPECT_EQ(Get(kParamTriggerMode), 1u);
    EXPECT_EQ(SetFloat(kParamUserSetSelector, 2.2f), RESULT_OK);
    EXPECT_EQ(Get(kParamUserSetSelector), 2u);
}

// A command takes a null value of any known type and acts as with a value; other identifiers,
// and an unknown type, still refuse a null value.
TEST_F(ParamSet, CommandsTakeANullValue)
{
    struct Case {
        uint32_t id;
        uint32_t valueType;
        RESULT_CODE result;
        // Only the beginning is compared, because a load goes on to further traffic after its
        // first write.
        Writes firstWrites; // the first register writes of the set
    } cases[] = {
        {kParamTriggerSoftware, VALUE_INT, RESULT_OK, {{0x0B69, 1}}},
        {kParamTriggerSoftware, VALUE_FLOAT, RESULT_OK, {{0x0B69, 1}}},
        {kParamTriggerSoftware, VALUE_STRING, RESULT_OK, {{0x0B69, 1}}},
        {kParamUserSetSave, VALUE_INT, RESULT_OK, {{0xFF0B, 1}}},
        {kParamUserSetSave, VALUE_STRING, RESULT_OK, {{0xFF0B, 1}}},
        {kParamUserSetLoad, VALUE_INT, RESULT_OK, {{0xFF0C, 1}}},
        {kParamUserSetLoad, VALUE_FLOAT, RESULT_OK, {{0xFF0C, 1}}},
        {kParamTriggerSoftware, 3, RESULT_INVALID_PARAMETER, {}},
        {kParamUserSetLoad, 3, RESULT_INVALID_PARAMETER, {}},
        {kParamUserSetSelector, VALUE_INT, RESULT_INVALID_PARAMETER, {}},
        {kParamTriggerMode, VALUE_STRING, RESULT_INVALID_PARAMETER, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << std::dec << " type " << c.valueType);
        Open("PX_K0860M");
        // Selecting set 1 fixes the number that save and load write, the 1 in their expected
        // lists.
        ASSERT_EQ(Set(kParamUserSetSelector, 1), RESULT_OK);
        PARAM_ITEM item = Item(c.id);
        EXPECT_EQ(device->ParamSetValue(&item, nullptr, c.valueType), c.result);
        Writes writes = RegisterWrites();
        // Taking the smaller size keeps resize from padding a list that is too short, so a missing
        // write still fails the comparison.
        writes.resize(std::min(writes.size(), c.firstWrites.size()));
        EXPECT_EQ(writes, c.firstWrites);
        // With an empty expected list the comparison above accepts anything, so the refusals are
        // proved by the request log instead.
        if (c.result != RESULT_OK) {
            EXPECT_TRUE(model->Requests().empty());
        }
    }

    // Streaming in software-trigger mode, a null trigger signals the capture thread.
    Open("PX_K0860M");
    ASSERT_EQ(Set(kParamTriggerSource, 0), RESULT_OK);
    ASSERT_EQ(SetText(kParamTriggerMode, "On"), RESULT_OK);
    device->SetAcquiring(true);
    PARAM_ITEM item = Item(kParamTriggerSoftware);
    EXPECT_EQ(device->ParamSetValue(&item, nullptr, VALUE_INT), RESULT_OK);
    EXPECT_TRUE(device->TakeTrigger());
    device->SetAcquiring(false);
}

// Infinity and NaN, as a float or as a text, are one kind of value: not a number the parameter
// can take, refused as such before anything reaches the camera. A finite text beyond a double is a
// large number, refused by the parameter's bounds.
TEST_F(ParamSet, NonFiniteValuesAreInvalidWhateverTheirType)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const uint32_t ids[] = {kParamExposureTime, kParamTriggerMode, kParamBinningHorizontal, kParamGain,
                            kParamOffsetX, kParamSensorShutterMode, kParamUserSetSelector};
    for (const uint32_t id : ids) {
        Open("PX_K0860M");
        // The trigger is switched on so that a text wrongly taken as off would be seen in the
        // final check of the mode.
        ASSERT_EQ(Set(kParamTriggerMode, 1), RESULT_OK);
        model->ClearRequests();
        const uint32_t before = Get(id);
        // These are spellings the C library's number parser accepts, in either case, with a sign,
        // blanks or a bracketed suffix, so successful parsing alone does not make a text a number.
        for (const char* text : {"inf", "-inf", "INFINITY", " nan", "nan ", "-NaN", "nan(1)"}) {
            SCOPED_TRACE(testing::Message() << std::hex << id << std::dec << " \"" << text << "\"");
            EXPECT_EQ(SetText(id, text), RESULT_INVALID_PARAMETER);
        }
        for (const float value : {inf, -inf, nan, -nan}) {
            SCOPED_TRACE(testing::Message() << std::hex << id << std::dec << " " << value);
            EXPECT_EQ(SetFloat(id, value), RESULT_INVALID_PARAMETER);
        }
        EXPECT_TRUE(model->Requests().empty());
        EXPECT_EQ(Get(id), before);
        EXPECT_EQ(Get(kParamTriggerMode), 1u);
    }
    Open("PX_K0860M");
    // Parsing 1e400 as a double overflows to infinity as well, so the result alone cannot tell it
    // from "inf". The two need different answers, RESULT_REFUSED here and RESULT_INVALID_PARAMETER
    // above.
    EXPECT_EQ(SetText(kParamExposureTime, "1e400"), RESULT_REFUSED);
    EXPECT_EQ(SetText(kParamExposureTime, "-1e400"), RESULT_REFUSED);
    // This one underflows to 0, which is below the smallest exposure.
    EXPECT_EQ(SetText(kParamExposureTime, "1e-400"), RESULT_REFUSED); // zero
    EXPECT_TRUE(model->Requests().empty());
}

// These identifiers belong to the object and the logger, so the camera sees no request for them. A
// switch is on only for exactly 1: 5 reads back as 0 although its lowest bit is set. Negative
// positions and handles keep their bits, so -2 reads back as 0xFFFFFFFE.
TEST_F(ParamSet, SdkValuesAreKeptAndTheLoggerSwitched)
{
    Open("PX_K0310M");
    EXPECT_EQ(Get(kSdkDisplayWidth), 640u);
    EXPECT_EQ(Get(kSdkDisplayHeight), 480u);
    struct Case {
        uint32_t id;
        int32_t value;
        RESULT_CODE result;
        uint32_t readBack;
    } cases[] = {
        {kSdkDisplayEnable, 1, RESULT_OK, 1},      {kSdkDisplayEnable, 5, RESULT_OK, 0},
        {kSdkDisplayWindow, -2, RESULT_OK, 0xFFFFFFFE}, {kSdkDisplayVSync, 1, RESULT_OK, 1},
        {kSdkDisplayWidth, 800, RESULT_OK, 800},   {kSdkDisplayHeight, 600, RESULT_OK, 600},
        {kSdkDisplayX, -10, RESULT_OK, uint32_t(-10)}, {kSdkDisplayY, 20, RESULT_OK, 20},
        {kSdkLogFile, 1, RESULT_OK, 1},            {kSdkTrace, 0, RESULT_OK, 0},
        {kSdkDisplayFrameRate, 1, RESULT_NOT_SUPPORTED, 0xBAADF00D},
        {kSdkAcquisition, 1, RESULT_NOT_SUPPORTED, 0},
        {0x0010, 1, RESULT_NOT_SUPPORTED, 0xBAADF00D},
        {0x0101, 1, RESULT_NOT_SUPPORTED, 0xBAADF00D},
    };
    // The rows share one camera here, as none of these values limits another.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << std::dec << " = " << c.value);
        EXPECT_EQ(Set(c.id, c.value), c.result);
        EXPECT_EQ(Get(c.id), c.readBack);
    }
    // The two log switches must reach the logger object itself, not just a stored copy that
    // answers the get.
    EXPECT_EQ(log.m_bLogFile, 1);
    EXPECT_EQ(log.m_bTrace, 0);
    // The text is a valid number but does not fit 32 bits. It is refused rather than wrapped round
    // to some smaller width.
    EXPECT_EQ(SetText(kSdkDisplayWidth, "9999999999"), RESULT_REFUSED);
    EXPECT_TRUE(model->Requests().empty());
}

TEST_F(ParamSet, ALostCameraAnswersInvalidStateWithoutTraffic)
{
    Open("PX_K0310M");
    // The flag is set by hand, so the emulated camera would still answer, and an empty log proves
    // that nothing was asked of it.
    device->m_bLost = 1;
    // The list mixes SDK values, camera parameters, commands and the unknown 0x7777. They all give
    // the same answer, so the lost state has to be checked before the identifier is looked at.
    const uint32_t ids[] = {kSdkLogFile,     kSdkDisplayWidth,   kSdkAcquisition,  kParamWidth,
                            kParamOffsetX,   kParamReverseX,     kParamAcquisitionFrameRate, kParamTriggerMode,
                            kParamTriggerSoftware, kParamTriggerSource, kParamExposureTime, kParamGain,
                            kParamUserSetLoad, kParamIOControlStrobeWidth, kParamPixelFormat, 0x7777};
    for (uint32_t id : ids) {
        SCOPED_TRACE(testing::Message() << std::hex << id);
        PARAM_ITEM item = Item(id);
        int32_t v = 1;
        EXPECT_EQ(device->ParamSetValue(&item, &v, VALUE_INT), RESULT_INVALID_STATE);
        // The get must leave the caller's variable alone when it fails, which the marker value
        // makes visible.
        uint32_t out = 0xDEADBEEF;
        EXPECT_EQ(device->ParamGetValue(&item, &out, VALUE_INT), RESULT_INVALID_STATE);
        EXPECT_EQ(out, 0xDEADBEEF);
        EXPECT_EQ(device->ParamSetValue(&item, "On", VALUE_STRING), RESULT_INVALID_STATE);
    }
    EXPECT_TRUE(model->Requests().empty());
    // The software trigger was among the identifiers tried. On a lost camera it must not leave a
    // signal for the capture side either.
    EXPECT_FALSE(device->TakeTrigger());
    device->m_bLost = 0;
    // With the flag cleared the object answers again, and the width is still 1600 although a set
    // of 1 was tried while the camera was lost.
    EXPECT_EQ(Get(kParamWidth), 1600u);
}

} // namespace
