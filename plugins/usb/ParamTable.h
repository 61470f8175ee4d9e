// The USB3 camera's parameter metadata: one row per identifier with its class, access, range,
// description and entry count, the enumeration blocks, and the pixel-format names. Answers
// come from constants and the device object's sensor state only, never from the camera.
#pragma once

#include <cstdint>

#include "ZKR_SDKDef.h"

namespace zkr::usbcam {

// What the metadata reads of the device object.
struct ParamState {
    uint32_t sensorType = 0;
    uint32_t maxWidth = 0, maxHeight = 0;
    uint32_t exposureMin = 0, exposureMax = 0;
    uint32_t exposureLinesMin = 0, exposureLinesMax = 0;
    uint32_t analogGainMin = 0, analogGainMax = 0;
    uint32_t digitalGainMin = 0, digitalGainMax = 0;
    uint32_t blackLevelMin = 0, blackLevelMax = 0;
    uint32_t triggerModeMax = 0;
    uint32_t hasReverseX = 0, hasReverseY = 0;
    int32_t binningModes = 0;
    uint32_t binningArithmeticModes = 0;
    uint32_t hasAnalogGain = 0, hasDigitalGain = 0;
    uint32_t gainSelector = 0;
    uint32_t binningMode = 0, binningArithmeticMode = 0;
    uint32_t pixelFormat = 0;
    int32_t triggerMode = 0;
    uint32_t triggerSoftware = 0;
    uint32_t userSetSelector = 0, powerOnUserSet = 0;
    bool acquisition = false;
};

// How a row's access code follows the state. Idle: read-only while acquiring, else read-write.
enum class Access : uint8_t {
    NotSupported,
    None,
    Read,
    ReadWrite,
    Idle,
    IdleWithBinning,
    WithArithmetic,
    WithReverseX,
    WithReverseY,
    SoftwareTrigger,
    UserSetSave,
    WithAnalogGain,
    WithDigitalGain,
};

// How a row's range follows the state. Fixed: the row's own bounds.
enum class Range : uint8_t {
    NotSupported,
    Fixed,
    MaxWidth,
    MaxHeight,
    ArithmeticModes,
    BinningModes,
    ReverseX,
    ReverseY,
    TriggerModeMax,
    TriggerSource,
    Exposure,
    Gain,
    BlackLevel,
    ExposureLines,
    AnalogGain,
    DigitalGain,
};

// How a row's entry count follows the state. Fixed: the row's own count.
enum class Entries : uint8_t { NotSupported, Fixed, Binning, TriggerSource };

struct ParamRow {
    uint32_t id;
    uint32_t paramClass; // PARAM_CLASS; 0: not supported
    Access access;
    Range range;
    int32_t min, max;
    const char* description; // null: not supported
    Entries entries;
    uint32_t count;
};

// The row of an identifier; null for one the plug-in does not describe.
const ParamRow* FindParamRow(uint32_t id);

// False where the row says not supported.
bool ParamAccess(const ParamRow& row, const ParamState& s, uint32_t& access);
bool ParamRange(const ParamRow& row, const ParamState& s, int32_t& min, int32_t& max);
bool ParamEntryCount(const ParamRow& row, const ParamState& s, uint32_t& count);

// Fills Count, CurrentValue, EnumName and the entries of the identifier's block; leaves Count 0
// (and the rest as it was) for an identifier without one.
void BuildEnumBlock(uint32_t id, const ParamState& s, PARAM_ENUM_BLOCK& block);

// The PFNC name of a pixel-format code the camera produces; null for any other code.
const char* PixelFormatName(uint32_t code);

} // namespace zkr::usbcam
