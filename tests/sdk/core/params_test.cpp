// The parameter exports: the SDK identifiers' own answers, what goes straight to the device, the
// generic path's name completion and access checks, the enumeration limit, and refused input.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "ParamFixture.h"
#include "ZKR_TinyXML.h"

namespace {

// Drives the KX_Param exports against a fake device and checks both the answer and what reached
// the device. fake::Get() is shared state: results[n] sets what device slot n returns (3 set, 4
// get, 5 range, 6 class, 7 access), while paramClass, paramValid and paramValue are keyed by
// identifier. DeviceSaw() lists the recorded calls, optionally for one slot. Forget() empties that
// list, so it has to run before a step whose calls are counted. ById and ByName build the caller's
// record, which the generic path fills in, so a reused record can carry results from an earlier
// call.
struct SdkRow {
    int32_t id;
    const char* description;
    uint32_t cls;
    uint32_t valid;
    RESULT_CODE range; // KX_ParamGetRange's result
    int32_t min, max;
};

// Every SDK identifier the SDK answers itself; 0x0200 to 0x0207 have their range from the device.
const SdkRow kSdkRows[] = {
    {0x0001, "Log File Enable", CLASS_BOOL, VALID_READWRITE, RESULT_OK, 0, 1},
    {0x0002, "Trace Output Enable", CLASS_BOOL, VALID_READWRITE, RESULT_OK, 0, 1},
    {0x0003, "Config File Enable", CLASS_BOOL, VALID_READWRITE, RESULT_OK, 0, 1},
    {0x0004, "Device Type", CLASS_INT, VALID_READ, RESULT_OK, 0, 6},
    {0x0005, "Device Global Index", CLASS_INT, VALID_READ, RESULT_OK, 0, 255},
    {0x0010, "Show Device Control Window", CLASS_COMMAND, VALID_WRITE, RESULT_NOT_SUPPORTED, 0, 0},
    {0x0011, "Show Device Serial Window", CLASS_COMMAND, VALID_WRITE, RESULT_NOT_SUPPORTED, 0, 0},
    {0x0100, "Bayer Filter Enable", CLASS_BOOL, VALID_READWRITE, RESULT_NOT_SUPPORTED, 0, 0},
    {0x0101, "Bayer Filter3x3 Enable", CLASS_BOOL, VALID_READWRITE, RESULT_NOT_SUPPORTED, 0, 0},
    {0x0102, "Bayer Filter's Gain(green)", CLASS_INT, VALID_READWRITE, RESULT_OK, 10, 1000},
    {0x0103, "Bayer Filter's Gain(red)", CLASS_INT, VALID_READWRITE, RESULT_OK, 10, 1000},
    {0x0104, "Bayer Filter's Gain(blue)", CLASS_INT, VALID_READWRITE, RESULT_OK, 10, 1000},
    {0x0105, "Bayer Filter's Offset(green)", CLASS_INT, VALID_READWRITE, RESULT_OK, -255, 255},
    {0x0106, "Bayer Filter's Offset(red)", CLASS_INT, VALID_READWRITE, RESULT_OK, -255, 255},
    {0x0107, "Bayer Filter's Offset(blue)", CLASS_INT, VALID_READWRITE, RESULT_OK, -255, 255},
    {0x0108, "Bayer Calculate White-balance", CLASS_COMMAND, VALID_WRITE, RESULT_NOT_SUPPORTED, 0, 0},
    {0x0109, "Bayer Filter's Gain Reset", CLASS_COMMAND, VALID_WRITE, RESULT_NOT_SUPPORTED, 0, 0},
    {0x0200, "Internal Display Enable", CLASS_BOOL, VALID_READWRITE, 0x1234, -7, 77},
    {0x0201, "Internal Display Window Handle", CLASS_INT, VALID_READWRITE, 0x1234, -7, 77},
    {0x0202, "Internal Display Vertical Synchronization", CLASS_BOOL, VALID_READWRITE, 0x1234, -7, 77},
    {0x0203, "Internal Display Frame Rate", CLASS_FLOAT, VALID_READ, 0x1234, -7, 77},
    {0x0204, "Internal Display Window's Width", CLASS_INT, VALID_READWRITE, 0x1234, -7, 77},
    {0x0205, "Internal Display Window's Height", CLASS_INT, VALID_READWRITE, 0x1234, -7, 77},
    {0x0206, "Internal Display Window's Position X", CLASS_INT, VALID_READWRITE, 0x1234, -7, 77},
    {0x0207, "Internal Display Window's Position Y", CLASS_INT, VALID_READWRITE, 0x1234, -7, 77},
};

// Walks the table with one fresh record per row. Class, access, description and unit are asked
// first and must leave the device untouched, even for the display identifiers; the range comes
// last because it is the one query that may reach the device.
TEST_F(ParamTest, SdkIdentifiersAreAnsweredByTheSdkWithoutAskingTheDevice)
{
    fake::Control& c = fake::Get();
    c.rangeMin = -7;
    c.rangeMax = 77;
    // A result code and limits that the rows from 0x0200 on expect unchanged, which shows that the
    // device's answer is passed through and not translated.
    c.results[5] = 0x1234;
    for (const SdkRow& row : kSdkRows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.id);
        Forget();
        PARAM_ITEM item = ById(row.id);
        uint32_t cls = 99, valid = 99;
        char text[256] = "x";
        ASSERT_EQ(KX_ParamGetClass(h, &item, &cls), RESULT_OK);
        EXPECT_EQ(cls, row.cls);
        ASSERT_EQ(KX_ParamGetValid(h, &item, &valid), RESULT_OK);
        EXPECT_EQ(valid, row.valid);
        ASSERT_EQ(KX_ParamGetDescription(h, &item, text), RESULT_OK);
        EXPECT_STREQ(text, row.description);
        EXPECT_EQ(KX_ParamGetUnit(h, &item, text), RESULT_NOT_SUPPORTED);
        // Has to stand before the range call: for 0x0200 and above that call adds an entry, and an
        // earlier query that leaked to the device could no longer be told apart.
        EXPECT_TRUE(DeviceSaw().empty());

        int32_t min = 1234, max = 1234;
        EXPECT_EQ(KX_ParamGetRange(h, &item, &min, &max), row.range);
        // Rows without a range carry 0, 0 as filler, so their limits are not compared.
        if (row.range != RESULT_NOT_SUPPORTED) {
            EXPECT_EQ(min, row.min);
            EXPECT_EQ(max, row.max);
        }
        // Only the internal display values reach the device, with their identifier as given.
        const auto seen = DeviceSaw();
        // 0x0109 must leave no call, 0x0200 exactly one. A second call would mean that class or
        // access was queried first, as the generic path does for a range.
        ASSERT_EQ(seen.size(), row.id >= 0x0200 ? 1u : 0u);
        if (!seen.empty()) {
            EXPECT_EQ(seen[0].slot, 5);
            EXPECT_EQ(seen[0].item.lParamID, row.id);
            // The name stays empty because these identifiers bypass the completion that the
            // generic path does.
            EXPECT_STREQ(seen[0].item.szParamName, "");
        }
    }
}

// Reads the start values through the handle, then opens a second camera of another family to show
// that type and index belong to the handle and not to the SDK as a whole.
TEST_F(ParamTest, AFreshDeviceReportsNeutralGainsAndItsOwnFacts)
{
    // Gain 100 with offset 0 is the neutral setting: the lookup tables checked below then map each
    // level to itself, for example 200 + 200 + 200 = 600 = 3 * 200.
    EXPECT_EQ(Get(0x0102), 100);
    EXPECT_EQ(Get(0x0103), 100);
    EXPECT_EQ(Get(0x0104), 100);
    EXPECT_EQ(Get(0x0105), 0);
    EXPECT_EQ(Get(0x0100), 0);
    EXPECT_EQ(Get(0x0101), 0);
    EXPECT_EQ(Get(0x0004), int32_t(FAMILY_DRN));
    EXPECT_EQ(Get(0x0005), 0);
    for (int32_t i = 0; i < 256; ++i)
        ASSERT_EQ(state->LutR[i] + state->LutG[i] + state->LutB[i], 3 * i);
    // The commands have no value to read: they take the generic path, which has no name for them.
    int32_t value = 0;
    EXPECT_EQ(GetInt(0x0108, value), RESULT_NOT_SUPPORTED);
    EXPECT_EQ(GetInt(0x0109, value), RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(DeviceSaw().empty());

    // The injected camera's index is kept so that 0x0005 can be compared with it; the first device
    // has index 0.
    const uint32_t g = InjectUsb("ZA000999");
    DEVICE_HANDLE usb = nullptr;
    ASSERT_EQ(OpenBySerial("ZA000999", usb), RESULT_OK);
    others.push_back(usb);
    EXPECT_EQ(Get(0x0004, usb), int32_t(FAMILY_USB));
    EXPECT_EQ(Get(0x0005, usb), int32_t(g));
}

// Set and get are tried separately for each identifier, because some go straight to the device in
// one direction and take the generic path in the other.
TEST_F(ParamTest, DeviceIdentifiersGoStraightToTheDeviceWithTheirResult)
{
    fake::Control& c = fake::Get();
    // Two different codes, so that a set answered from the get's slot, or the reverse, would be
    // noticed.
    c.results[3] = 0x4321;
    c.results[4] = 0x5432;
    struct Row {
        int32_t id;
        bool set, get; // reaches the device by that export
    };
    // The access flags are not enforced here: 0x0203 is reported as VALID_READ, yet its set is
    // still forwarded. 0x0300 is forwarded for get alone; its set falls to the generic path and
    // ends as RESULT_NOT_SUPPORTED.
    const Row rows[] = {{0x0010, true, false}, {0x0011, true, false}, {0x0200, true, true}, {0x0203, true, true},
                        {0x0207, true, true},  {0x0300, false, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.id);
        Forget();
        PARAM_ITEM item = ById(row.id);
        item.lMode = 1; // recognised by identifier whatever the mode says
        int32_t value = 3;
        EXPECT_EQ(KX_ParamSetValue(h, &item, &value, VALUE_INT), row.set ? 0x4321u : RESULT_NOT_SUPPORTED);
        item = ById(row.id); // a generic set completes the record: by (empty) name, identifier 0
        item.lMode = 1;
        EXPECT_EQ(KX_ParamGetValue(h, &item, &value, VALUE_INT), row.get ? 0x5432u : RESULT_NOT_SUPPORTED);
        const auto seen = DeviceSaw();
        // 0x0200 gives 1 + 1 = 2 calls, 0x0010 gives 1 + 0 = 1. Any additional query by the SDK
        // would break the count.
        ASSERT_EQ(seen.size(), size_t(row.set) + size_t(row.get));
        for (const fake::ParamCall& call : seen)
            EXPECT_EQ(call.item.lParamID, row.id); // no access check asked first
    }
    // The device facts cannot be set; neither reaches the device.
    Forget();
    EXPECT_EQ(SetInt(0x0004, 3), RESULT_NOT_SUPPORTED);
    EXPECT_EQ(SetInt(0x0005, 3), RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(DeviceSaw().empty());
    EXPECT_EQ(Get(0x0004), int32_t(FAMILY_DRN));
}

// Each row writes one value in one form and then checks four places: the result, the value read
// back, the text in the settings document and whether the device was told.
TEST_F(ParamTest, SwitchesAreStoredInTheSettingsDocumentAndPassedOn)
{
    fake::Get().results[3] = RESULT_ERROR; // the device's answer does not matter
    CZKR_TinyXML settings("ZKRSDK");
    struct Row {
        uint32_t type;
        // A function returning an untyped pointer lets one table hold integers, floats, texts and
        // null.
        std::function<const void*()> value;
        RESULT_CODE result;
        int32_t stored; // -1: unchanged
    };
    // Static, so that the lambdas can name them without a capture and the pointers they return
    // stay valid.
    static const int32_t one = 1, two = 2;
    static const float oneF = 1.0f, nearOneF = 0.6f, smallF = 0.4f, nanF = NAN, infF = INFINITY;
    // Numbers are rounded to the nearest integer (0.6 to 1, 0.4 to 0, "1.5" to 2) and not reduced
    // to 0 or 1, so 2 is stored as 2. A null integer pointer counts as 0. Text may have blanks
    // around it but must be a decimal number; NaN, infinity and an unknown type are refused.
    const Row rows[] = {
        {VALUE_INT, [] { return &one; }, RESULT_OK, 1},
        {VALUE_INT, [] { return &two; }, RESULT_OK, 2},
        {VALUE_INT, [] { return nullptr; }, RESULT_OK, 0},
        {VALUE_FLOAT, [] { return &oneF; }, RESULT_OK, 1},
        {VALUE_FLOAT, [] { return &nearOneF; }, RESULT_OK, 1},
        {VALUE_FLOAT, [] { return &smallF; }, RESULT_OK, 0},
        {VALUE_STRING, [] { return "1"; }, RESULT_OK, 1},
        {VALUE_STRING, [] { return " 2 "; }, RESULT_OK, 2},
        {VALUE_STRING, [] { return "01"; }, RESULT_OK, 1},   // decimal, as the plug-ins read it
        {VALUE_STRING, [] { return "1.5"; }, RESULT_OK, 2},
        {VALUE_STRING, [] { return "0x2"; }, RESULT_INVALID_PARAMETER, -1},
        {VALUE_FLOAT, [] { return &nanF; }, RESULT_INVALID_PARAMETER, -1},
        {VALUE_FLOAT, [] { return &infF; }, RESULT_INVALID_PARAMETER, -1},
        {VALUE_STRING, [] { return "on"; }, RESULT_INVALID_PARAMETER, -1},
        {7, [] { return &one; }, RESULT_INVALID_PARAMETER, -1},
    };
    for (int32_t id : {0x0001, 0x0002}) {
        const char* key = id == 1 ? "LogEnable" : "TraceEnable";
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << id << " type " << row.type << " row " << (&row - rows));
            // 5 is a value that no row stores, so a refused row shows that the old value survived.
            // Forget() follows because this set is itself passed on to the device and would be
            // counted.
            ASSERT_EQ(SetInt(id, 5), RESULT_OK);
            Forget();
            PARAM_ITEM item = ById(id);
            EXPECT_EQ(KX_ParamSetValue(h, &item, row.value(), row.type), row.result);
            const int32_t expected = row.stored < 0 ? 5 : row.stored;
            EXPECT_EQ(Get(id), expected);
            std::string text;
            ASSERT_TRUE(settings.GetNodeText(key, text));
            // The document holds the converted number, not the caller's text: " 2 " is stored as
            // "2" and "01" as "1".
            EXPECT_EQ(text, std::to_string(expected));
            // Passed on (with the caller's value and type) only when it was stored.
            EXPECT_EQ(DeviceSaw(3).size(), row.result == RESULT_OK ? 1u : 0u);
        }
        // Leaves the switch off before the other one is tried.
        ASSERT_EQ(SetInt(id, 0), RESULT_OK);
    }
    // Read back in the form asked for.
    ASSERT_EQ(SetInt(0x0002, 1), RESULT_OK);
    PARAM_ITEM item = ById(0x0002);
    float f = 0;
    char text[32] = "garbage";
    ASSERT_EQ(KX_ParamGetValue(h, &item, &f, VALUE_FLOAT), RESULT_OK);
    EXPECT_EQ(f, 1.0f);
    ASSERT_EQ(KX_ParamGetValue(h, &item, text, VALUE_STRING), RESULT_OK);
    EXPECT_STREQ(text, "1");
    // Type 3 is not a known value form, so the read is refused even though the identifier is
    // valid.
    EXPECT_EQ(KX_ParamGetValue(h, &item, text, 3), RESULT_INVALID_PARAMETER);
    ASSERT_EQ(SetInt(0x0002, 0), RESULT_OK);
}

// Follows a feature through the generic path: complete the record from the table, ask the device
// for access, then hand over the call. Later parts cover lookup by name, the descriptive queries,
// an unknown identifier and a failing access query.
TEST_F(ParamTest, GenericParametersAreCompletedCheckedAndHandedOverAsACopy)
{
    fake::Control& c = fake::Get();
    c.paramValue[0x121A] = 2500;
    struct Row {
        uint32_t valid;
        RESULT_CODE set, get;
    };
    // Set and get each need their own permission. An access value outside the known ones, here 7,
    // grants neither.
    const Row rows[] = {{VALID_NONE, RESULT_REFUSED, RESULT_REFUSED},
                        {VALID_READ, RESULT_REFUSED, RESULT_OK},
                        {VALID_WRITE, RESULT_OK, RESULT_REFUSED},
                        {VALID_READWRITE, RESULT_OK, RESULT_OK},
                        {7, RESULT_REFUSED, RESULT_REFUSED}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.valid);
        c.paramValid[0x121A] = row.valid;
        Forget();
        PARAM_ITEM item = ById(0x121A);
        int32_t value = 1800;
        EXPECT_EQ(KX_ParamSetValue(h, &item, &value, VALUE_INT), row.set);
        // Holds for the refused rows as well, so completion comes before the access check and the
        // caller's record changes even when the call fails.
        EXPECT_STREQ(item.szParamName, "ExposureTime"); // completed in the caller's record
        const auto sets = DeviceSaw(3);
        ASSERT_EQ(sets.size(), row.set == RESULT_OK ? 1u : 0u);
        if (!sets.empty()) {
            EXPECT_STREQ(sets[0].item.szParamName, "ExposureTime");
            EXPECT_EQ(sets[0].value, 1800);
        }
        // The same record is used again, now with its name already filled in.
        value = 0;
        EXPECT_EQ(KX_ParamGetValue(h, &item, &value, VALUE_INT), row.get);
        EXPECT_EQ(DeviceSaw(4).size(), row.get == RESULT_OK ? 1u : 0u);
        c.paramValue[0x121A] = 2500;
    }
    // By name: the caller's record gets the identifier; a name the table lacks reaches the
    // device as 0x1000.
    c.paramValid[0x1302] = VALID_READWRITE;
    // Access is looked up under the completed identifier, so the unlisted name needs its
    // permission under 0x1000.
    c.paramValid[0x1000] = VALID_READWRITE;
    Forget();
    PARAM_ITEM gain = ByName("Gain");
    int32_t value = 4;
    EXPECT_EQ(KX_ParamSetValue(h, &gain, &value, VALUE_INT), RESULT_OK);
    EXPECT_EQ(gain.lParamID, 0x1302);
    // The lookup is case-sensitive: "Gain" is found as 0x1302, while "gain" counts as unknown and
    // becomes 0x1000.
    PARAM_ITEM unknown = ByName("gain");
    EXPECT_EQ(KX_ParamSetValue(h, &unknown, &value, VALUE_INT), RESULT_OK);
    EXPECT_EQ(unknown.lParamID, 0x1000);
    const auto sets = DeviceSaw(3);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].item.lParamID, 0x1302);
    EXPECT_EQ(sets[1].item.lParamID, 0x1000);

    // Texts and class come from the device for a feature, by its completed record.
    Forget();
    char text[256] = "";
    uint32_t cls = 0;
    c.paramClass[0x1302] = CLASS_FLOAT;
    // A fresh record is needed, since the earlier one already holds its identifier and would not
    // show that these queries complete it.
    PARAM_ITEM gainAgain = ByName("Gain");
    EXPECT_EQ(KX_ParamGetUnit(h, &gainAgain, text), RESULT_OK);
    EXPECT_EQ(KX_ParamGetDescription(h, &gainAgain, text), RESULT_OK);
    EXPECT_EQ(KX_ParamGetClass(h, &gainAgain, &cls), RESULT_OK);
    EXPECT_EQ(cls, uint32_t(CLASS_FLOAT));
    const auto asked = DeviceSaw();
    // One device call for each of the three queries; no access check is made for them.
    ASSERT_EQ(asked.size(), 3u);
    for (const fake::ParamCall& call : asked)
        EXPECT_EQ(call.item.lParamID, 0x1302);

    // An identifier the table does not hold goes nowhere, and its name is emptied.
    Forget();
    // Unknown identifiers and unknown names differ: a name is still forwarded under 0x1000, an
    // identifier is refused by the SDK.
    PARAM_ITEM missing = ById(0x2639);
    // A leftover name that must not survive the failed lookup, or the caller could take it for
    // this identifier's name.
    std::strcpy(missing.szParamName, "Stale");
    EXPECT_EQ(KX_ParamSetValue(h, &missing, &value, VALUE_INT), RESULT_NOT_SUPPORTED);
    EXPECT_STREQ(missing.szParamName, "");
    EXPECT_TRUE(DeviceSaw().empty());

    // The access query's failure is the set's and get's result.
    c.results[7] = RESULT_DEVICE_ERROR;
    EXPECT_EQ(KX_ParamSetValue(h, &gain, &value, VALUE_INT), RESULT_DEVICE_ERROR);
    EXPECT_EQ(KX_ParamGetValue(h, &gain, &value, VALUE_INT), RESULT_DEVICE_ERROR);
    EXPECT_TRUE(DeviceSaw(3).empty());
}

// The SDK asks the device for class and access first and forwards the range query if the class is
// integer or float and some access is given.
TEST_F(ParamTest, ARangeIsAskedOnlyOfAccessibleNumbers)
{
    fake::Control& c = fake::Get();
    c.rangeMin = 10;
    c.rangeMax = 20;
    struct Row {
        uint32_t cls, valid;
        RESULT_CODE result;
    };
    // Read access alone is enough for a range. A wrong class is refused even with full access, and
    // a number without access is refused too.
    const Row rows[] = {{CLASS_INT, VALID_READWRITE, RESULT_OK}, {CLASS_FLOAT, VALID_READ, RESULT_OK},
                        {CLASS_INT, VALID_NONE, RESULT_REFUSED}, {CLASS_BOOL, VALID_READWRITE, RESULT_REFUSED},
                        {CLASS_ENUM, VALID_READWRITE, RESULT_REFUSED}, {CLASS_COMMAND, VALID_WRITE, RESULT_REFUSED}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.cls << "/" << row.valid);
        c.paramClass[0x1111] = row.cls;
        c.paramValid[0x1111] = row.valid;
        Forget();
        PARAM_ITEM item = ByName("Width");
        int32_t min = -1, max = -1;
        EXPECT_EQ(KX_ParamGetRange(h, &item, &min, &max), row.result);
        EXPECT_EQ(DeviceSaw(5).size(), row.result == RESULT_OK ? 1u : 0u);
        if (row.result == RESULT_OK) {
            // 20 - 10 = 10 shows that both limits were written; left at their start values they
            // would differ by 0.
            EXPECT_EQ(max - min, 10);
        }
    }
    // A failing class query is returned as it is. The last row left a command class behind, which
    // alone would give RESULT_REFUSED, so the error takes precedence.
    c.results[6] = RESULT_DEVICE_ERROR;
    PARAM_ITEM item = ById(0x1111);
    int32_t min = 0, max = 0;
    EXPECT_EQ(KX_ParamGetRange(h, &item, &min, &max), RESULT_DEVICE_ERROR);
}

// The entry count is checked before the enumeration is fetched, and too long a list is turned down
// without fetching it.
TEST_F(ParamTest, EnumerationsOfMoreThan63EntriesAreRefused)
{
    fake::Control& c = fake::Get();
    c.paramClass[0x120F] = CLASS_ENUM;
    c.results[10] = RESULT_ERROR; // the entries count, not the device's answer
    struct Row {
        uint32_t entries;
        RESULT_CODE result;
    };
    // Tests both sides of the limit: 63 entries pass, 64 give RESULT_NO_MEMORY.
    for (const Row& row : {Row{3, RESULT_OK}, Row{63, RESULT_OK}, Row{64, RESULT_NO_MEMORY}, Row{1000, RESULT_NO_MEMORY}}) {
        SCOPED_TRACE(row.entries);
        c.entryCount = row.entries;
        Forget();
        PARAM_ITEM item = ById(0x120F);
        PARAM_ENUM_INFO info{};
        EXPECT_EQ(KX_ParamGetInfo(h, &item, &info), row.result);
        // On success the caller gets a pointer to the device's own block, not a copy. On refusal
        // the pointer stays null.
        EXPECT_EQ(info.pEnum, row.result == RESULT_OK ? &c.enumBlock : nullptr);
        EXPECT_EQ(DeviceSaw(10).size(), row.result == RESULT_OK ? 1u : 0u);
    }
    // Not an enumeration, the class unknown, or an SDK identifier: nothing is counted.
    c.entryCount = 3;
    PARAM_ENUM_INFO info{};
    // Three ways to fail before counting, all with the same result: a class that is no
    // enumeration, an identifier the SDK handles itself, and a class query that fails.
    c.paramClass[0x120F] = CLASS_INT;
    PARAM_ITEM item = ById(0x120F);
    EXPECT_EQ(KX_ParamGetInfo(h, &item, &info), RESULT_FAILED);
    item = ById(0x0103);
    EXPECT_EQ(KX_ParamGetInfo(h, &item, &info), RESULT_FAILED);
    // The class is set back to an enumeration so that the failing query is the sole reason for the
    // refusal. Unlike the range, this export answers RESULT_FAILED and not the device's code.
    c.results[6] = RESULT_ERROR;
    c.paramClass[0x120F] = CLASS_ENUM;
    item = ById(0x120F);
    // Cleared here so that the check on slot 11 covers this last call alone.
    Forget();
    EXPECT_EQ(KX_ParamGetInfo(h, &item, &info), RESULT_FAILED);
    EXPECT_TRUE(DeviceSaw(11).empty());
}

// The export fills in whichever half of the record is missing, the name for ById and the
// identifier for ByName, from the table and without the device.
TEST_F(ParamTest, NamesAndIdentifiersAreCompletedFromTheTable)
{
    PARAM_ITEM item = ById(0x121A);
    ASSERT_EQ(KX_ParamGetName(h, &item), RESULT_OK);
    EXPECT_STREQ(item.szParamName, "ExposureTime");
    item = ByName("Gain");
    ASSERT_EQ(KX_ParamGetName(h, &item), RESULT_OK);
    EXPECT_EQ(item.lParamID, 0x1302);
    // The SDK's own identifiers have descriptions but no entry in the feature name table, so no
    // name is found for them.
    item = ById(0x0001);
    EXPECT_EQ(KX_ParamGetName(h, &item), RESULT_NOT_SUPPORTED);
    EXPECT_EQ(KX_ParamGetName(h, nullptr), RESULT_INVALID_PARAMETER);
    EXPECT_TRUE(DeviceSaw().empty());
}

// Fixes the order of the argument checks: the handle first, then the pointers and the value type,
// and all of them before any device call.
TEST_F(ParamTest, BadHandlesComeFirstAndNullPointersAreRefused)
{
    // 0x1111 is a feature the table knows (Width), so the refusals below come from the one bad
    // argument in each call.
    PARAM_ITEM item = ById(0x1111);
    int32_t value = 0, min = 0, max = 0;
    uint32_t word = 0;
    char text[256];
    PARAM_ENUM_INFO info{};
    // The address of a local variable: not null, yet no handle the SDK gave out, so it must be
    // recognised as foreign.
    int stranger = 0;
    for (DEVICE_HANDLE handle : {DEVICE_HANDLE(nullptr), DEVICE_HANDLE(&stranger)}) {
        // Handle and record are both bad here; RESULT_INVALID_HANDLE shows which check wins.
        EXPECT_EQ(KX_ParamSetValue(handle, nullptr, &value, VALUE_INT), RESULT_INVALID_HANDLE);
        EXPECT_EQ(KX_ParamGetValue(handle, &item, &value, VALUE_INT), RESULT_INVALID_HANDLE);
        EXPECT_EQ(KX_ParamGetName(handle, nullptr), RESULT_INVALID_HANDLE);
    }
    // One bad argument per call, on a good handle. A set with a null value is left out, because
    // the switches accept it as 0.
    const std::function<RESULT_CODE()> calls[] = {
        [&] { return KX_ParamSetValue(h, nullptr, &value, VALUE_INT); },
        [&] { return KX_ParamSetValue(h, &item, &value, 3); },
        [&] { return KX_ParamGetValue(h, nullptr, &value, VALUE_INT); },
        [&] { return KX_ParamGetValue(h, &item, nullptr, VALUE_INT); },
        [&] { return KX_ParamGetValue(h, &item, &value, 0xFFFFFFFF); },
        [&] { return KX_ParamGetRange(h, &item, nullptr, &max); },
        [&] { return KX_ParamGetRange(h, &item, &min, nullptr); },
        [&] { return KX_ParamGetClass(h, &item, nullptr); },
        [&] { return KX_ParamGetValid(h, nullptr, &word); },
        [&] { return KX_ParamGetDescription(h, &item, nullptr); },
        [&] { return KX_ParamGetUnit(h, nullptr, text); },
        [&] { return KX_ParamGetInfo(h, &item, nullptr); },
        [&] { return KX_ParamGetInfo(h, nullptr, &info); },
    };
    // The pointer difference prints the index of the failing call, as the lambdas have no names to
    // show.
    for (const auto& call : calls)
        EXPECT_EQ(call(), RESULT_INVALID_PARAMETER) << (&call - calls);
    EXPECT_TRUE(DeviceSaw().empty());
}

} // namespace
