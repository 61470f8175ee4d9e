// The plug-in's parameters and registers against what the emulated camera library received:
// the state an open leaves, the feature mapping, refusals that change nothing, metadata,
// enumeration blocks, registers and the operations a DRN camera does not serve.
#include <cmath>
#include <limits>

#include "DrnFixture.h"

using zkr::emu::DrnCall;

namespace {

// --- what the open leaves ---

struct ConnectCase {
    // Names the generated test; googletest accepts only letters, digits and underscores here, and
    // the name must be unique within the table.
    const char* name;
    bool mono;
    // Values 0 to 3 each pick one colour layout. Any other value, such as 7 in the table, is
    // expected to fall back to Mono8 even though the camera is not marked mono.
    int32_t bayer;
    int32_t triggerAtOpen;     // parameter 27 before the open
    // Compared with the integer read of 0x1122, while formatName is compared with the text read of
    // the same id, so the two answers cannot drift apart.
    uint32_t pixelFormat;
    const char* formatName;
    int32_t triggerMode;       // TriggerMode as read back
    int32_t softwareTriggered; // TriggerSoftware reads 1 when the external source is selected
};

// Each table row runs as a test of its own with a fresh fixture, so settings planted in one camera
// do not reach the next row.
class ConnectTest : public DrnTest, public ::testing::WithParamInterface<ConnectCase> {};

// The callback given to Open dirties the camera through its channel number before the plug-in
// takes it over. The checks after it then separate what the open resets (flip, field of view) from
// what it adopts from the camera (trigger mode and source).
TEST_P(ConnectTest, PixelFormatFlipAndTrigger)
{
    const ConnectCase& c = GetParam();
    auto cameraSpec = CameraSpec();
    cameraSpec.mono = c.mono;
    cameraSpec.bayerMode = c.bayer;
    ASSERT_EQ(Open(cameraSpec,
                   [&](int ch) {
                       // The open has to split this one value into two features: 0 reads back as
                       // trigger off, 1 as on with the external source, 2 as on with the software
                       // source.
                       KSJ_SetParam(ch, 27, c.triggerAtOpen);
                       KSJ_SetParam(ch, 11, 1); // the camera kept its vertical flip on
                       // A 16 by 16 window at (8, 4) differs from the default in both width and
                       // offset, so reading 64 and 0 afterwards shows that the open wrote the
                       // default back.
                       KSJ_CaptureSetFieldOfView(ch, 8, 4, 16, 16, 0, 0); // left changed before the open
                   }),
              RESULT_OK);
    EXPECT_EQ(uint32_t(Get(0x1122)), c.pixelFormat);
    EXPECT_EQ(GetText(0x1122), c.formatName);
    EXPECT_EQ(CameraParam(11), 0) << "the vertical flip is cleared at open";
    EXPECT_EQ(Get(0x120F), c.triggerMode);
    // Reads 0 both with the trigger off and with the software source, so only the row that starts
    // with parameter 27 at 1 expects 1.
    EXPECT_EQ(Get(0x1210), c.softwareTriggered);
    EXPECT_EQ(Get(0x1111), 64) << "the default field of view is restored";
    EXPECT_EQ(Get(0x1113), 0);
}

// The trigger values are spread over the colour rows rather than crossed with them: BayerGR opens
// with 1, BayerRG with 2, and the others with 0.
INSTANTIATE_TEST_SUITE_P(
    Cameras, ConnectTest,
    ::testing::Values(ConnectCase{"Mono", true, 0, 0, PIX_MONO8, "Mono8", 0, 0},
                      ConnectCase{"BayerBG", false, 0, 0, PIX_BAYBG8, "BayerBG8", 0, 0},
                      ConnectCase{"BayerGR", false, 1, 1, PIX_BAYGR8, "BayerGR8", 1, 1},
                      ConnectCase{"BayerRG", false, 2, 2, PIX_BAYRG8, "BayerRG8", 1, 0},
                      ConnectCase{"BayerGB", false, 3, 0, PIX_BAYGB8, "BayerGB8", 0, 0},
                      ConnectCase{"UnknownBayerIsMono", false, 7, 0, PIX_MONO8, "Mono8", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the mapping, against the library's calls and the camera's state ---

struct SetCase {
    const char* name;
    int32_t id;
    // Decides which of i, f and text is handed to the plug-in; the two others are ignored for that
    // row.
    uint32_t type;
    int32_t i;          // VALUE_INT
    float f;            // VALUE_FLOAT
    const char* text;   // VALUE_STRING
    // An empty list is a check too: the set must then succeed without a single SetParam call,
    // either because another library call carries the value or because the plug-in keeps or
    // ignores it.
    std::vector<std::pair<int64_t, int64_t>> setParams; // (parameter, value) in order
    // Read as an integer whatever type was written, so a float row states its rounded result here.
    int32_t readBack;
};

class MappingTest : public DrnTest, public ::testing::WithParamInterface<SetCase> {};

// Sends one value through ParamSetValue, compares the SetParam calls the emulated library logged
// with the row, in order, and then reads the feature back through the plug-in.
TEST_P(MappingTest, SetWritesTheLibraryAndGetReadsItBack)
{
    const SetCase& c = GetParam();
    ASSERT_EQ(Open(), RESULT_OK);
    // The log must be emptied after the open, or the calls made while opening would be counted as
    // part of this set.
    zkr::emu::Drn().ClearCallLog();
    PARAM_ITEM item = Item(c.id);
    // Numbers are passed by the address of the field, but a text is passed as the character
    // pointer itself, not as the address of that pointer.
    const void* value = c.type == VALUE_INT ? static_cast<const void*>(&c.i)
                        : c.type == VALUE_FLOAT ? static_cast<const void*>(&c.f)
                                                : static_cast<const void*>(c.text);
    ASSERT_EQ(Device()->ParamSetValue(&item, value, c.type), RESULT_OK);
    const auto sets = Calls(DrnCall::SetParam);
    // This has to be an ASSERT: the loop below indexes the expected list by the logged calls and
    // would run past its end if there were more of them.
    ASSERT_EQ(sets.size(), c.setParams.size());
    for (size_t k = 0; k < sets.size(); ++k) {
        EXPECT_EQ(sets[k].arg0, c.setParams[k].first);
        EXPECT_EQ(sets[k].arg1, c.setParams[k].second);
    }
    EXPECT_EQ(Get(c.id), c.readBack);
}

// One gain value fans out to parameters 3, 2 and 1 in that order. Floats round to the nearest
// integer: 12.6 becomes 13 and 1500.4 becomes 1500. The exposure row with 33 checks that 0.033 ms
// comes back as 33 microseconds. The test pattern row succeeds, yet still reads 0.
INSTANTIATE_TEST_SUITE_P(
    Features, MappingTest,
    ::testing::Values(
        SetCase{"Gain", 0x1302, VALUE_INT, 40, 0, nullptr, {{3, 40}, {2, 40}, {1, 40}}, 40},
        SetCase{"GainAsText", 0x1302, VALUE_STRING, 0, 0, "64", {{3, 64}, {2, 64}, {1, 64}}, 64},
        SetCase{"GainAsFloatIsRounded", 0x1302, VALUE_FLOAT, 0, 12.6f, nullptr, {{3, 13}, {2, 13}, {1, 13}}, 13},
        SetCase{"ReverseX", 0x1120, VALUE_INT, 1, 0, nullptr, {{13, 1}}, 1},
        SetCase{"ReverseY", 0x1121, VALUE_INT, 1, 0, nullptr, {{11, 1}}, 1},
        SetCase{"ExposureLines", 0x3010, VALUE_INT, 800, 0, nullptr, {{23, 800}}, 800},
        SetCase{"ExposureTime", 0x121A, VALUE_INT, 20000, 0, nullptr, {}, 20000},
        SetCase{"ExposureTimeRoundsBack", 0x121A, VALUE_INT, 33, 0, nullptr, {}, 33},
        SetCase{"ExposureTimeFloat", 0x121A, VALUE_FLOAT, 0, 1500.4f, nullptr, {}, 1500},
        SetCase{"TestPatternIgnored", 0x112B, VALUE_INT, 1, 0, nullptr, {}, 0},
        SetCase{"SdkWindowWidth", 0x0204, VALUE_INT, 800, 0, nullptr, {}, 800},
        SetCase{"SdkSignedValue", 0x0201, VALUE_INT, -5, 0, nullptr, {}, -5},
        SetCase{"SdkFlag", 0x0200, VALUE_INT, 1, 0, nullptr, {}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DrnTest, ExposureGoesToTheLibraryInMilliseconds)
{
    ASSERT_EQ(Open(), RESULT_OK);
    zkr::emu::Drn().ClearCallLog();
    ASSERT_EQ(Set(0x121A, 20000), RESULT_OK);
    const auto sets = Calls(DrnCall::ExposureTimeSet);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].arg0, 20000) << "20.0 ms (logged in microseconds)";
    // These SDK values were not set in this test: they start at 640 by 480, independent of the
    // camera's own 64 by 48 field of view.
    EXPECT_EQ(Get(0x0205), 480);
    EXPECT_EQ(Get(0x0204), 640);
}

// The library takes all four field-of-view values in one call, so changing a single feature means
// sending the other three again unchanged.
TEST_F(DrnTest, FieldOfViewWritesOneValueAndKeepsTheOthers)
{
    ASSERT_EQ(Open(), RESULT_OK);
    // The width has to shrink before the offset moves. At the full width of 64 even an offset of 1
    // is refused, whereas 16 + 32 = 48 fits.
    ASSERT_EQ(Set(0x1111, 32), RESULT_OK);
    ASSERT_EQ(Set(0x1112, 24), RESULT_OK);
    zkr::emu::Drn().ClearCallLog();
    ASSERT_EQ(Set(0x1113, 16), RESULT_OK);
    const auto sets = Calls(DrnCall::CaptureSetFieldOfView);
    ASSERT_EQ(sets.size(), 1u);
    // The call log packs two values into each argument: the column offset 16 sits in the high 32
    // bits and the row offset 0 in the low ones. The next argument holds width 32 and height 24
    // the same way.
    EXPECT_EQ(sets[0].arg0, int64_t(16) << 32 | 0);
    EXPECT_EQ(sets[0].arg1, int64_t(32) << 32 | 24);
    EXPECT_EQ(Get(0x1113), 16) << "OffsetX reads parameter 7";
    EXPECT_EQ(CameraParam(7), 16);
    EXPECT_EQ(Get(0x1106), 64) << "WidthMax is the default width whatever the current one";
    EXPECT_EQ(Get(0x1107), 48);
    // Unlike the two maximum values above, 0x1101 and 0x1102 follow the current field of view.
    EXPECT_EQ(Get(0x1101), 32);
    EXPECT_EQ(Get(0x1102), 24);
}

// The plug-in remembers mode and source separately, while the library has one combined value in
// parameter 27. The steps build on each other, so their order matters.
TEST_F(DrnTest, TriggerModeTextsAndSource)
{
    ASSERT_EQ(Open(), RESULT_OK); // trigger off, software source preselected
    zkr::emu::Drn().ClearCallLog();
    EXPECT_EQ(Set(0x1211, 1), RESULT_OK);
    EXPECT_TRUE(Calls(DrnCall::TriggerModeSet).empty()) << "with the trigger off only the source changes";
    // Switching on applies the source chosen while the trigger was off, hence 1 and not the
    // preselected software source.
    EXPECT_EQ(SetText(0x120F, "On"), RESULT_OK);
    EXPECT_EQ(CameraParam(27), 1) << "external source";
    EXPECT_EQ(GetText(0x120F), "On");
    // The text read back for the external source is not the one used to select it below, which is
    // "ExternalTrigger".
    EXPECT_EQ(GetText(0x1211), "TriggerLine0");
    // With the trigger already on, a change of source reaches the library at once.
    EXPECT_EQ(Set(0x1211, 0), RESULT_OK);
    EXPECT_EQ(CameraParam(27), 2) << "software source";
    EXPECT_EQ(GetText(0x1211), "Software");
    // Only the exact spelling "On" enables the trigger. Other texts, including "on" and "ON", are
    // accepted and switch it off.
    for (const char* off : {"on", "ON", "Off"}) {
        // Switched on again in each round, so that the 0 below comes from the text under test and
        // not from the round before.
        EXPECT_EQ(SetText(0x120F, "On"), RESULT_OK);
        EXPECT_EQ(SetText(0x120F, off), RESULT_OK);
        EXPECT_EQ(CameraParam(27), 0) << off;
    }
    // The integer form works as well, and the software source selected before the loop has
    // survived the switching, so parameter 27 becomes 2.
    EXPECT_EQ(Set(0x120F, 1), RESULT_OK);
    EXPECT_EQ(CameraParam(27), 2);
    EXPECT_EQ(SetText(0x1211, "ExternalTrigger"), RESULT_OK);
    EXPECT_EQ(CameraParam(27), 1);
}

TEST_F(DrnTest, FrameRateFromTheLibraryOrSoftware)
{
    ASSERT_EQ(Open(), RESULT_OK);
    ASSERT_EQ(Set(0x1208, 25), RESULT_OK);
    EXPECT_EQ(Get(0x1208), 25) << "the library's own rate";
    Close();

    auto cameraSpec = CameraSpec();
    // Makes the emulated library unable to report a rate, so the value read below has to come from
    // the plug-in's own store.
    cameraSpec.fixedFrameRate = false;
    ASSERT_EQ(Open(cameraSpec), RESULT_OK);
    ASSERT_EQ(Set(0x1208, 25), RESULT_OK);
    EXPECT_EQ(Get(0x1208), 25) << "the software rate, when the library cannot report one";
    EXPECT_EQ(Set(0x1208, -1), RESULT_REFUSED);
    EXPECT_EQ(Set(0x1208, 100001), RESULT_REFUSED);
    // Both refused values left the earlier rate in place.
    EXPECT_EQ(Get(0x1208), 25);
}

// --- refusals leave everything as it was ---

struct RefusalCase {
    const char* name;
    int32_t id;
    uint32_t type;
    int32_t i;
    float f;
    const char* text;
    // The code tells the reasons apart: REFUSED for a readable value out of range,
    // INVALID_PARAMETER for a value that cannot be interpreted, and NOT_SUPPORTED for an id that
    // cannot be set.
    RESULT_CODE result;
};

class RefusalTest : public DrnTest, public ::testing::WithParamInterface<RefusalCase> {};

// Takes a snapshot of nine features, attempts one bad set, and compares the same nine again. A
// refusal that altered a neighbouring feature would therefore show up too.
TEST_P(RefusalTest, NothingChanges)
{
    const RefusalCase& c = GetParam();
    ASSERT_EQ(Open(), RESULT_OK);
    const int32_t before[] = {Get(0x1111), Get(0x1112), Get(0x1113), Get(0x1114), Get(0x1302),
                              Get(0x121A), Get(0x3010), Get(0x1120), Get(0x120F)};
    // Cleared after the snapshot, so that the log covers just the refused set.
    zkr::emu::Drn().ClearCallLog();
    PARAM_ITEM item = Item(c.id);
    const void* value = c.type == VALUE_INT ? static_cast<const void*>(&c.i)
                        : c.type == VALUE_FLOAT ? static_cast<const void*>(&c.f)
                                                : static_cast<const void*>(c.text);
    EXPECT_EQ(Device()->ParamSetValue(&item, value, c.type), c.result);
    // Checked for every row, but it matters for the width, height and offset rows: those limits
    // are enforced in the plug-in itself.
    EXPECT_TRUE(Calls(DrnCall::CaptureSetFieldOfView).empty()) << "refused before the library";
    const int32_t after[] = {Get(0x1111), Get(0x1112), Get(0x1113), Get(0x1114), Get(0x1302),
                             Get(0x121A), Get(0x3010), Get(0x1120), Get(0x120F)};
    // The printed index is the position in the two lists above, for instance 4 for the gain
    // 0x1302.
    for (size_t k = 0; k < std::size(before); ++k)
        EXPECT_EQ(after[k], before[k]) << k;
}

// NaN compares false with any bound, so a plain range check would let it through; it needs a test
// of its own.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Several rows sit just past a limit: width 65 against 64, or offset 1 with the full width, which
// needs 65 columns. The offset 0x7FFFFFFF would overflow 32 bits once the height is added to it,
// and 3e9 exceeds the int32 maximum of 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Values, RefusalTest,
    ::testing::Values(
        RefusalCase{"WidthBeyondDefault", 0x1111, VALUE_INT, 65, 0, nullptr, RESULT_REFUSED},
        RefusalCase{"NegativeWidth", 0x1111, VALUE_INT, -8, 0, nullptr, RESULT_REFUSED},
        RefusalCase{"ZeroHeight", 0x1112, VALUE_INT, 0, 0, nullptr, RESULT_REFUSED},
        RefusalCase{"OffsetPastTheEdge", 0x1113, VALUE_INT, 1, 0, nullptr, RESULT_REFUSED},
        RefusalCase{"HugeOffset", 0x1114, VALUE_INT, 0x7FFFFFFF, 0, nullptr, RESULT_REFUSED},
        RefusalCase{"GainOutOfLibraryRange", 0x1302, VALUE_INT, 300, 0, nullptr, RESULT_REFUSED},
        RefusalCase{"NegativeGain", 0x1302, VALUE_INT, -1, 0, nullptr, RESULT_REFUSED},
        RefusalCase{"NegativeExposure", 0x121A, VALUE_INT, -1000, 0, nullptr, RESULT_REFUSED},
        RefusalCase{"ExposureBeyondRange", 0x121A, VALUE_INT, 5000000, 0, nullptr, RESULT_REFUSED},
        RefusalCase{"FlipValueTwo", 0x1120, VALUE_INT, 2, 0, nullptr, RESULT_REFUSED},
        RefusalCase{"NaN", 0x121A, VALUE_FLOAT, 0, kNaN, nullptr, RESULT_INVALID_PARAMETER},
        RefusalCase{"FloatBeyondInt32", 0x1302, VALUE_FLOAT, 0, 3e9f, nullptr, RESULT_REFUSED},
        RefusalCase{"TextNotANumber", 0x1302, VALUE_STRING, 0, 0, "abc", RESULT_INVALID_PARAMETER},
        RefusalCase{"UnknownValueType", 0x1302, 7, 10, 0, nullptr, RESULT_INVALID_PARAMETER},
        RefusalCase{"WidthMaxReadOnly", 0x1106, VALUE_INT, 32, 0, nullptr, RESULT_NOT_SUPPORTED},
        RefusalCase{"UserSetLoad", 0x1D02, VALUE_INT, 1, 0, nullptr, RESULT_NOT_SUPPORTED},
        RefusalCase{"ExposureAuto", 0x121B, VALUE_INT, 1, 0, nullptr, RESULT_NOT_SUPPORTED},
        RefusalCase{"SdkReserved", 0x0203, VALUE_INT, 1, 0, nullptr, RESULT_NOT_SUPPORTED},
        RefusalCase{"UnknownName", 0x1000, VALUE_INT, 1, 0, nullptr, RESULT_NOT_SUPPORTED},
        RefusalCase{"AcquisitionRateReadOnly", 0x5001, VALUE_INT, 1, 0, nullptr, RESULT_NOT_SUPPORTED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DrnTest, RefusedTriggerModeKeepsTheTriggerOff)
{
    ASSERT_EQ(Open(), RESULT_OK);
    zkr::emu::Drn().FailCall(DrnCall::TriggerModeSet, -1, 1);
    EXPECT_EQ(SetText(0x120F, "On"), RESULT_REFUSED);
    zkr::emu::Drn().ClearCallLog();
    // The mode the plug-in remembers is probed indirectly: a new source reaches the library only
    // while the trigger counts as on, so silence here means the failed set was not recorded.
    EXPECT_EQ(Set(0x1211, 1), RESULT_OK);
    EXPECT_TRUE(Calls(DrnCall::TriggerModeSet).empty()) << "the refused set left the trigger on in the plug-in";
}

TEST_F(DrnTest, GetClearsTheOutputAndRefusesBadArguments)
{
    ASSERT_EQ(Open(), RESULT_OK);
    PARAM_ITEM item = Item(0x1302);
    // Starts at a nonzero value so that the clearing can be seen; the call itself still returns
    // RESULT_OK.
    float f = 7.0f;
    EXPECT_EQ(Device()->ParamGetValue(&item, &f, VALUE_FLOAT), RESULT_OK);
    EXPECT_EQ(f, 0.0f) << "Gain has no float answer";
    EXPECT_EQ(Device()->ParamGetValue(&item, nullptr, VALUE_INT), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(Device()->ParamSetValue(&item, nullptr, VALUE_INT), RESULT_INVALID_PARAMETER);
    PARAM_ITEM userSetLoad = Item(0x1D02); // a command: no value needed, but not served
    EXPECT_EQ(Device()->ParamSetValue(&userSetLoad, nullptr, VALUE_INT), RESULT_NOT_SUPPORTED);
    int32_t v = 3;
    EXPECT_EQ(Device()->ParamGetValue(&item, &v, 3), RESULT_INVALID_PARAMETER);
    // Auto exposure can be read as text although setting it is refused with NOT_SUPPORTED.
    EXPECT_EQ(GetText(0x121B), "Off");
    EXPECT_EQ(GetText(0x1301), "All");
    Get(0x1306, RESULT_NOT_SUPPORTED);
    Get(0x0203, RESULT_NOT_SUPPORTED);
    EXPECT_EQ(Get(0x1214), 0);
}

// --- metadata ---

struct MetaCase {
    int32_t id;
    // Shared by the class, access and description queries, which succeed or fail together for an
    // id.
    RESULT_CODE classResult;
    uint32_t cls;
    uint32_t valid;
    RESULT_CODE rangeResult;
    // Compared even when the range query is refused; the outputs must then be 0 and not keep their
    // old contents.
    int32_t min, max;
    const char* description;
    int32_t entries; // -1: not supported
};

TEST_F(DrnTest, MetadataTable)
{
    auto cameraSpec = CameraSpec();
    // Without the horizontal flip, 0x1120 loses its access flags but keeps its class, range and
    // description, while the vertical flip stays writable.
    cameraSpec.horizontalFlip = false;
    ASSERT_EQ(Open(cameraSpec), RESULT_OK);
    // A range of 0 to -1 is not a limit to enforce: 0x0201 reports it, yet the mapping test stores
    // -5 there.
    const MetaCase cases[] = {
        {0x1101, RESULT_OK, CLASS_INT, VALID_READWRITE, RESULT_OK, 0, 64, "Sensor Width", -1},
        {0x1107, RESULT_OK, CLASS_INT, VALID_READ, RESULT_OK, 0, 48, "Maximum Height Of The Camera", -1},
        {0x1119, RESULT_OK, CLASS_INT, VALID_READWRITE, RESULT_OK, 0, 3, "Binning horizontal", -1},
        {0x1120, RESULT_OK, CLASS_BOOL, VALID_NONE, RESULT_OK, 0, 1, "Flip horizontally", -1},
        {0x1121, RESULT_OK, CLASS_BOOL, VALID_READWRITE, RESULT_OK, 0, 1, "Flip vertically", -1},
        {0x1122, RESULT_OK, CLASS_ENUM, VALID_READ, RESULT_OK, 0, 0, "Pixel Format", 1},
        {0x120F, RESULT_OK, CLASS_ENUM, VALID_READWRITE, RESULT_OK, 0, 2, "Trigger mode", 2},
        {0x1210, RESULT_OK, CLASS_COMMAND, VALID_WRITE, RESULT_OK, 0, 0, "Trigger software", -1},
        {0x1212, RESULT_OK, CLASS_ENUM, VALID_READWRITE, RESULT_OK, 0, 0, "Trigger activation", 2},
        {0x121A, RESULT_OK, CLASS_INT, VALID_READWRITE, RESULT_OK, 1000, 2000000, "Exposure time(us)", -1},
        {0x1302, RESULT_OK, CLASS_INT, VALID_READWRITE, RESULT_OK, 0, 255, "Gain", -1},
        {0x1303, RESULT_OK, CLASS_ENUM, VALID_READWRITE, RESULT_NOT_SUPPORTED, 0, 0, "Gain auto", 1},
        {0x1306, RESULT_OK, CLASS_FLOAT, VALID_NONE, RESULT_OK, 0, 255, "Black level", -1},
        {0x1D01, RESULT_OK, CLASS_ENUM, VALID_READWRITE, RESULT_NOT_SUPPORTED, 0, 0, "User set Selector", 1},
        {0x3010, RESULT_OK, CLASS_INT, VALID_READWRITE, RESULT_OK, 1, 65535, "Exposure time(lines)", -1},
        {0x5002, RESULT_OK, CLASS_FLOAT, VALID_READ, RESULT_OK, 0, -1, "Grab Bandwidth Current", -1},
        {0x0200, RESULT_NOT_SUPPORTED, 0, 0, RESULT_OK, 0, 1, "N/A", -1},
        {0x0201, RESULT_NOT_SUPPORTED, 0, 0, RESULT_OK, 0, -1, "N/A", -1},
        {0x0001, RESULT_NOT_SUPPORTED, 0, 0, RESULT_NOT_SUPPORTED, 0, 0, "N/A", -1},
        {0x1104, RESULT_NOT_SUPPORTED, 0, 0, RESULT_NOT_SUPPORTED, 0, 0, "N/A", -1},
    };
    for (const MetaCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.id);
        PARAM_ITEM item = Item(c.id);
        // The value 99 matches no expected answer, so an output the plug-in failed to write is
        // noticed.
        uint32_t cls = 99, valid = 99, count = 99;
        int32_t lo = 99, hi = 99;
        char text[64] = {};
        EXPECT_EQ(Device()->ParamGetClass(&item, &cls), c.classResult);
        EXPECT_EQ(Device()->ParamGetValid(&item, &valid), c.classResult);
        if (c.classResult == RESULT_OK) {
            EXPECT_EQ(cls, c.cls);
            EXPECT_EQ(valid, c.valid);
        }
        EXPECT_EQ(Device()->ParamGetRange(&item, &lo, &hi), c.rangeResult);
        EXPECT_EQ(lo, c.min);
        EXPECT_EQ(hi, c.max);
        // An unknown id still gets the text "N/A" along with the error code, so the text is
        // compared in both cases.
        EXPECT_EQ(Device()->ParamGetDescription(&item, text), c.classResult);
        EXPECT_STREQ(text, c.description);
        EXPECT_EQ(Device()->ParamGetEntrys(&item, &count), c.entries < 0 ? RESULT_NOT_SUPPORTED : RESULT_OK);
        if (c.entries >= 0) {
            EXPECT_EQ(count, uint32_t(c.entries));
        }
        // Unlike the description, the unit query succeeds for ids without metadata too. It reuses
        // the buffer, so the description has to be checked first.
        EXPECT_EQ(Device()->ParamGetUnit(&item, text), RESULT_OK);
        EXPECT_STREQ(text, c.id == 0x121A ? "us" : "N/A");
    }
    PARAM_ITEM item = Item(0x1101);
    EXPECT_EQ(Device()->ParamGetDescription(&item, nullptr), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(Device()->ParamGetUnit(&item, nullptr), RESULT_INVALID_PARAMETER);
}

TEST_F(DrnTest, EnumerationBlocks)
{
    ASSERT_EQ(Open(), RESULT_OK);
    PARAM_ITEM item = Item(0x1211);
    // The caller supplies the name, and the plug-in is expected to copy it into szParamName3 of
    // the answer.
    std::strcpy(item.szParamName, "TriggerSource");
    PARAM_ENUM_INFO info{};
    EXPECT_EQ(Device()->ParamGetInfo(&item, &info), RESULT_NOT_SUPPORTED) << "the SDK reads the block";
    ASSERT_NE(info.pEnum, nullptr);
    EXPECT_EQ(info.lClassType, uint32_t(CLASS_ENUM));
    EXPECT_EQ(info.lParamID, 0x1211u);
    EXPECT_STREQ(info.szParamName3, "TriggerSource");
    // Bound once and read again after the later calls, which relies on the plug-in refilling the
    // same block each time. A caller that needs the entries for longer has to copy them before the
    // next ParamGetInfo.
    const PARAM_ENUM_BLOCK& block = *info.pEnum;
    EXPECT_STREQ(block.EnumName, "TriggerMode");
    ASSERT_EQ(block.Count, 2u);
    EXPECT_STREQ(block.Entries[0].EntryName, "Software");
    EXPECT_STREQ(block.Entries[1].EntryName, "ExternalTrigger");
    EXPECT_STREQ(block.Entries[1].Description, "External source for the trigger signal.");
    EXPECT_EQ(block.Entries[1].Value, 1u);
    EXPECT_EQ(block.Entries[1].Access, 3u);

    item = Item(0x1122);
    EXPECT_EQ(Device()->ParamGetInfo(&item, &info), RESULT_NOT_SUPPORTED);
    // The count drops from 2 to 1 in the same block, so entries beyond Count may be left over and
    // must not be read.
    EXPECT_EQ(block.Count, 1u);
    EXPECT_STREQ(block.Entries[0].EntryName, "BayerBG8");
    EXPECT_EQ(block.Entries[0].Value, uint32_t(PIX_BAYBG8));
    // The pixel format, which is read-only in the metadata table, has access 1, against 3 for the
    // trigger source above, which accepts writes.
    EXPECT_EQ(block.Entries[0].Access, 1u);

    item = Item(0x1212);
    EXPECT_EQ(Device()->ParamGetInfo(&item, &info), RESULT_NOT_SUPPORTED);
    EXPECT_EQ(block.Count, 0u);
    EXPECT_EQ(Device()->ParamGetInfo(&item, nullptr), RESULT_INVALID_PARAMETER);
}

// --- registers and what a DRN camera does not serve ---

TEST_F(DrnTest, RegistersByAddressSpace)
{
    ASSERT_EQ(Open(), RESULT_OK);
    uint32_t v = 0;
    // Excess high bits are dropped, not refused: address 0x12345 becomes 0x2345 and value 0xABCDEF
    // becomes 0xCDEF, so the read at the short address finds the value.
    EXPECT_EQ(Device()->RegValueSet(0, 0x12345, 0xABCDEF), RESULT_OK);
    EXPECT_EQ(Device()->RegValueGet(0, 0x2345, &v), RESULT_OK);
    EXPECT_EQ(v, 0xCDEFu) << "sensor: 16-bit address and value";
    EXPECT_EQ(Device()->RegValueSet(1, 0x1F7, 0x12345), RESULT_OK);
    // All bits are set beforehand, so the comparison also proves that the read clears the upper
    // half.
    v = 0xFFFFFFFF;
    EXPECT_EQ(Device()->RegValueGet(1, 0xF7, &v), RESULT_OK);
    EXPECT_EQ(v, 0x2345u) << "FPGA: 8-bit address, 16-bit value in the low half";
    // In address space 2 a value keeps 8 bits, so 0x1A5 is stored as 0xA5.
    EXPECT_EQ(Device()->RegValueSet(2, 100, 0x1A5), RESULT_OK);
    EXPECT_EQ(Device()->RegValueGet(2, 100, &v), RESULT_OK);
    EXPECT_EQ(v, 0xA5u);
    // The size itself is the first address past the end, and unlike the cases above it fails
    // instead of wrapping round.
    EXPECT_EQ(Device()->RegValueGet(2, zkr::emu::kDrnEepromSize, &v), RESULT_FAILED);
    EXPECT_EQ(Device()->RegValueSet(2, zkr::emu::kDrnEepromSize, 1), RESULT_FAILED);

    zkr::emu::Drn().FailCall(DrnCall::RdFpgaReg, -1, 1);
    v = 77;
    EXPECT_EQ(Device()->RegValueGet(1, 0xF7, &v), RESULT_FAILED);
    EXPECT_EQ(v, 77u) << "output untouched";

    // Emptied so that the check below proves an unknown address space is turned down without any
    // library call.
    zkr::emu::Drn().ClearCallLog();
    EXPECT_EQ(Device()->RegValueSet(3, 1, 1), RESULT_NOT_SUPPORTED);
    EXPECT_EQ(Device()->RegValueGet(3, 1, &v), RESULT_NOT_SUPPORTED);
    EXPECT_EQ(v, 77u);
    EXPECT_TRUE(zkr::emu::Drn().CallLog().empty());
    EXPECT_EQ(Device()->RegValueGet(0, 1, nullptr), RESULT_INVALID_PARAMETER);
}

TEST_F(DrnTest, PassThroughsAreNotSupported)
{
    ASSERT_EQ(Open(), RESULT_OK);
    uint8_t data[16] = {};
    uint32_t length = sizeof data;
    EXPECT_EQ(Device()->DataBufSend(0, data, sizeof data), RESULT_NOT_SUPPORTED);
    EXPECT_EQ(Device()->DataBufRecv(0, data, &length), RESULT_NOT_SUPPORTED);
    // The length went in as 16; the refused receive must set it to 0 so that a caller does not
    // take the buffer for received data.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(Device()->SaveConfigFile("/tmp/x.xml"), RESULT_NOT_SUPPORTED);
    EXPECT_EQ(Device()->LoadConfigFile("/tmp/x.xml"), RESULT_NOT_SUPPORTED);
}

} // namespace
