// Parameter metadata: the golden rows of class, access, range, description and entry count per
// sensor type, idle and acquiring; access rules that follow the state; units; enumeration blocks.
#include "param_fixture.h"

using namespace zkr;
using namespace zkr::usbcam;

namespace {

// Lets one uint32_t column of a row hold either an answer or a refusal, so it must stay different
// from every class, access value and entry count used in the tables.
constexpr uint32_t kNS = 0xFFFFFFFF; // the operation answers RESULT_NOT_SUPPORTED

// Each helper makes a fresh item for the id, calls one operation directly on the device and folds
// result code and output into a single value. A row can then be checked with one comparison per
// column, refusals included.
class Metadata : public test::ParamTest {
protected:
    uint32_t Class(uint32_t id)
    {
        PARAM_ITEM item = Item(id);
        // The preset shows whether the call wrote. A refusal must leave it alone, and a call that
        // answers RESULT_OK without writing returns 0xDEADBEEF, which matches no row.
        uint32_t v = 0xDEADBEEF;
        const RESULT_CODE r = device->ParamGetClass(&item, &v);
        if (r == RESULT_OK)
            return v;
        EXPECT_EQ(v, 0xDEADBEEF); // nothing written
        return kNS;
    }
    // Access is a small number: the rows give 1 to values that are only reported, such as the
    // current frame rate, 3 to settings that can be changed, and 0 to parameters the sensor does
    // not offer. The software trigger answers 2 while it can be fired.
    uint32_t Valid(uint32_t id)
    {
        PARAM_ITEM item = Item(id);
        uint32_t v = 0xDEADBEEF;
        const RESULT_CODE r = device->ParamGetValid(&item, &v);
        if (r == RESULT_OK)
            return v;
        EXPECT_EQ(v, 0xDEADBEEF); // nothing written
        return kNS;
    }
    // In the tables the enumeration rows are the ones with a count; every other class expects the
    // refusal, kNS.
    uint32_t Entries(uint32_t id)
    {
        PARAM_ITEM item = Item(id);
        uint32_t v = 0xDEADBEEF;
        const RESULT_CODE r = device->ParamGetEntrys(&item, &v);
        if (r == RESULT_OK)
            return v;
        EXPECT_EQ(v, 0xDEADBEEF); // nothing written
        return kNS;
    }
    // "min,max", or "N/S" with both bounds 0.
    std::string Range(uint32_t id)
    {
        PARAM_ITEM item = Item(id);
        // Unlike the helpers above, a refused range must write: both bounds have to come back as
        // 0. Starting from 7 makes an untouched bound visible, since the text "N/S with bounds
        // left" matches no row.
        int32_t min = 7, max = 7;
        const RESULT_CODE r = device->ParamGetRange(&item, &min, &max);
        if (r != RESULT_OK)
            return min == 0 && max == 0 ? "N/S" : "N/S with bounds left";
        // The bounds are signed and are not checked against each other, so the maximum of -1 for
        // 0x0201 gives the text "0,-1".
        return std::to_string(min) + "," + std::to_string(max);
    }
    std::string Description(uint32_t id)
    {
        PARAM_ITEM item = Item(id);
        char text[42];
        // With every byte set to '#', the terminator read below can only come from the call. A
        // refusal has to write text as well: the unknown id 0x7777 must leave "N/A", which becomes
        // "N/S:N/A".
        memset(text, '#', sizeof text);
        const RESULT_CODE r = device->ParamGetDescription(&item, text);
        return r == RESULT_OK ? text : std::string("N/S:") + text;
    }
    // Returns the pointer the call stored in the record, which leads to the block inside the
    // device and not to a copy. The next call on that device rewrites what an earlier pointer
    // shows, so check a block before asking for another.
    PARAM_ENUM_BLOCK* Info(uint32_t id, PARAM_ENUM_INFO& info)
    {
        PARAM_ITEM item = Item(id);
        // The name is made from the id, 0x120F giving "Name120F", so a test can tell that the
        // record carries the caller's name.
        snprintf(item.szParamName, sizeof item.szParamName, "Name%X", id);
        // RESULT_NOT_SUPPORTED is the expected answer even though the record and the block are
        // filled; callers cannot use the result code to tell whether there is data.
        EXPECT_EQ(device->ParamGetInfo(&item, &info), RESULT_NOT_SUPPORTED);
        return info.pEnum;
    }
};

// One parameter's expected answers. The numeric columns may hold kNS, and the two texts are
// exactly what Range() and Description() return, refusal forms included. Only the access has
// separate idle and acquiring values.
struct Row {
    uint32_t id;
    uint32_t cls, idle, acquiring;
    const char* range;
    const char* description;
    uint32_t entries;
};

// The rows that read the same on every sensor type.
const Row kCommonRows[] = {
    {0x0200, kNS, kNS, kNS, "0,1", "N/S:N/A", kNS},
    {0x0201, kNS, kNS, kNS, "0,-1", "N/S:N/A", kNS},
    {0x0203, kNS, kNS, kNS, "0,-1", "N/S:N/A", kNS},
    {0x0207, kNS, kNS, kNS, "0,-1", "N/S:N/A", kNS},
    {0x0001, kNS, kNS, kNS, "N/S", "N/S:N/A", kNS},
    {0x0300, kNS, kNS, kNS, "N/S", "N/S:N/A", kNS},
    {0x1103, CLASS_ENUM, 3, 1, "0,0", "Sensor shutter mode", 1},
    {0x111D, CLASS_INT, 0, 0, "0,0", "Decimation horizontal", kNS},
    {0x111F, CLASS_INT, 0, 0, "0,0", "Decimation vertical", kNS},
    {0x1121, CLASS_BOOL, 3, 3, "0,1", "Flip vertically", kNS},
    {0x1122, CLASS_ENUM, 1, 1, "0,0", "Pixel Format", 1},
    {0x112B, CLASS_ENUM, 0, 0, "0,0", "Test pattern", 1},
    {0x1208, CLASS_INT, 3, 3, "0,100000", "Acquisition framerate set", kNS},
    {0x120F, CLASS_ENUM, 3, 1, "0,1", "Trigger mode", 2},
    {0x1212, CLASS_ENUM, 3, 3, "0,0", "Trigger activation", 2},
    {0x1214, CLASS_INT, 3, 3, "0,2147483647", "Trigger delay", kNS},
    {0x1217, CLASS_ENUM, 3, 3, "0,0", "Exposure mode", 2},
    {0x121A, CLASS_INT, 3, 3, "155,16777215", "Exposure time(us)", kNS},
    {0x121B, CLASS_ENUM, 3, 3, "0,1", "Exposure auto", 2},
    {0x1301, CLASS_ENUM, 3, 3, "0,1", "Gain selector", 2},
    {0x1303, CLASS_ENUM, 3, 3, "N/S", "Gain auto", 1},
    {0x1305, CLASS_ENUM, 0, 0, "0,0", "Black level selector", 1},
    {0x1307, CLASS_ENUM, 0, 0, "0,0", "Black level auto", 1},
    {0x1501, CLASS_ENUM, 3, 3, "N/S", "Color transformation selector", 1},
    {0x1502, CLASS_BOOL, 3, 3, "N/S", "Color transformation enable", kNS},
    {0x1503, CLASS_ENUM, 3, 3, "N/S", "Color transformation value selector", 1},
    {0x1504, CLASS_FLOAT, 3, 3, "N/S", "Color transformation value", kNS},
    {0x1D01, CLASS_ENUM, 3, 1, "0,2", "User set Selector", 3},
    {0x1D02, CLASS_COMMAND, 3, 1, "0,1", "User set load", kNS},
    {0x1D03, CLASS_COMMAND, 1, 1, "0,1", "User set save", kNS},
    {0x1D04, CLASS_ENUM, 3, 1, "0,2", "User set default", 3},
    {0x3010, CLASS_INT, 3, 3, "8,65535", "Exposure time(lines)", kNS},
    {0x3103, CLASS_INT, 3, 3, "0,65535", "Trigger Debounce pulse width", kNS},
    {0x3104, CLASS_INT, 3, 3, "0,65535", "Trigger Pulse Width", kNS},
    {0x3106, CLASS_INT, 3, 3, "0,65535", "Interval between twice trigger", kNS},
    {0x3107, CLASS_BOOL, 3, 3, "0,1", "Trigger Polarity", kNS},
    {0x3110, CLASS_BOOL, 3, 3, "0,1", "STROBE Signal Output Enable", kNS},
    {0x3111, CLASS_INT, 3, 3, "0,65535", "STROBE Signal Pulse Width", kNS},
    {0x3112, CLASS_INT, 3, 3, "0,65535", "STROBE Signal Output Delay", kNS},
    {0x3113, CLASS_BOOL, 3, 3, "0,1", "STROBE Signal Polarity", kNS},
    {0x5001, CLASS_FLOAT, 1, 1, "N/S", "Grab FPS Current", kNS},
    {0x5002, CLASS_FLOAT, 1, 1, "N/S", "Grab Bandwidth Current", kNS},
    {0x5003, CLASS_INT, 1, 1, "N/S", "Grab Frame Count", kNS},
    {0x7777, kNS, kNS, kNS, "N/S", "N/S:N/A", kNS},
};

// The release is part of the key because the same product can answer differently: PX_K4100C
// refuses the horizontal flip (access 0) at 0x1104 and offers it (access 3) at 0x1105.
struct Camera {
    const char* product;
    uint16_t release;
    std::vector<Row> rows; // the rows that follow the sensor's state
};

// A list need not be complete: the second PX_K4100C entry checks just the row that changes with
// the release. The common rows are added to each list, so an id placed in both would have to
// satisfy both rows.
const Camera kCameras[] = {
    {"PX_K0310M",
     0x1105,
     {
         {0x1101, CLASS_INT, 3, 1, "0,1600", "Sensor Width", kNS},
         {0x1102, CLASS_INT, 3, 1, "0,1088", "Sensor Height", kNS},
         {0x1106, CLASS_INT, 1, 1, "0,1600", "Maximum Width Of The Camera", kNS},
         {0x1107, CLASS_INT, 1, 1, "0,1088", "Maximum Height Of The Camera", kNS},
         {0x1111, CLASS_INT, 3, 1, "0,1600", "Grab Width", kNS},
         {0x1112, CLASS_INT, 3, 1, "0,1088", "Grab Height", kNS},
         {0x1113, CLASS_INT, 3, 1, "0,1600", "Horizontal offset", kNS},
         {0x1114, CLASS_INT, 3, 1, "0,1088", "Vertical offset", kNS},
         {0x1118, CLASS_ENUM, 0, 0, "0,0", "Binning horizontal mode", 4},
         {0x1119, CLASS_ENUM, 3, 1, "0,1", "Binning horizontal", 2},
         {0x111A, CLASS_ENUM, 0, 0, "0,0", "Binning vertical mode", 4},
         {0x111B, CLASS_ENUM, 3, 1, "0,1", "Binning vertical", 2},
         {0x1120, CLASS_BOOL, 3, 3, "0,1", "Flip horizontally", kNS},
         {0x1210, CLASS_COMMAND, 0, 0, "0,0", "Trigger software", kNS},
         {0x1211, CLASS_ENUM, 3, 1, "0,5", "Trigger source", 5},
         {0x1302, CLASS_INT, 3, 3, "0,480", "Gain", kNS},
         {0x1306, CLASS_INT, 3, 3, "0,4095", "Black level", kNS},
         {0x3020, CLASS_INT, 3, 3, "0,480", "Sensor Analog Gain", kNS},
         {0x302A, CLASS_INT, 0, 0, "0,0", "Sensor Digital Gain", kNS},
     }},
    {"PX_K4100C",
     0x1104,
     {
         {0x1101, CLASS_INT, 3, 1, "0,5472", "Sensor Width", kNS},
         {0x1118, CLASS_ENUM, 3, 3, "0,3", "Binning horizontal mode", 4},
         {0x1119, CLASS_ENUM, 3, 1, "0,2", "Binning horizontal", 3},
         {0x1120, CLASS_BOOL, 0, 0, "0,0", "Flip horizontally", kNS},
         {0x1211, CLASS_ENUM, 3, 1, "0,1", "Trigger source", 2},
         {0x1302, CLASS_INT, 3, 3, "0,1957", "Gain", kNS},
         {0x1306, CLASS_INT, 3, 3, "0,255", "Black level", kNS},
         {0x302A, CLASS_INT, 3, 3, "0,3", "Sensor Digital Gain", kNS},
     }},
    {"PX_K4100C",
     0x1105,
     {
         {0x1120, CLASS_BOOL, 3, 3, "0,1", "Flip horizontally", kNS},
     }},
    {"PX_K4100M",
     0x1105,
     {
         {0x1112, CLASS_INT, 3, 1, "0,3648", "Grab Height", kNS},
         {0x111B, CLASS_ENUM, 3, 1, "0,2", "Binning vertical", 3},
         {0x1211, CLASS_ENUM, 3, 1, "0,1", "Trigger source", 2},
     }},
    {"PX_K0860M",
     0x1105,
     {
         {0x1106, CLASS_INT, 1, 1, "0,2592", "Maximum Width Of The Camera", kNS},
         {0x1114, CLASS_INT, 3, 1, "0,2056", "Vertical offset", kNS},
         {0x1118, CLASS_ENUM, 0, 0, "0,0", "Binning horizontal mode", 4},
         {0x1119, CLASS_ENUM, 3, 1, "0,1", "Binning horizontal", 2},
         {0x1302, CLASS_INT, 3, 3, "0,179", "Gain", kNS},
         {0x302A, CLASS_INT, 3, 3, "0,63", "Sensor Digital Gain", kNS},
     }},
};

// Opens each camera and reads its whole table twice, first idle and then acquiring. The checks do
// not stop at the first mismatch, so one run shows every row that differs.
TEST_F(Metadata, GoldenRowsPerSensorIdleAndAcquiring)
{
    for (const Camera& camera : kCameras) {
        emu::UsbCameraConfig config;
        config.release = camera.release;
        Open(camera.product, config);
        std::vector<Row> rows(std::begin(kCommonRows), std::end(kCommonRows));
        rows.insert(rows.end(), camera.rows.begin(), camera.rows.end());
        // The order matters after the loop: the device is left acquiring, which is why the width's
        // access is expected to be 1 there and not its idle 3.
        for (const bool acquiring : {false, true}) {
            device->SetAcquiring(acquiring);
            for (const Row& r : rows) {
                // The same five checks run for every row, so the trace is what names the camera,
                // release, id and state of a failure. std::hex stays in force, so the id is
                // printed in hexadecimal too.
                SCOPED_TRACE(testing::Message() << camera.product << " " << std::hex << camera.release << " 0x"
                                                << r.id << (acquiring ? " acquiring" : " idle"));
                EXPECT_EQ(Class(r.id), r.cls);
                // Only this column depends on the state. The others are compared with the same
                // value in both rounds, so acquiring must not change class, range, description or
                // count.
                EXPECT_EQ(Valid(r.id), acquiring ? r.acquiring : r.idle);
                EXPECT_EQ(Range(r.id), r.range);
                EXPECT_EQ(Description(r.id), r.description);
                EXPECT_EQ(Entries(r.id), r.entries);
            }
        }
        // Never a word to the camera, and the same answers while it is lost.
        EXPECT_TRUE(model->Requests().empty());
        // The flag is set directly, without an unplug, so this checks only that the metadata calls
        // do not turn into refusals because of it.
        device->m_bLost = 1;
        EXPECT_EQ(Valid(kParamWidth), 1u);
        EXPECT_EQ(Description(kParamWidth), "Grab Width");
    }
}

TEST_F(Metadata, AccessFollowsTheSelectorsAndTheTrigger)
{
    Open("PX_K0860M");
    EXPECT_EQ(Valid(kParamUserSetSave), 1u); // selector 0: the defaults cannot be overwritten
    ASSERT_EQ(Set(kParamUserSetSelector, 1), RESULT_OK);
    EXPECT_EQ(Valid(kParamUserSetSave), 3u);
    // Acquiring outranks the selector: set 1 is still selected, yet the access drops from 3 to 1.
    device->SetAcquiring(true);
    EXPECT_EQ(Valid(kParamUserSetSave), 1u);
    // Back to idle because the steps below set the trigger source and mode, whose access is 1
    // while acquiring.
    device->SetAcquiring(false);

    EXPECT_EQ(Valid(kParamTriggerSoftware), 0u);
    // Two conditions must hold together on this sensor: source 0 and mode "On" give 2, and moving
    // the source to 1 with the mode still on gives 0 again.
    ASSERT_EQ(Set(kParamTriggerSource, 0), RESULT_OK);
    ASSERT_EQ(SetText(kParamTriggerMode, "On"), RESULT_OK);
    EXPECT_EQ(Valid(kParamTriggerSoftware), 2u);
    ASSERT_EQ(Set(kParamTriggerSource, 1), RESULT_OK);
    EXPECT_EQ(Valid(kParamTriggerSoftware), 0u);

    // 0xC001: any trigger mode above 0.
    Open("PX_K0310M");
    EXPECT_EQ(Valid(kParamTriggerSoftware), 0u);
    // Here setting the source is enough; the trigger mode is not touched.
    ASSERT_EQ(Set(kParamTriggerSource, 3), RESULT_OK);
    EXPECT_EQ(Valid(kParamTriggerSoftware), 2u);

    // The gain's range follows the selector.
    Open("PX_K0860M");
    // With the selector untouched the table expects "0,179" for this camera. Selector 1 switches
    // to "0,63", the same range as the digital gain row 0x302A.
    ASSERT_EQ(Set(kParamGainSelector, 1), RESULT_OK);
    EXPECT_EQ(Range(kParamGain), "0,63");
}

TEST_F(Metadata, UnitIsMicrosecondsForTheExposureOnly)
{
    Open("PX_K0310M");
    // Even the unknown id 0x7777 is answered with RESULT_OK and "N/A", where class and description
    // refuse it. The u suffix is needed because all elements of the braced list must have one
    // type.
    for (uint32_t id : {kParamExposureTime, kParamWidth, kParamSensorExposureTimeRaw, kSdkAcquisition, 0x7777u}) {
        PARAM_ITEM item = Item(id);
        // The "?" equals neither expected text, so a call that writes nothing fails the
        // comparison.
        char text[42] = "?";
        EXPECT_EQ(device->ParamGetUnit(&item, text), RESULT_OK);
        EXPECT_STREQ(text, id == kParamExposureTime ? "us" : "N/A");
    }
    PARAM_ITEM item = Item(kParamExposureTime);
    EXPECT_EQ(device->ParamGetUnit(&item, nullptr), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(device->ParamGetDescription(&item, nullptr), RESULT_INVALID_PARAMETER);
    int32_t min = 0;
    // One missing bound is enough for the refusal, even when the other pointer is valid.
    EXPECT_EQ(device->ParamGetRange(&item, &min, nullptr), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(device->ParamGetInfo(&item, nullptr), RESULT_INVALID_PARAMETER);
}

// The steps share the device's one block and depend on their order: the stale entry checked after
// the width is the one left by the trigger mode.
TEST_F(Metadata, InfoFillsTheRecordAndBuildsTheBlock)
{
    Open("PX_K0310M");
    PARAM_ENUM_INFO info{};
    PARAM_ENUM_BLOCK* block = Info(kParamTriggerMode, info);
    ASSERT_EQ(block, &device->m_EnumBlock);
    EXPECT_EQ(info.lParamID, kParamTriggerMode);
    EXPECT_EQ(info.lClassType, uint32_t(CLASS_ENUM));
    EXPECT_STREQ(info.szParamName, "Name120F");
    EXPECT_STREQ(info.szParamName2, "Name120F");
    EXPECT_STREQ(info.szParamName3, "Name120F");
    // Asserted, not just expected, because the checks below read the second entry.
    ASSERT_EQ(block->Count, 2u);
    EXPECT_STREQ(block->EnumName, "TriggerMode");
    EXPECT_STREQ(block->Entries[1].EntryName, "On");
    EXPECT_STREQ(block->Entries[1].Description, "Enable the selected trigger.");
    EXPECT_EQ(block->Entries[1].Index, 1u);
    EXPECT_EQ(block->Entries[1].Value, 1u);
    EXPECT_EQ(block->Entries[1].Access, 3u);
    EXPECT_EQ(block->Entries[1].Available, 1u);

    // No block: the record is filled, Count is 0 and the old entries stay.
    block = Info(kParamWidth, info);
    EXPECT_EQ(info.lParamID, kParamWidth);
    EXPECT_EQ(block->Count, 0u);
    // Count alone tells how many entries are valid; text beyond it may belong to an earlier
    // parameter.
    EXPECT_STREQ(block->Entries[1].EntryName, "On");

    // A name that fills its field is cut to 255 characters and terminated.
    PARAM_ITEM item = Item(kParamGainSelector);
    // No terminator is left in the source, so the copy has to be bounded by the field size. The
    // call is made directly because Info() would overwrite the name.
    memset(item.szParamName, 'x', sizeof item.szParamName);
    EXPECT_EQ(device->ParamGetInfo(&item, &info), RESULT_NOT_SUPPORTED);
    EXPECT_EQ(strlen(info.szParamName3), 255u);

    ASSERT_EQ(Set(kParamGainSelector, 1), RESULT_OK);
    // CurrentValue must follow the setting just written, so the block cannot be a constant table.
    block = Info(kParamGainSelector, info);
    EXPECT_EQ(block->CurrentValue, 1u);
    EXPECT_STREQ(block->Entries[1].EntryName, "Digital");

    ASSERT_EQ(Set(kParamTriggerSource, 3), RESULT_OK);
    block = Info(kParamTriggerSource, info);
    ASSERT_EQ(block->Count, 5u);
    EXPECT_EQ(block->CurrentValue, 3u);
    EXPECT_STREQ(block->Entries[2].EntryName, "ExternalTrigger");
    EXPECT_EQ(block->Entries[4].Value, 4u);
    EXPECT_STREQ(block->Entries[4].Description, "Continuous mode triggers the image overlay flag.");

    // EnumName names the list of choices and need not match the parameter: horizontal binning
    // gives "BinningMode" and the test pattern "TestImageSelector".
    block = Info(kParamBinningHorizontal, info);
    ASSERT_EQ(block->Count, 2u);
    EXPECT_STREQ(block->EnumName, "BinningMode");
    EXPECT_STREQ(block->Entries[1].EntryName, "2x2Binning");
    block = Info(kParamTestPattern, info);
    EXPECT_STREQ(block->EnumName, "TestImageSelector");
    block = Info(kParamExposureAuto, info);
    // The block's count and ParamGetEntrys are separate answers, 1 and 2 for this parameter.
    // Deriving one from the other would break one of the two checks.
    EXPECT_EQ(block->Count, 1u);
    EXPECT_STREQ(block->EnumName, "AutoExposure");
    EXPECT_EQ(Entries(kParamExposureAuto), 2u); // as the table reports it

    Open("PX_K4100C");
    block = Info(kParamBinningVertical, info);
    // This sensor adds 4x4 as a third step, where PX_K0310M stops at 2x2 with two entries.
    ASSERT_EQ(block->Count, 3u);
    EXPECT_STREQ(block->Entries[2].EntryName, "4x4Binning");
    block = Info(kParamTriggerSource, info);
    ASSERT_EQ(block->Count, 2u);
    EXPECT_EQ(block->CurrentValue, 0u); // the software source
    EXPECT_STREQ(block->Entries[1].Description, "External source for the trigger signal.");
    // The default set has its own value but shows the selector's list: 2 is stored, and entry 2 is
    // "UserSet2".
    ASSERT_EQ(Set(kParamUserSetDefault, 2), RESULT_OK);
    block = Info(kParamUserSetDefault, info);
    EXPECT_EQ(block->CurrentValue, 2u);
    EXPECT_STREQ(block->EnumName, "UserSetSelector");
    EXPECT_STREQ(block->Entries[2].EntryName, "UserSet2");

    Open("PX_K4100M");
    block = Info(kParamPixelFormat, info);
    ASSERT_EQ(block->Count, 1u);
    // For the pixel format the block is named after the format itself.
    EXPECT_STREQ(block->EnumName, "Mono16");
    EXPECT_STREQ(block->Entries[0].EntryName, "Mono16");
    // The value is the pixel format code and not the entry's position, so it cannot be used as an
    // index.
    EXPECT_EQ(block->Entries[0].Value, uint32_t(PIX_MONO16));
    EXPECT_EQ(block->Entries[0].Access, 1u);
}

} // namespace
