// CZKRDRN's parameter metadata (class, access, range, description, unit, enumeration entries),
// its register access and the pass-through operations a DRN camera cannot serve.
#include <cstring>
#include <limits>

#include "CZKRDRN.h"
#include "DrnFeatures.h"
#include "KSJApi.h"

using namespace drn;

namespace {

// How ParamGetRange finds a feature's limits: from the row itself, from the default field of view,
// from the library, or not at all. LibraryExposure is kept apart from Library because its numbers
// are scaled by 1000 on the way out.
enum class Range { Fixed, DefaultColumns, DefaultRows, Library, LibraryExposure, None };
// Access of the flips follows what the camera offers.
constexpr uint32_t kAccessHFlip = 100, kAccessVFlip = 101;
// Marks a feature that is not an enumeration. ParamGetEntrys answers RESULT_NOT_SUPPORTED for it,
// which is different from an enumeration with a count.
constexpr int32_t kNoEntries = -1;

// One row of the metadata table. The rows are initialised by position, so reordering or inserting
// a member means changing every row of kFeatures with it.
struct Feature {
    int32_t id;
    uint32_t cls;
    // Either a VALID_ value, handed out as it stands, or one of the two flip markers above. The
    // markers are internal: Access replaces them with the camera's answer, so read this member
    // through Access and not directly.
    uint32_t access;
    Range range;
    // What these hold depends on range: with DefaultColumns, DefaultRows and None neither is read,
    // and with Library and LibraryExposure only a is.
    int32_t a, b; // Fixed: minimum and maximum; Library: the library's parameter in a
    const char* description;
    int32_t entries;
};

// The single source for class, access, range, description and entry count. Both lookups scan from
// the top and stop at the first matching id, so a second row for the same id would have no effect.
// The entry names are not here but in ParamGetInfo's switch, so a new enumeration has to be added
// in both places.
constexpr Feature kFeatures[] = {
    {kSensorWidth, CLASS_INT, VALID_READWRITE, Range::DefaultColumns, 0, 0, "Sensor Width", kNoEntries},
    {kSensorHeight, CLASS_INT, VALID_READWRITE, Range::DefaultRows, 0, 0, "Sensor Height", kNoEntries},
    {kSensorShutterMode, CLASS_ENUM, VALID_READWRITE, Range::Fixed, 0, 0, "Sensor shutter mode", 1},
    {kWidthMax, CLASS_INT, VALID_READ, Range::DefaultColumns, 0, 0, "Maximum Width Of The Camera", kNoEntries},
    {kHeightMax, CLASS_INT, VALID_READ, Range::DefaultRows, 0, 0, "Maximum Height Of The Camera", kNoEntries},
    {kWidth, CLASS_INT, VALID_READWRITE, Range::DefaultColumns, 0, 0, "Grab Width", kNoEntries},
    {kHeight, CLASS_INT, VALID_READWRITE, Range::DefaultRows, 0, 0, "Grab Height", kNoEntries},
    {kOffsetX, CLASS_INT, VALID_READWRITE, Range::DefaultColumns, 0, 0, "Horizontal offset", kNoEntries},
    {kOffsetY, CLASS_INT, VALID_READWRITE, Range::DefaultRows, 0, 0, "Vertical offset", kNoEntries},
    {kBinningHorizontalMode, CLASS_ENUM, VALID_READWRITE, Range::Fixed, 0, 0, "Binning horizontal mode", 1},
    {kBinningHorizontal, CLASS_INT, VALID_READWRITE, Range::Library, kKsjBinning, 0, "Binning horizontal", kNoEntries},
    {kBinningVerticalMode, CLASS_ENUM, VALID_READWRITE, Range::Fixed, 0, 1, "Binning vertical mode", 1},
    {kBinningVertical, CLASS_INT, VALID_READWRITE, Range::Library, kKsjBinning, 0, "Binning vertical", kNoEntries},
    {kDecimationHorizontal, CLASS_INT, VALID_READWRITE, Range::Fixed, 0, 0, "Decimation horizontal", kNoEntries},
    {kDecimationVertical, CLASS_INT, VALID_READWRITE, Range::Fixed, 0, 0, "Decimation vertical", kNoEntries},
    {kReverseX, CLASS_BOOL, kAccessHFlip, Range::Library, kKsjHorizontalFlip, 0, "Flip horizontally", kNoEntries},
    {kReverseY, CLASS_BOOL, kAccessVFlip, Range::Library, kKsjVerticalFlip, 0, "Flip vertically", kNoEntries},
    {kPixelFormat, CLASS_ENUM, VALID_READ, Range::Fixed, 0, 0, "Pixel Format", 1},
    {kTestPattern, CLASS_ENUM, VALID_READWRITE, Range::Fixed, 0, 0, "Test pattern", 1},

    {kAcquisitionFrameRate, CLASS_INT, VALID_READWRITE, Range::Fixed, 0, 100000, "Acquisition framerate set", kNoEntries},
    {kTriggerMode, CLASS_ENUM, VALID_READWRITE, Range::Library, kKsjTriggerMode, 0, "Trigger mode", 2},
    {kTriggerSoftware, CLASS_COMMAND, VALID_WRITE, Range::Fixed, 0, 0, "Trigger software", kNoEntries},
    {kTriggerSource, CLASS_ENUM, VALID_READWRITE, Range::Fixed, 0, 1, "Trigger source", 2},
    {kTriggerActivation, CLASS_ENUM, VALID_READWRITE, Range::Fixed, 0, 0, "Trigger activation", 2},
    {kTriggerDelay, CLASS_FLOAT, VALID_READWRITE, Range::Library, kKsjTriggerDelay, 0, "Trigger delay", kNoEntries},
    {kExposureMode, CLASS_ENUM, VALID_READWRITE, Range::Fixed, 0, 0, "Exposure mode", 1},
    {kExposureTime, CLASS_INT, VALID_READWRITE, Range::LibraryExposure, kKsjExposure, 0, "Exposure time(us)", kNoEntries},
    {kExposureAuto, CLASS_ENUM, VALID_READWRITE, Range::Fixed, 0, 1, "Exposure auto", 1},
    {kGainSelector, CLASS_ENUM, VALID_READWRITE, Range::Fixed, 0, 1, "Gain selector", 1},
    {kGain, CLASS_INT, VALID_READWRITE, Range::Library, kKsjGain, 0, "Gain", kNoEntries},
    {kGainAuto, CLASS_ENUM, VALID_READWRITE, Range::None, 0, 0, "Gain auto", 1},
    {kBlackLevelSelector, CLASS_ENUM, VALID_NONE, Range::Fixed, 0, 1, "Black level selector", 1},
    {kBlackLevel, CLASS_FLOAT, VALID_NONE, Range::Library, kKsjBlackLevel, 0, "Black level", kNoEntries},
    {kBlackLevelAuto, CLASS_ENUM, VALID_NONE, Range::Fixed, 0, 1, "Black level auto", 1},

    {kColorTransformationSelector, CLASS_ENUM, VALID_READWRITE, Range::None, 0, 0, "Color transformation selector", 1},
    {kColorTransformationEnable, CLASS_BOOL, VALID_READWRITE, Range::None, 0, 0, "Color transformation enable", kNoEntries},
    {kColorTransformationValueSelector, CLASS_ENUM, VALID_READWRITE, Range::None, 0, 0,
     "Color transformation value selector", 1},
    {kColorTransformationValue, CLASS_FLOAT, VALID_READWRITE, Range::None, 0, 0, "Color transformation value", kNoEntries},
    {kUserSetSelector, CLASS_ENUM, VALID_READWRITE, Range::None, 0, 0, "User set Selector", 1},
    {kUserSetLoad, CLASS_COMMAND, VALID_WRITE, Range::None, 0, 0, "User set load", kNoEntries},
    {kUserSetSave, CLASS_COMMAND, VALID_WRITE, Range::None, 0, 0, "User set save", kNoEntries},
    {kUserSetDefault, CLASS_ENUM, VALID_READWRITE, Range::None, 0, 0, "User set default", 1},
    {kSensorExposureTimeRaw, CLASS_INT, VALID_READWRITE, Range::Library, kKsjExposureLines, 0, "Exposure time(lines)", kNoEntries},
    {kAcquisitionRate, CLASS_FLOAT, VALID_READ, Range::Fixed, 0, -1, "Grab FPS Current", kNoEntries},
    {kBandwidth, CLASS_FLOAT, VALID_READ, Range::Fixed, 0, -1, "Grab Bandwidth Current", kNoEntries},
    {kBlockCount, CLASS_INT, VALID_READ, Range::Fixed, 0, -1, "Grab Frame Count", kNoEntries},
};

// Linear search by parameter id; null means the feature has no row, which the callers turn into
// RESULT_NOT_SUPPORTED. The item is dereferenced at once, so callers check it for null first.
const Feature* Find(const PARAM_ITEM* pItem)
{
    for (const Feature& f : kFeatures) {
        if (f.id == pItem->lParamID)
            return &f;
    }
    return nullptr;
}

// Saturates instead of wrapping, so a limit too large for the SDK's 32-bit range stays a large
// positive number: 3000000000 becomes 2147483647, where a plain cast would give a negative
// maximum.
int32_t Clamp32(int64_t v)
{
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

void CopyName(char (&to)[256], const char* from)
{
    // One byte is held back for the terminator, so a 300-character name is cut to 255 characters.
    // The scan stops at 255 bytes too, which bounds the read when the source has no terminator.
    const size_t n = strnlen(from, sizeof to - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

// Fills one entry whose value equals its index, the usual case here; ParamGetInfo overwrites the
// value afterwards where that does not hold. The index is not checked against the size of Entries,
// so callers must keep it within the block.
void SetEntry(PARAM_ENUM_BLOCK& block, uint32_t index, const char* name, const char* description)
{
    PARAM_ENUM_ENTRY& e = block.Entries[index];
    e.Index = index;
    e.Value = index;
    CopyName(e.EntryName, name);
    CopyName(e.Description, description);
    e.Access = VALID_READWRITE;
    e.Available = 1;
}

} // namespace

// Resolves a feature's access, asking the camera for the two flips on every call. An id without a
// row gives VALID_NONE, the same as a row that says so; ParamGetValid looks the row up first to
// tell the two apart.
uint32_t CZKRDRN::Access(int32_t id)
{
    for (const Feature& f : kFeatures) {
        if (f.id != id)
            continue;
        if (f.access == kAccessHFlip || f.access == kAccessVFlip) {
            // Starts at 0 so that a query which writes nothing reads as a flip the camera does not
            // have.
            int answer = 0;
            KSJ_QueryFunction(m_nChannel, f.access == kAccessHFlip ? kKsjFunctionHFlip : kKsjFunctionVFlip, &answer);
            return answer > 0 ? VALID_READWRITE : VALID_NONE;
        }
        return f.access;
    }
    return VALID_NONE;
}

RESULT_CODE CZKRDRN::ParamGetRange(PARAM_ITEM* pItem, int32_t* pMin, int32_t* pMax)
{
    if (!pItem || !pMin || !pMax)
        return RESULT_INVALID_PARAMETER;
    *pMin = 0;
    *pMax = 0;
    // The SDK's own display parameters have no row in kFeatures, so they are answered before the
    // lookup, which would otherwise report them as not supported.
    const int32_t id = pItem->lParamID;
    if (id == kSdkDisplay0 || id == kSdkDisplay2) {
        *pMax = 1;
        return RESULT_OK;
    }
    // The maximum of -1 lies below the minimum of 0, so a caller cannot treat this pair as an
    // ordinary interval. The trailing rows of kFeatures, such as kBlockCount, give the same pair.
    if (id == kSdkDisplay1 || (id >= kSdkDisplay3 && id <= kSdkDisplay7)) {
        *pMax = -1;
        return RESULT_OK;
    }
    const Feature* f = Find(pItem);
    // Range::None leaves here, with both outputs already 0, so its case in the switch below is
    // never reached.
    if (!f || f->range == Range::None)
        return RESULT_NOT_SUPPORTED;
    switch (f->range) {
    case Range::Fixed: *pMin = f->a; *pMax = f->b; break;
    // The minimum stays at the 0 written above. Widths and horizontal offsets share this maximum,
    // so it limits each one alone; SetFieldOfView is what checks offset plus width together.
    case Range::DefaultColumns: *pMax = m_defaultFov.cols; break;
    case Range::DefaultRows: *pMax = m_defaultFov.rows; break;
    case Range::Library: KSJ_GetParamRange(m_nChannel, f->a, pMin, pMax); break;
    case Range::LibraryExposure: {
        int lo = 0, hi = 0;
        // The library gives exposure limits in milliseconds while kExposureTime is in
        // microseconds. A range of 1 to 500 becomes 1000 to 500000; the product is formed in 64
        // bits, and an upper limit of 3000000 ms is then saturated by Clamp32.
        KSJ_GetParamRange(m_nChannel, f->a, &lo, &hi);
        *pMin = Clamp32(int64_t(lo) * 1000);
        *pMax = Clamp32(int64_t(hi) * 1000);
        break;
    }
    case Range::None: break;
    }
    return RESULT_OK;
}

RESULT_CODE CZKRDRN::ParamGetClass(PARAM_ITEM* pItem, uint32_t* pClass)
{
    if (!pItem || !pClass)
        return RESULT_INVALID_PARAMETER;
    const Feature* f = Find(pItem);
    if (!f)
        return RESULT_NOT_SUPPORTED;
    *pClass = f->cls;
    return RESULT_OK;
}

RESULT_CODE CZKRDRN::ParamGetValid(PARAM_ITEM* pItem, uint32_t* pValid)
{
    if (!pItem || !pValid)
        return RESULT_INVALID_PARAMETER;
    // Separates a feature that does not exist from one that exists but is closed: kBlackLevel has
    // a row with VALID_NONE and gets RESULT_OK with that value.
    if (!Find(pItem))
        return RESULT_NOT_SUPPORTED;
    *pValid = Access(pItem->lParamID);
    return RESULT_OK;
}

RESULT_CODE CZKRDRN::ParamGetDescription(PARAM_ITEM* pItem, char* pText)
{
    if (!pItem || !pText)
        return RESULT_INVALID_PARAMETER;
    // Written before the lookup, so the caller has printable text even when the answer is
    // RESULT_NOT_SUPPORTED.
    std::strcpy(pText, "N/A");
    const Feature* f = Find(pItem);
    if (!f)
        return RESULT_NOT_SUPPORTED;
    // The copy does not check the length, so a new description in kFeatures has to fit the SDK's
    // buffer together with its terminator.
    std::strcpy(pText, f->description); // at most 35 characters; the SDK's buffer holds 42
    return RESULT_OK;
}

RESULT_CODE CZKRDRN::ParamGetUnit(PARAM_ITEM* pItem, char* pText)
{
    if (!pItem || !pText)
        return RESULT_INVALID_PARAMETER;
    // No lookup is made here: an unknown id also gets "N/A" and RESULT_OK, unlike in
    // ParamGetDescription.
    std::strcpy(pText, pItem->lParamID == kExposureTime ? "us" : "N/A");
    return RESULT_OK;
}

RESULT_CODE CZKRDRN::ParamGetEntrys(PARAM_ITEM* pItem, uint32_t* pCount)
{
    if (!pItem || !pCount)
        return RESULT_INVALID_PARAMETER;
    const Feature* f = Find(pItem);
    if (!f || f->entries == kNoEntries)
        return RESULT_NOT_SUPPORTED;
    *pCount = uint32_t(f->entries);
    return RESULT_OK;
}

RESULT_CODE CZKRDRN::ParamGetInfo(PARAM_ITEM* pItem, PARAM_ENUM_INFO* pInfo)
{
    if (!pItem || !pInfo)
        return RESULT_INVALID_PARAMETER;
    // There is one enumeration block per camera object, and pEnum points at it instead of at a
    // copy. The mutex keeps two calls from filling it at the same time; the next call, for
    // whichever feature, replaces its contents.
    std::lock_guard lock(m_enumMutex);
    PARAM_ENUM_BLOCK& block = m_EnumBlock;
    pInfo->pEnum = &block;
    pInfo->lClassType = CLASS_ENUM;
    pInfo->lParamID = uint32_t(pItem->lParamID);
    char name[256];
    CopyName(name, pItem->szParamName);
    CopyName(pInfo->szParamName2, name);
    CopyName(pInfo->szParamName, name);
    CopyName(pInfo->szParamName3, name);
    // Cleared first because the block still holds the previous feature's entries. For an id that
    // the switch does not handle, a count of 0 is what tells the reader to ignore them.
    block.Count = 0;
    block.CurrentValue = 0;

    // Writes one entry, or two when a second name is given, and sets the count to match. Without
    // name1 the block's second entry keeps its old contents, which the count of 1 leaves out.
    auto fill = [&](const char* enumName, const char* name0, const char* desc0, const char* name1 = nullptr,
                    const char* desc1 = nullptr) {
        CopyName(block.EnumName, enumName);
        SetEntry(block, 0, name0, desc0);
        block.Count = 1;
        if (name1) {
            SetEntry(block, 1, name1, desc1);
            block.Count = 2;
        }
    };
    switch (pItem->lParamID) {
    case kPixelFormat:
        fill(PixelFormatName(), PixelFormatName(), PixelFormatName());
        // These three lines must follow fill, because SetEntry has just set the value to index 0
        // and the access to read-write. The single entry's value is the pixel format code itself,
        // so it equals CurrentValue.
        block.CurrentValue = m_nPixelFormat;
        block.Entries[0].Value = m_nPixelFormat;
        block.Entries[0].Access = VALID_READ;
        break;
    case kBinningHorizontalMode: case kBinningVerticalMode: case kTestPattern:
        fill("TestImageSelector", "Off", "Off");
        break;
    case kTriggerMode:
        fill("TriggerMode", "Off", "Disables the selected trigger.", "On", "Enable the selected trigger.");
        break;
    case kTriggerSource:
        fill("TriggerMode", "Software", "Trigger source will be generated by software using the TriggerSoftware command.",
             "ExternalTrigger", "External source for the trigger signal.");
        break;
    case kExposureMode: case kExposureAuto: fill("AutoExposure", "Off", "Off"); break;
    case kGainSelector: fill("GainSelector", "All", "All"); break;
    case kGainAuto: fill("AutoGain", "Off", "Off"); break;
    case kBlackLevelSelector: fill("BlackLevelSelector", "All", "All"); break;
    case kBlackLevelAuto: fill("AutoBlackLevel", "Off", "Off"); break;
    case kUserSetSelector: case kUserSetDefault: fill("UserSetSelector", "Default", "Default", "UserSet1", "UserSet1"); break;
    default: break;
    }
    return RESULT_NOT_SUPPORTED; // the SDK reads the block, not the result
}

// Writes to the sensor (space 0), the FPGA (1) or the EEPROM (2). Address and value are cut to the
// width each call takes: writing 0x1FF to the EEPROM stores 0xFF, and FPGA address 0x134 reaches
// register 0x34.
RESULT_CODE CZKRDRN::RegValueSet(uint8_t space, uint32_t address, uint32_t value)
{
    int result;
    switch (space) {
    case 0: result = KSJ_WrSensorRegX(m_nChannel, uint16_t(address), uint16_t(value)); break;
    case 1: result = KSJ_WrFpgaReg(m_nChannel, uint8_t(address), uint16_t(value)); break;
    case 2: result = KSJ_WrEEPROMEx(m_nChannel, address, uint8_t(value)); break;
    default: return RESULT_NOT_SUPPORTED;
    }
    // The library reports success as exactly 1; every other result, whether 0 or negative, counts
    // as a failure.
    return result == 1 ? RESULT_OK : RESULT_FAILED;
}

// Mirrors RegValueSet's spaces and address widths. Each case reads into a variable of the
// register's own width and then widens it, so the upper bits of the answer are zero.
RESULT_CODE CZKRDRN::RegValueGet(uint8_t space, uint32_t address, uint32_t* pValue)
{
    if (!pValue)
        return RESULT_INVALID_PARAMETER;
    int result;
    uint32_t value = 0;
    switch (space) {
    case 0: {
        uint16_t v = 0;
        result = KSJ_RdSensorRegX(m_nChannel, uint16_t(address), &v);
        value = v;
        break;
    }
    case 1: {
        uint16_t v = 0;
        result = KSJ_RdFpgaReg(m_nChannel, uint8_t(address), &v);
        value = v;
        break;
    }
    case 2: {
        uint8_t v = 0;
        result = KSJ_RdEEPROMEx(m_nChannel, address, &v);
        value = v;
        break;
    }
    default: return RESULT_NOT_SUPPORTED;
    }
    // The caller's variable is written only after a successful read; on failure it keeps what it
    // held, unlike in ParamGetRange, which clears its outputs first.
    if (result != 1)
        return RESULT_FAILED;
    *pValue = value;
    return RESULT_OK;
}

// A DRN camera has no serial tunnel and no parameter file: these say so instead of pretending.
RESULT_CODE CZKRDRN::DataBufSend(uint32_t, uint8_t*, uint32_t) { return RESULT_NOT_SUPPORTED; }

RESULT_CODE CZKRDRN::DataBufRecv(uint32_t, uint8_t*, uint32_t* pLength)
{
    // Tells a caller that looks only at the length that no bytes arrived.
    if (pLength)
        *pLength = 0;
    return RESULT_NOT_SUPPORTED;
}

RESULT_CODE CZKRDRN::SaveConfigFile(const char*) { return RESULT_NOT_SUPPORTED; }
RESULT_CODE CZKRDRN::LoadConfigFile(const char*) { return RESULT_NOT_SUPPORTED; }
