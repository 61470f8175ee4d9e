// The Bayer values of an open device: set, reported, written to its settings document while
// ConfigEnable is on, and passed to its displays.
#include "core/ColourGains.h"

#include <cmath>

#include "ZKR_TinyXML.h"
#include "core/ChannelDisplay.h"
#include "core/OpenDevices.h"
#include "core/ParamValue.h"
#include "core/SdkContext.h"
#include "core/WhiteBalance.h"

namespace {

// kGainGreen to kOffsetBlue must stay consecutive: BayerFilterSetValue tests that range to choose
// the scale for text values.
enum : int32_t {
    kBayerEnable = 0x0100,
    kBayer3x3Enable = 0x0101,
    kGainGreen = 0x0102,
    kGainRed = 0x0103,
    kGainBlue = 0x0104,
    kOffsetGreen = 0x0105,
    kOffsetRed = 0x0106,
    kOffsetBlue = 0x0107,
    kWhiteBalance = 0x0108,
    kGainReset = 0x0109,
};

// The device's settings document while ConfigEnable is on, else null. Keys are replaced, never
// created: a key the document does not hold stays absent.
CZKR_TinyXML* Settings(const SdkDeviceState& state)
{
    // With the configuration switched off, changes live only in the device state and no document
    // is touched.
    return AppConfigEnabled() ? state.DeviceXml : nullptr;
}

void SetKey(CZKR_TinyXML* settings, const char* key, int32_t value)
{
    if (settings)
        settings->SetNodeText(key, value);
}

// `gain` and `table` must be the members of `state` for the same colour. The gain is stored first
// because the displays are given all three gains as read back from the state. For example, percent
// 150 stores 1.5, and the table then maps 100 to 150 and 200 to 255.
void SetGain(SdkDeviceState& state, double& gain, uint8_t (&table)[256], const char* key, int32_t percent)
{
    StoreRelaxed(gain, double(percent) / 100.0);
    SetKey(Settings(state), key, percent);
    PassGainsToDisplays(state, LoadRelaxed(state.GainR), LoadRelaxed(state.GainG), LoadRelaxed(state.GainB));
    BuildColourTable(table, LoadRelaxed(gain));
}

// Puts gains back to 1.0 and offsets to 0 in the displays, the document and the state. The two
// enable switches keep their values.
void ResetGains(SdkDeviceState& state)
{
    PassGainsToDisplays(state, 1.0, 1.0, 1.0);
    if (CZKR_TinyXML* settings = Settings(state)) {
        settings->SetNodeText("BayerFilter_Red", 100);
        settings->SetNodeText("BayerFilter_Green", 100);
        settings->SetNodeText("BayerFilter_Blue", 100);
        settings->SetNodeText("BayerFilterOffset_Red", 0);
        settings->SetNodeText("BayerFilterOffset_Green", 0);
        settings->SetNodeText("BayerFilterOffset_Blue", 0);
    }
    StoreRelaxed(state.GainR, 1.0);
    StoreRelaxed(state.GainG, 1.0);
    StoreRelaxed(state.GainB, 1.0);
    StoreRelaxed(state.OffsetR, 0);
    StoreRelaxed(state.OffsetG, 0);
    StoreRelaxed(state.OffsetB, 0);
    // Must follow the stores above, since it reads the gains from the state; a gain of 1.0 makes
    // each table map every value to itself.
    RebuildColourTables(state);
}

} // namespace

// Fills the table with each byte value times the gain, cut to a whole number and held within 0 to
// 255. Entries are replaced one by one, so a reader running alongside can meet old and new ones
// together.
void BuildColourTable(uint8_t (&table)[256], double gain)
{
    for (int i = 0; i < 256; ++i) {
        const double scaled = std::trunc(double(i) * gain);
        // Written as !(scaled > 0) so that NaN, such as 0 times an infinite gain, also gives 0 and
        // never reaches the cast. At gain 1.5, 101 gives 151 and everything from 170 up gives 255.
        const uint8_t entry = !(scaled > 0) ? 0 : scaled >= 255 ? 255 : uint8_t(scaled);
        StoreRelaxed(table[i], entry);
    }
}

// Rounding matters: 29 percent is stored as 0.29, and 0.29 * 100.0 falls just below 29 in a
// double, so truncating would report 28.
int32_t GainPercent(double gain) { return SaturatedRound(gain * 100.0); }

void PassGainsToDisplays(SdkDeviceState& state, double red, double green, double blue)
{
    for (Display* display : state.Displays)
        if (display)
            SetChannelDisplayGains(display, float(red), float(green), float(blue));
}

void RebuildColourTables(SdkDeviceState& state)
{
    BuildColourTable(state.LutR, LoadRelaxed(state.GainR));
    BuildColourTable(state.LutG, LoadRelaxed(state.GainG));
    BuildColourTable(state.LutB, LoadRelaxed(state.GainB));
}

// Nothing is changed until the item, the open device and the value have all been accepted. Gains
// and offsets arrive in hundredths, so the text "1.5" becomes 150 and SetGain stores 1.5.
RESULT_CODE BayerFilterSetValue(uint32_t globalIndex, const PARAM_ITEM* item, const void* value, uint32_t valueType)
{
    if (!item)
        return RESULT_INVALID_PARAMETER;
    SdkDeviceState* state = OpenDeviceAt(globalIndex).state;
    if (!state)
        return RESULT_NOT_OPENED;
    // A float counts in units of 1 and the value in hundredths; a gain or offset given as text
    // means what the same number as a float means ("1.5" is a gain of 1.5, as 1.5f is).
    const int32_t id = item->lParamID;
    const double textScale = id >= kGainGreen && id <= kOffsetBlue ? 100.0 : 1.0;
    int32_t v = 1; // a switch or command without a value
    if (const RESULT_CODE r = ReadParamValue(value, valueType, 100.0, textScale, v))
        return r;
    SdkDeviceState& s = *state;
    switch (id) {
    case kBayerEnable:
        // Stored as given, negative values included: nothing but the report reads the switch.
        StoreRelaxed(s.BayerEnable, uint32_t(v));
        if (CZKR_TinyXML* settings = Settings(s))
            settings->SetNodeAttr("BayerFilter_RGB", "Enable", v);
        break;
    // Only exactly 1 switches this on; 2 or -1 stores 0. ConvertInPlace hands the stored value to
    // the frame conversion.
    case kBayer3x3Enable: StoreRelaxed(s.Bayer3x3Enable, uint32_t(v == 1 ? 1 : 0)); break;
    case kGainGreen: SetGain(s, s.GainG, s.LutG, "BayerFilter_Green", v); break;
    case kGainRed: SetGain(s, s.GainR, s.LutR, "BayerFilter_Red", v); break;
    case kGainBlue: SetGain(s, s.GainB, s.LutB, "BayerFilter_Blue", v); break;
    // An offset is stored and saved without rebuilding a table, because BuildColourTable works
    // from the gain alone.
    case kOffsetGreen: StoreRelaxed(s.OffsetG, v); SetKey(Settings(s), "BayerFilterOffset_Green", v); break;
    case kOffsetRed: StoreRelaxed(s.OffsetR, v); SetKey(Settings(s), "BayerFilterOffset_Red", v); break;
    case kOffsetBlue: StoreRelaxed(s.OffsetB, v); SetKey(Settings(s), "BayerFilterOffset_Blue", v); break;
    case kWhiteBalance:
        // A failed balance returns here, before the switch is set and the tables are rebuilt.
        if (const RESULT_CODE r = WhiteBalance(globalIndex))
            return r;
        StoreRelaxed(s.BayerEnable, 1u);
        RebuildColourTables(s);
        break;
    case kGainReset: ResetGains(s); break;
    // An id outside the list changes nothing and still ends in RESULT_OK.
    default: break;
    }
    return RESULT_OK;
}

// Reports in the units BayerFilterSetValue stores from, so a gain of 1.5 reads as 150. The
// commands kWhiteBalance and kGainReset have no value to report: like unknown ids they return
// false and leave `value` untouched.
bool BayerFilterGetValue(const SdkDeviceState& state, int32_t id, int32_t& value)
{
    switch (id) {
    // The cast back to signed restores a negative setting: -1 is held as 0xFFFFFFFF and reads as
    // -1 again.
    case kBayerEnable: value = int32_t(LoadRelaxed(state.BayerEnable)); return true;
    case kBayer3x3Enable: value = int32_t(LoadRelaxed(state.Bayer3x3Enable)); return true;
    case kGainGreen: value = GainPercent(LoadRelaxed(state.GainG)); return true;
    case kGainRed: value = GainPercent(LoadRelaxed(state.GainR)); return true;
    case kGainBlue: value = GainPercent(LoadRelaxed(state.GainB)); return true;
    case kOffsetGreen: value = LoadRelaxed(state.OffsetG); return true;
    case kOffsetRed: value = LoadRelaxed(state.OffsetR); return true;
    case kOffsetBlue: value = LoadRelaxed(state.OffsetB); return true;
    default: return false;
    }
}
