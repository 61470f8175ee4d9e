// The SDK identifiers' own answers, and the three switches kept in the settings document "ZKRSDK".
#include "core/SdkParams.h"

#include <optional>
#include <string>

#include "ZKR_TinyXML.h"
#include "core/DeviceSettings.h"
#include "core/ParamValue.h"
#include "core/SDKApp.h"
#include "core/SdkContext.h"
#include "core/SharedTable.h"

namespace {

// Answers for the SDK's own identifiers from a fixed table, and keeps the three switches in step
// across the settings document, the running application object and the device's plug-in. Setting a
// switch goes through those places in that order, so a value that can't be read or stored changes
// nothing further on. Turning ConfigEnable on goes one step more: it finds or creates the device's
// own settings document and applies it. Reading a switch consults only the stored setting.
constexpr SdkParamFacts kSdkParams[] = {
    {0x0001, "Log File Enable", CLASS_BOOL, VALID_READWRITE, true, 0, 1},
    {0x0002, "Trace Output Enable", CLASS_BOOL, VALID_READWRITE, true, 0, 1},
    {0x0003, "Config File Enable", CLASS_BOOL, VALID_READWRITE, true, 0, 1},
    {0x0004, "Device Type", CLASS_INT, VALID_READ, true, 0, 6},
    {0x0005, "Device Global Index", CLASS_INT, VALID_READ, true, 0, 255},
    {0x0010, "Show Device Control Window", CLASS_COMMAND, VALID_WRITE, false, 0, 0},
    {0x0011, "Show Device Serial Window", CLASS_COMMAND, VALID_WRITE, false, 0, 0},
    {0x0100, "Bayer Filter Enable", CLASS_BOOL, VALID_READWRITE, false, 0, 0},
    {0x0101, "Bayer Filter3x3 Enable", CLASS_BOOL, VALID_READWRITE, false, 0, 0},
    {0x0102, "Bayer Filter's Gain(green)", CLASS_INT, VALID_READWRITE, true, 10, 1000},
    {0x0103, "Bayer Filter's Gain(red)", CLASS_INT, VALID_READWRITE, true, 10, 1000},
    {0x0104, "Bayer Filter's Gain(blue)", CLASS_INT, VALID_READWRITE, true, 10, 1000},
    {0x0105, "Bayer Filter's Offset(green)", CLASS_INT, VALID_READWRITE, true, -255, 255},
    {0x0106, "Bayer Filter's Offset(red)", CLASS_INT, VALID_READWRITE, true, -255, 255},
    {0x0107, "Bayer Filter's Offset(blue)", CLASS_INT, VALID_READWRITE, true, -255, 255},
    {0x0108, "Bayer Calculate White-balance", CLASS_COMMAND, VALID_WRITE, false, 0, 0},
    {0x0109, "Bayer Filter's Gain Reset", CLASS_COMMAND, VALID_WRITE, false, 0, 0},
    {0x0200, "Internal Display Enable", CLASS_BOOL, VALID_READWRITE, false, 0, 0},
    {0x0201, "Internal Display Window Handle", CLASS_INT, VALID_READWRITE, false, 0, 0},
    {0x0202, "Internal Display Vertical Synchronization", CLASS_BOOL, VALID_READWRITE, false, 0, 0},
    {0x0203, "Internal Display Frame Rate", CLASS_FLOAT, VALID_READ, false, 0, 0},
    {0x0204, "Internal Display Window's Width", CLASS_INT, VALID_READWRITE, false, 0, 0},
    {0x0205, "Internal Display Window's Height", CLASS_INT, VALID_READWRITE, false, 0, 0},
    {0x0206, "Internal Display Window's Position X", CLASS_INT, VALID_READWRITE, false, 0, 0},
    {0x0207, "Internal Display Window's Position Y", CLASS_INT, VALID_READWRITE, false, 0, 0},
};

// Any identifier other than the first two maps to ConfigEnable, so callers must pass only 0x0001
// to 0x0003.
const char* SwitchKey(int32_t id)
{
    switch (id) {
    case SDK_LOG_FILE_ENABLE: return "LogEnable";
    case SDK_TRACE_OUTPUT_ENABLE: return "TraceEnable";
    default: return "ConfigEnable";
    }
}

// The name the settings switch gives a device's document: the record's text as it stands
// (bounded by its field); none for the families that have no such text.
std::optional<std::string> SwitchDocumentName(uint32_t g)
{
    ZKRSHARE* table = SharedTable();
    // The index is checked against the current device count before the entry is read; a missing
    // table or a stale index simply yields no name.
    if (!table || g >= DeviceCount(*table))
        return std::nullopt;
    const DeviceEntry& entry = table->m_DevList[g];
    const void* record = FamilyRecordAt(*table, entry.Family, entry.ListIndex);
    if (!record)
        return std::nullopt;
    switch (entry.Family) {
    // The prefix keeps families apart: a serial number "123" gives "DRN_123" or "USB_123"
    // depending on the entry's family.
    case FAMILY_GEV: return "GEV_" + FieldText(static_cast<const GevDeviceInfo*>(record)->MacAddress);
    case FAMILY_DRN: return "DRN_" + FieldText(static_cast<const UsbDeviceInfo*>(record)->SerialNumber);
    case FAMILY_USB: return "USB_" + FieldText(static_cast<const UsbDeviceInfo*>(record)->SerialNumber);
    case FAMILY_U3V: return "U3V_" + FieldText(static_cast<const U3vDeviceInfo*>(record)->SerialNumber);
    default: return std::nullopt;
    }
}

} // namespace

// Linear search by identifier; the result points into the constant table, so the caller neither
// frees nor copies it.
const SdkParamFacts* FindSdkParam(int32_t id)
{
    for (const SdkParamFacts& facts : kSdkParams)
        if (facts.id == id)
            return &facts;
    return nullptr;
}

RESULT_CODE SetSdkSwitch(const OpenDevice& open, const PARAM_ITEM& item, const void* pValue, uint32_t valueType)
{
    const int32_t id = item.lParamID;
    int32_t value = 0; // no value switches off
    // A null pointer leaves the 0 above in place and so switches off; a bad type or text returns
    // here, before anything has been stored.
    if (const RESULT_CODE r = ReadParamValue(pValue, valueType, 1.0, 1.0, value))
        return r;
    // Only exactly 1 turns a switch on, matching SettingIsOn at start-up. A float 0.6 rounds to 1
    // and is on; an integer 2 is stored as 2 but counts as off.
    const uint8_t on = value == 1 ? 1 : 0;
    {
        // The block limits how long the application object is held: teardown waits for every
        // AppUse, so it is released before the plug-in is called.
        const AppUse use;
        // The setting is written before the live flag, so when storing fails the flag keeps its
        // old value.
        if (!use || !theApp.m_pSettings || !theApp.m_pSettings->SetNodeText(SwitchKey(id), value))
            return RESULT_INVALID_PARAMETER;
        switch (id) {
        case SDK_LOG_FILE_ENABLE:
            // Without a logger the stored setting still counts and the call goes on to the device.
            if (theApp.m_pLog)
                theApp.m_pLog->m_bLogFile = on;
            break;
        case SDK_TRACE_OUTPUT_ENABLE:
            if (theApp.m_pLog)
                theApp.m_pLog->m_bTrace = on;
            break;
        default: theApp.m_bConfigEnable = on; break;
        }
    }
    try {
        // ParamSetValue takes a pointer it may write through, so it gets a copy and the caller's
        // record stays as it was. Its result is ignored and an exception swallowed, because the
        // switch has already taken effect.
        PARAM_ITEM copy = item;
        open.device->ParamSetValue(&copy, pValue, valueType); // the plug-in switches its own logger
    } catch (...) {
    }
    if (id != SDK_CONFIG_FILE_ENABLE || !on)
        return RESULT_OK; // switching ConfigEnable off keeps the device's settings object

    // By now ConfigEnable is stored and on; RESULT_NOT_SUPPORTED only says that this device has no
    // document name, and the switch is not turned back.
    const std::optional<std::string> name = SwitchDocumentName(open.globalIndex);
    if (!name)
        return RESULT_NOT_SUPPORTED;
    SdkDeviceState* state = open.state;
    if (!state)
        return RESULT_OK;
    // An existing document object is reused, so switching on twice does not replace it, but its
    // settings are applied again each time.
    if (!state->DeviceXml) {
        try {
            state->DeviceXml = new CZKR_TinyXML(*name);
        } catch (...) {
            state->DeviceXml = nullptr;
        }
    }
    if (state->DeviceXml) // a document that could not be made is not read
        GetXMLParam(open.globalIndex);
    return RESULT_OK;
}

// Reports the number in the document rather than the live flag, so a stored 2 reads back as 2
// although the switch is off. On failure `value` is left untouched.
RESULT_CODE GetSdkSwitch(int32_t id, int32_t& value)
{
    std::string text;
    const AppUse use;
    if (!use || !theApp.m_pSettings || !theApp.m_pSettings->GetNodeText(SwitchKey(id), text))
        return RESULT_FAILED;
    value = SettingNumber(text);
    return RESULT_OK;
}
