// The metadata rows, the enumeration blocks and the pixel-format names of the USB3 camera.
#include "ParamTable.h"

#include <algorithm>
#include <cstdio>
#include <span>

namespace zkr::usbcam {
namespace {

using A = Access;
using R = Range;
using E = Entries;

// Read as signed, this maximum lies below the minimum of 0, so a caller that compares against
// these bounds has to convert them to uint32_t first, which gives 4294967295.
constexpr int32_t kAllOnes = -1; // the range maximum 0xFFFFFFFF as the signed field holds it

// Columns: identifier, class, access, range kind and its fixed bounds, description, entries.
constexpr ParamRow kRows[] = {
    {0x0200, 0, A::NotSupported, R::Fixed, 0, 1, nullptr, E::NotSupported, 0},
    {0x0201, 0, A::NotSupported, R::Fixed, 0, kAllOnes, nullptr, E::NotSupported, 0},
    {0x0202, 0, A::NotSupported, R::Fixed, 0, 1, nullptr, E::NotSupported, 0},
    {0x0203, 0, A::NotSupported, R::Fixed, 0, kAllOnes, nullptr, E::NotSupported, 0},
    {0x0204, 0, A::NotSupported, R::Fixed, 0, kAllOnes, nullptr, E::NotSupported, 0},
    {0x0205, 0, A::NotSupported, R::Fixed, 0, kAllOnes, nullptr, E::NotSupported, 0},
    {0x0206, 0, A::NotSupported, R::Fixed, 0, kAllOnes, nullptr, E::NotSupported, 0},
    {0x0207, 0, A::NotSupported, R::Fixed, 0, kAllOnes, nullptr, E::NotSupported, 0},
    {0x1101, CLASS_INT, A::Idle, R::MaxWidth, 0, 0, "Sensor Width", E::NotSupported, 0},
    {0x1102, CLASS_INT, A::Idle, R::MaxHeight, 0, 0, "Sensor Height", E::NotSupported, 0},
    {0x1103, CLASS_ENUM, A::Idle, R::Fixed, 0, 0, "Sensor shutter mode", E::Fixed, 1},
    {0x1106, CLASS_INT, A::Read, R::MaxWidth, 0, 0, "Maximum Width Of The Camera", E::NotSupported, 0},
    {0x1107, CLASS_INT, A::Read, R::MaxHeight, 0, 0, "Maximum Height Of The Camera", E::NotSupported, 0},
    {0x1111, CLASS_INT, A::Idle, R::MaxWidth, 0, 0, "Grab Width", E::NotSupported, 0},
    {0x1112, CLASS_INT, A::Idle, R::MaxHeight, 0, 0, "Grab Height", E::NotSupported, 0},
    {0x1113, CLASS_INT, A::Idle, R::MaxWidth, 0, 0, "Horizontal offset", E::NotSupported, 0},
    {0x1114, CLASS_INT, A::Idle, R::MaxHeight, 0, 0, "Vertical offset", E::NotSupported, 0},
    {0x1118, CLASS_ENUM, A::WithArithmetic, R::ArithmeticModes, 0, 0, "Binning horizontal mode", E::Fixed, 4},
    {0x1119, CLASS_ENUM, A::IdleWithBinning, R::BinningModes, 0, 0, "Binning horizontal", E::Binning, 0},
    {0x111A, CLASS_ENUM, A::WithArithmetic, R::ArithmeticModes, 0, 0, "Binning vertical mode", E::Fixed, 4},
    {0x111B, CLASS_ENUM, A::IdleWithBinning, R::BinningModes, 0, 0, "Binning vertical", E::Binning, 0},
    {0x111D, CLASS_INT, A::None, R::Fixed, 0, 0, "Decimation horizontal", E::NotSupported, 0},
    {0x111F, CLASS_INT, A::None, R::Fixed, 0, 0, "Decimation vertical", E::NotSupported, 0},
    {0x1120, CLASS_BOOL, A::WithReverseX, R::ReverseX, 0, 0, "Flip horizontally", E::NotSupported, 0},
    {0x1121, CLASS_BOOL, A::WithReverseY, R::ReverseY, 0, 0, "Flip vertically", E::NotSupported, 0},
    {0x1122, CLASS_ENUM, A::Read, R::Fixed, 0, 0, "Pixel Format", E::Fixed, 1},
    {0x112B, CLASS_ENUM, A::None, R::Fixed, 0, 0, "Test pattern", E::Fixed, 1},
    {0x1208, CLASS_INT, A::ReadWrite, R::Fixed, 0, 100000, "Acquisition framerate set", E::NotSupported, 0},
    {0x120F, CLASS_ENUM, A::Idle, R::TriggerModeMax, 0, 0, "Trigger mode", E::Fixed, 2},
    {0x1210, CLASS_COMMAND, A::SoftwareTrigger, R::Fixed, 0, 0, "Trigger software", E::NotSupported, 0},
    {0x1211, CLASS_ENUM, A::Idle, R::TriggerSource, 0, 0, "Trigger source", E::TriggerSource, 0},
    {0x1212, CLASS_ENUM, A::ReadWrite, R::Fixed, 0, 0, "Trigger activation", E::Fixed, 2},
    {0x1214, CLASS_INT, A::ReadWrite, R::Fixed, 0, 0x7FFFFFFF, "Trigger delay", E::NotSupported, 0},
    {0x1217, CLASS_ENUM, A::ReadWrite, R::Fixed, 0, 0, "Exposure mode", E::Fixed, 2},
    {0x121A, CLASS_INT, A::ReadWrite, R::Exposure, 0, 0, "Exposure time(us)", E::NotSupported, 0},
    {0x121B, CLASS_ENUM, A::ReadWrite, R::Fixed, 0, 1, "Exposure auto", E::Fixed, 2},
    {0x1301, CLASS_ENUM, A::ReadWrite, R::Fixed, 0, 1, "Gain selector", E::Fixed, 2},
    {0x1302, CLASS_INT, A::ReadWrite, R::Gain, 0, 0, "Gain", E::NotSupported, 0},
    {0x1303, CLASS_ENUM, A::ReadWrite, R::NotSupported, 0, 0, "Gain auto", E::Fixed, 1},
    {0x1305, CLASS_ENUM, A::None, R::Fixed, 0, 0, "Black level selector", E::Fixed, 1},
    {0x1306, CLASS_INT, A::ReadWrite, R::BlackLevel, 0, 0, "Black level", E::NotSupported, 0},
    {0x1307, CLASS_ENUM, A::None, R::Fixed, 0, 0, "Black level auto", E::Fixed, 1},
    {0x1501, CLASS_ENUM, A::ReadWrite, R::NotSupported, 0, 0, "Color transformation selector", E::Fixed, 1},
    {0x1502, CLASS_BOOL, A::ReadWrite, R::NotSupported, 0, 0, "Color transformation enable", E::NotSupported, 0},
    {0x1503, CLASS_ENUM, A::ReadWrite, R::NotSupported, 0, 0, "Color transformation value selector", E::Fixed, 1},
    {0x1504, CLASS_FLOAT, A::ReadWrite, R::NotSupported, 0, 0, "Color transformation value", E::NotSupported, 0},
    {0x1D01, CLASS_ENUM, A::Idle, R::Fixed, 0, 2, "User set Selector", E::Fixed, 3},
    {0x1D02, CLASS_COMMAND, A::Idle, R::Fixed, 0, 1, "User set load", E::NotSupported, 0},
    {0x1D03, CLASS_COMMAND, A::UserSetSave, R::Fixed, 0, 1, "User set save", E::NotSupported, 0},
    {0x1D04, CLASS_ENUM, A::Idle, R::Fixed, 0, 2, "User set default", E::Fixed, 3},
    {0x3010, CLASS_INT, A::ReadWrite, R::ExposureLines, 0, 0, "Exposure time(lines)", E::NotSupported, 0},
    {0x3020, CLASS_INT, A::WithAnalogGain, R::AnalogGain, 0, 0, "Sensor Analog Gain", E::NotSupported, 0},
    {0x302A, CLASS_INT, A::WithDigitalGain, R::DigitalGain, 0, 0, "Sensor Digital Gain", E::NotSupported, 0},
    {0x3103, CLASS_INT, A::ReadWrite, R::Fixed, 0, 65535, "Trigger Debounce pulse width", E::NotSupported, 0},
    {0x3104, CLASS_INT, A::ReadWrite, R::Fixed, 0, 65535, "Trigger Pulse Width", E::NotSupported, 0},
    {0x3106, CLASS_INT, A::ReadWrite, R::Fixed, 0, 65535, "Interval between twice trigger", E::NotSupported, 0},
    {0x3107, CLASS_BOOL, A::ReadWrite, R::Fixed, 0, 1, "Trigger Polarity", E::NotSupported, 0},
    {0x3110, CLASS_BOOL, A::ReadWrite, R::Fixed, 0, 1, "STROBE Signal Output Enable", E::NotSupported, 0},
    {0x3111, CLASS_INT, A::ReadWrite, R::Fixed, 0, 65535, "STROBE Signal Pulse Width", E::NotSupported, 0},
    {0x3112, CLASS_INT, A::ReadWrite, R::Fixed, 0, 65535, "STROBE Signal Output Delay", E::NotSupported, 0},
    {0x3113, CLASS_BOOL, A::ReadWrite, R::Fixed, 0, 1, "STROBE Signal Polarity", E::NotSupported, 0},
    {0x5001, CLASS_FLOAT, A::Read, R::NotSupported, 0, 0, "Grab FPS Current", E::NotSupported, 0},
    {0x5002, CLASS_FLOAT, A::Read, R::NotSupported, 0, 0, "Grab Bandwidth Current", E::NotSupported, 0},
    {0x5003, CLASS_INT, A::Read, R::NotSupported, 0, 0, "Grab Frame Count", E::NotSupported, 0},
};

// Evaluated at compile time, so a row inserted in the wrong place stops the build instead of
// making a lookup miss at run time.
constexpr bool SortedById()
{
    // Comparing neighbours is enough to prove the whole order. The test is >=, so a duplicate
    // identifier fails too: two rows with 0x1302 next to each other would be rejected.
    for (size_t i = 1; i < std::size(kRows); ++i)
        if (kRows[i - 1].id >= kRows[i].id)
            return false;
    return true;
}
static_assert(SortedById(), "FindParamRow searches the rows by identifier");

// The common rule for settings that must not change under a running stream; IdleWithBinning and
// UserSetSave build on it after their own condition.
uint32_t Idle(const ParamState& s) { return s.acquisition ? VALID_READ : VALID_READWRITE; }

// Binning entries besides "NoBinning": as many as the sensor offers, at most two.
uint32_t BinningEntries(const ParamState& s) { return uint32_t(std::clamp(1 + s.binningModes, 1, 3)); }

// Holds pointers to string constants; Fill copies the characters into the block, so the block does
// not depend on these arrays afterwards.
struct EntryText {
    const char* name;
    const char* description;
};

// An entry's position is its value, because Fill numbers the entries from 0: DivideByFour is 2.
// Reordering the list changes what applications read. The length of 4 is repeated as the count in
// rows 0x1118 and 0x111A.
constexpr EntryText kArithmetic[] = {
    {"Sum", "Sum"}, {"DivideByTwo", "DivideByTwo"}, {"DivideByFour", "DivideByFour"}, {"DivideByEight", "DivideByEight"}};
// The three entries match the upper clamp in BinningEntries. A fourth entry would stay hidden
// until that clamp is raised, and raising the clamp alone would make the span reach past the
// array.
constexpr EntryText kBinning[] = {{"NoBinning", "NoBinning"}, {"2x2Binning", "2x2Binning"}, {"4x4Binning", "4x4Binning"}};
constexpr EntryText kOff[] = {{"Off", "Off"}};
constexpr EntryText kTriggerMode[] = {{"Off", "Disables the selected trigger."}, {"On", "Enable the selected trigger."}};
constexpr const char* kSoftwareText = "Trigger source will be generated by software using the TriggerSoftware command.";
constexpr const char* kExternalText = "External source for the trigger signal.";
// Used only for sensor type 0xC001. The positions line up with the current value BuildEnumBlock
// computes, so Software must stay at 1 and Continuous at 0.
constexpr EntryText kSonyTriggerSource[] = {
    {"Continuous", "Continuous mode."},
    {"Software", kSoftwareText},
    {"ExternalTrigger", kExternalText},
    {"TriggerStartContinuous", "External source for the trigger signal Start Continuous mode."},
    {"ContinuousWithTriggerFlag", "Continuous mode triggers the image overlay flag."},
};
// Here Software is 0 and ExternalTrigger is 1, unlike the list above, so a trigger source value
// means something different depending on the sensor type.
constexpr EntryText kTriggerSource[] = {{"Software", kSoftwareText}, {"ExternalTrigger", kExternalText}};
// Position 1 must stay Digital, because ParamRange selects the digital gain limits when
// gainSelector is 1.
constexpr EntryText kGainSelector[] = {{"Analog", "Analog"}, {"Digital", "Digital"}};
constexpr EntryText kAll[] = {{"All", "All"}};
// Position 0 must stay Default: ParamAccess makes saving read-only for selector 0.
constexpr EntryText kUserSets[] = {{"Default", "Default"}, {"UserSet1", "UserSet1"}, {"UserSet2", "UserSet2"}};

// Writes a complete block from a list of entries. The block must have room for all of them, as the
// count is not checked here. Fields of entries past Count keep their earlier contents, so readers
// must stop at Count.
void Fill(PARAM_ENUM_BLOCK& block, const char* enumName, uint32_t current, std::span<const EntryText> entries)
{
    block.Count = uint32_t(entries.size());
    block.CurrentValue = current;
    // snprintf cuts a name that is too long and still terminates it, so the fields always hold
    // valid C strings.
    std::snprintf(block.EnumName, sizeof block.EnumName, "%s", enumName);
    for (uint32_t i = 0; i < block.Count; ++i) {
        PARAM_ENUM_ENTRY& e = block.Entries[i];
        e.Index = i;
        // Value equals the index, which suits lists whose setting is a small number. The pixel
        // format is the exception and replaces it after this function returns.
        e.Value = i;
        std::snprintf(e.EntryName, sizeof e.EntryName, "%s", entries[i].name);
        std::snprintf(e.Description, sizeof e.Description, "%s", entries[i].description);
        e.Access = VALID_READWRITE;
        e.Available = 1;
    }
}

} // namespace

// Binary search over the constant rows. The pointer refers to static data, so it stays valid for
// the life of the module and must not be freed.
const ParamRow* FindParamRow(uint32_t id)
{
    // lower_bound gives the first row whose identifier is not below the key, which need not be a
    // match: 0x1104 lands on the row of 0x1106.
    const auto it = std::lower_bound(std::begin(kRows), std::end(kRows), id,
                                     [](const ParamRow& row, uint32_t key) { return row.id < key; });
    // The end test must come first, since an identifier above 0x5003 lands one past the last row,
    // which must not be read.
    return it != std::end(kRows) && it->id == id ? &*it : nullptr;
}

// Turns the row's rule and the current state into an access code. When it returns false, access is
// left as the caller set it, so the result must be checked before the code is used.
bool ParamAccess(const ParamRow& row, const ParamState& s, uint32_t& access)
{
    // There is no default branch: an Access value added without a case here would return true with
    // access never written.
    switch (row.access) {
    case A::NotSupported: return false;
    case A::None: access = VALID_NONE; break;
    case A::Read: access = VALID_READ; break;
    case A::ReadWrite: access = VALID_READWRITE; break;
    case A::Idle: access = Idle(s); break;
    // A sensor without binning modes gets no access even when idle; one with them is read-write
    // when idle and read-only during acquisition.
    case A::IdleWithBinning: access = s.binningModes != 0 ? Idle(s) : VALID_NONE; break;
    // Unlike the binning factor above, the arithmetic mode stays writable during acquisition.
    case A::WithArithmetic: access = s.binningArithmeticModes > 0 ? VALID_READWRITE : VALID_NONE; break;
    case A::WithReverseX: access = s.hasReverseX ? VALID_READWRITE : VALID_NONE; break;
    case A::WithReverseY: access = s.hasReverseY ? VALID_READWRITE : VALID_NONE; break;
    case A::SoftwareTrigger: {
        // 0xC001 keeps the trigger register's own value: any mode above 0 takes a software trigger.
        const bool on = s.sensorType == 0xC001 ? s.triggerMode > 0 : s.triggerMode != 0 && s.triggerSoftware == 1;
        // A command has nothing to read back, so the access is write or none, never read-write. On
        // a sensor other than 0xC001, mode 1 with triggerSoftware 0 means an external trigger and
        // gives none.
        access = on ? VALID_WRITE : VALID_NONE;
        break;
    }
    // Selector 0 is the Default set, which stays read-only even when idle. Selector 1 gives
    // read-write when idle and read-only during acquisition.
    case A::UserSetSave: access = s.userSetSelector == 0 ? VALID_READ : Idle(s); break;
    case A::WithAnalogGain: access = s.hasAnalogGain ? VALID_READWRITE : VALID_NONE; break;
    case A::WithDigitalGain: access = s.hasDigitalGain ? VALID_READWRITE : VALID_NONE; break;
    }
    return true;
}

// Works out the bounds from the row or from the sensor limits in the state. On false, min and max
// are unchanged.
bool ParamRange(const ParamRow& row, const ParamState& s, int32_t& min, int32_t& max)
{
    // The limits are unsigned and the results signed. A value above 0x7FFFFFFF turns negative but
    // keeps its bits: 0xFFFFFFFF becomes -1, the same form as kAllOnes in the fixed rows.
    const auto set = [&](uint32_t lo, uint32_t hi) {
        min = int32_t(lo);
        max = int32_t(hi);
    };
    switch (row.range) {
    case R::NotSupported: return false;
    case R::Fixed: min = row.min; max = row.max; break;
    case R::MaxWidth: set(0, s.maxWidth); break;
    case R::MaxHeight: set(0, s.maxHeight); break;
    case R::ArithmeticModes: set(0, s.binningArithmeticModes); break;
    // With two modes the range is 0 to 2, which matches NoBinning, 2x2Binning and 4x4Binning.
    case R::BinningModes: min = 0; max = s.binningModes; break;
    // The capability flag doubles as the maximum: 0 to 0 when the sensor cannot flip, 0 to 1 when
    // the flag is 1.
    case R::ReverseX: set(0, s.hasReverseX); break;
    case R::ReverseY: set(0, s.hasReverseY); break;
    case R::TriggerModeMax: set(0, s.triggerModeMax); break;
    case R::TriggerSource: set(0, s.sensorType == 0xC001 ? 5 : 1); break;
    case R::Exposure: set(s.exposureMin, s.exposureMax); break;
    case R::Gain:
        // Any selector other than 1 falls back to the analog limits, so the range is defined even
        // for an unexpected selector value.
        if (s.gainSelector == 1)
            set(s.digitalGainMin, s.digitalGainMax);
        else
            set(s.analogGainMin, s.analogGainMax);
        break;
    case R::BlackLevel: set(s.blackLevelMin, s.blackLevelMax); break;
    case R::ExposureLines: set(s.exposureLinesMin, s.exposureLinesMax); break;
    // Same limits as the analog branch of Gain, but independent of the selector, so both raw gains
    // can be described at the same time.
    case R::AnalogGain: set(s.analogGainMin, s.analogGainMax); break;
    case R::DigitalGain: set(s.digitalGainMin, s.digitalGainMax); break;
    }
    return true;
}

// Gives the number of entries without building a block. The count comes from the row or the state,
// not from the entry arrays, so lengthening an array does not change this answer.
bool ParamEntryCount(const ParamRow& row, const ParamState& s, uint32_t& count)
{
    switch (row.entries) {
    case E::NotSupported: return false;
    case E::Fixed: count = row.count; break;
    // Uses the same helper as BuildEnumBlock, so count and list agree: binningModes 0 gives 1, 1
    // gives 2, and 5 is held at 3.
    case E::Binning: count = BinningEntries(s); break;
    // These are the lengths of kSonyTriggerSource and kTriggerSource; a change to either list has
    // to be repeated here.
    case E::TriggerSource: count = s.sensorType == 0xC001 ? 5 : 2; break;
    }
    return true;
}

void BuildEnumBlock(uint32_t id, const ParamState& s, PARAM_ENUM_BLOCK& block)
{
    // Clearing the count first keeps a block that is reused between calls from showing the entries
    // of the previous identifier.
    block.Count = 0;
    switch (id) {
    case 0x1118:
    case 0x111A: Fill(block, "BinningArithmeticMode", s.binningArithmeticMode, kArithmetic); break;
    case 0x1119:
    // first() requires a length within the array, which the clamp to 1 through 3 ensures. A sensor
    // without binning shows NoBinning alone.
    case 0x111B: Fill(block, "BinningMode", s.binningMode, std::span(kBinning).first(BinningEntries(s))); break;
    case 0x1122: {
        // The name is null for a code outside the known formats. Empty text replaces it because
        // Fill prints the pointer with %s, which must not be null.
        const char* name = PixelFormatName(s.pixelFormat);
        const EntryText entry[] = {{name ? name : "", name ? name : ""}};
        Fill(block, entry[0].name, s.pixelFormat, entry);
        // Must follow Fill, which stored the index 0 here. With the format code in its place, the
        // entry's Value equals CurrentValue and a caller can match the two.
        block.Entries[0].Value = s.pixelFormat;
        // Fill marks entries read-write; this one is narrowed to agree with the read-only access
        // of row 0x1122.
        block.Entries[0].Access = VALID_READ;
        break;
    }
    case 0x112B: Fill(block, "TestImageSelector", 0, kOff); break;
    case 0x120F: Fill(block, "TriggerMode", uint32_t(s.triggerMode), kTriggerMode); break;
    case 0x1211:
        // For 0xC001 a software trigger shows as entry 1, and otherwise the low three bits of the
        // mode pick the entry: mode 3 gives TriggerStartContinuous. Other sensors only distinguish
        // software, 0, from external, 1.
        if (s.sensorType == 0xC001)
            Fill(block, "TriggerMode", s.triggerSoftware == 1 ? 1u : uint32_t(s.triggerMode) & 7, kSonyTriggerSource);
        else
            Fill(block, "TriggerMode", s.triggerSoftware == 1 ? 0u : 1u, kTriggerSource);
        break;
    case 0x1217:
    case 0x121B: Fill(block, "AutoExposure", 0, kOff); break;
    case 0x1301: Fill(block, "GainSelector", s.gainSelector, kGainSelector); break;
    case 0x1303: Fill(block, "AutoGain", 0, kOff); break;
    case 0x1305: Fill(block, "BlackLevelSelector", 0, kAll); break;
    case 0x1307: Fill(block, "AutoBlackLevel", 0, kOff); break;
    case 0x1D01: Fill(block, "UserSetSelector", s.userSetSelector, kUserSets); break;
    // Same names as the selector, but the current value is the set used at power-on, which can
    // differ from the one selected for load and save.
    case 0x1D04: Fill(block, "UserSetSelector", s.powerOnUserSet, kUserSets); break;
    default: break;
    }
}

// Returns string constants that the caller must not free. Null is a normal answer for an unlisted
// code, so callers have to test it before printing.
const char* PixelFormatName(uint32_t code)
{
    switch (code) {
    case PIX_MONO8: return "Mono8";
    case PIX_MONO10: return "Mono10";
    case PIX_MONO12: return "Mono12";
    case PIX_MONO14: return "Mono14";
    case PIX_MONO16: return "Mono16";
    case PIX_BAYBG8: return "BayerBG8";
    case PIX_BAYGR8: return "BayerGR8";
    case PIX_BAYRG8: return "BayerRG8";
    case PIX_BAYGB8: return "BayerGB8";
    case PIX_BAYBG10: return "BayerBG10";
    case PIX_BAYGR10: return "BayerGR10";
    case PIX_BAYRG10: return "BayerRG10";
    case PIX_BAYGB10: return "BayerGB10";
    case PIX_BAYBG12: return "BayerBG12";
    case PIX_BAYGR12: return "BayerGR12";
    case PIX_BAYRG12: return "BayerRG12";
    case PIX_BAYGB12: return "BayerGB12";
    default: return nullptr;
    }
}

} // namespace zkr::usbcam
