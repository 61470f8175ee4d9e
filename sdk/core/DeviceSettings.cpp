// Reading and creating the per-device settings documents.
#include "core/DeviceSettings.h"

#include <cstring>
#include <initializer_list>
#include <string>

#include "ZKR_Share.h"
#include "ZKR_TinyXML.h"
#include "core/ColourGains.h"
#include "core/OpenDevices.h"
#include "core/SDKApp.h"
#include "core/SdkContext.h"
#include "core/SharedTable.h"

namespace {

// The entry's family record, addressed by list index alone: during a scan the record is written
// before the list count includes it.
void* RecordOfEntry(ZKRSHARE& table, uint32_t g, uint32_t& family)
{
    // Two indexes are checked here because each addresses a fixed array of the shared table: g
    // picks the entry in m_DevList, and the entry's ListIndex picks the record in its family's
    // list.
    if (g >= ZKR_MAX_DEVICES)
        return nullptr;
    const DeviceEntry& entry = table.m_DevList[g];
    const uint32_t l = entry.ListIndex;
    family = entry.Family;
    // The family has already been handed out at this point, even when the answer is null, so a
    // caller must test the pointer and not the family.
    if (l >= ZKR_MAX_DEVICES)
        return nullptr;
    // The family decides the list and with it the type the caller may cast the pointer to;
    // GetXMLDevParam repeats the same switch for that cast and treats DRN and USB records alike as
    // UsbDeviceInfo.
    switch (family) {
    case FAMILY_GEV: return &table.m_GEVList[l];
    case FAMILY_DRN: return &table.m_DRNList[l];
    case FAMILY_USB: return &table.m_USBList[l];
    case FAMILY_U3V: return &table.m_U3VList[l];
    default: return nullptr;
    }
}

// An unsigned record field from a key; a key that is missing, unreadable or negative leaves it.
bool ReadUnsigned(CZKR_TinyXML& document, const char* key, uint32_t& out)
{
    // Read as signed so that a negative text can be told apart: -1 cast straight to the field's
    // type would become 4294967295.
    int32_t value = 0;
    if (!document.GetNodeText(key, value) || value < 0)
        return false;
    out = uint32_t(value);
    return true;
}

// Record fields are packed, so they are read and written through a local copy.
#define READ_FIELD(document, key, field)                                                                               \
    do {                                                                                                               \
        uint32_t value_ = (field);                                                                                     \
        if (ReadUnsigned(document, key, value_))                                                                       \
            (field) = value_;                                                                                          \
    } while (0)

// A text key into a 256-character field; a text that does not fit with its terminator is not
// cut (an address or identity cut short would name something else) but left out.
template <size_t N>
void ReadText(CZKR_TinyXML& document, const char* key, char (&field)[N])
{
    std::string text;
    // With N = 256 a text of 255 characters still fits, and 256 bytes are copied with its
    // terminator; one of 256 characters leaves the field as it was.
    if (!document.GetNodeText(key, text) || text.size() >= N)
        return;
    std::memcpy(field, text.c_str(), text.size() + 1);
}

// UserIDConfig and UserIPConfig work as switches: the identity and address texts are taken over
// only when their switch is not 0, otherwise the record keeps what it held.
void ReadGevParam(CZKR_TinyXML& document, GevDeviceInfo& record)
{
    READ_FIELD(document, "UserIDConfig", record.UserIDConfig);
    // The test looks at the record, not at the document, so when the key is missing the value
    // already in the record decides.
    if (record.UserIDConfig != 0)
        ReadText(document, "DevUID", record.DevUID);
    READ_FIELD(document, "UserIPConfig", record.UserIPConfig);
    if (record.UserIPConfig != 0) {
        ReadText(document, "DevIP", record.DevIP);
        ReadText(document, "DevGateway", record.DevGateway);
        ReadText(document, "DevSubnetMask", record.DevSubnetMask);
    }
    // From here on no switch is involved: a key that holds a number from 0 upwards replaces the
    // field, 0 included.
    READ_FIELD(document, "TimeoutHeartbeat", record.TimeoutHeartbeat);
    READ_FIELD(document, "TimeoutFirstPacket", record.TimeoutFirstPacket);
    READ_FIELD(document, "TimeoutInterPacket", record.TimeoutInterPacket);
    READ_FIELD(document, "TimeoutImageRequest", record.TimeoutImageRequest);
    READ_FIELD(document, "TimeoutImageRetrieve", record.TimeoutImageRetrieve);
    READ_FIELD(document, "PacketSize", record.PacketSize);
    READ_FIELD(document, "PacketResend", record.PacketResend);
    READ_FIELD(document, "LinkRecovery", record.LinkRecovery);
}

void ReadU3vParam(CZKR_TinyXML& document, U3vDeviceInfo& record)
{
    READ_FIELD(document, "UserIDConfig", record.UserIDConfig);
    if (record.UserIDConfig != 0)
        ReadText(document, "DevUID", record.DevUID);
    READ_FIELD(document, "TimeoutImageRequest", record.TimeoutImageRequest);
    READ_FIELD(document, "TimeoutImageRetrieve", record.TimeoutImageRetrieve);
}

// Writes to the document only. The record keeps its values in this pass, and the defaults reach it
// when a later call finds PARAM. Each insertion names its parent, so PARAM comes first, then the
// family's element, then its keys.
void InsertParamDefaults(CZKR_TinyXML& document, uint32_t family)
{
    const std::string& root = document.m_strName;
    document.InsNodeText(root, "PARAM", "");
    if (family == FAMILY_GEV) {
        document.InsNodeText("PARAM", "GEV", "");
        document.InsNodeText("GEV", "DevUID", "");
        document.InsNodeText("GEV", "DevIP", "192.168.1.100");
        document.InsNodeText("GEV", "DevGateway", "0.0.0.0");
        document.InsNodeText("GEV", "DevSubnetMask", "255.255.255.0");
        document.InsNodeText("GEV", "TimeoutHeartbeat", 5000);
        document.InsNodeText("GEV", "TimeoutFirstPacket", 4000);
        document.InsNodeText("GEV", "TimeoutInterPacket", 1000);
        document.InsNodeText("GEV", "TimeoutImageRequest", 5000);
        document.InsNodeText("GEV", "TimeoutImageRetrieve", 1000);
        document.InsNodeText("GEV", "PacketSize", 1440);
        document.InsNodeText("GEV", "PacketResend", 1);
        document.InsNodeText("GEV", "LinkRecovery", 1);
        // With both switches at 0 the texts inserted above are not copied into the record by
        // ReadGevParam until the document is changed.
        document.InsNodeText("GEV", "UserIDConfig", 0);
        document.InsNodeText("GEV", "UserIPConfig", 0);
    } else if (family == FAMILY_DRN || family == FAMILY_USB || family == FAMILY_U3V) {
        // Three families share this one element name. The readers look keys up by their own name
        // without naming the parent, so they need not know which element holds them.
        document.InsNodeText("PARAM", "USB", "");
        document.InsNodeText("USB", "UserIDConfig", 0);
        document.InsNodeText("USB", "DevUID", "");
        document.InsNodeText("USB", "TimeoutImageRequest", 5000);
        document.InsNodeText("USB", "TimeoutImageRetrieve", 1000);
    }
}

// Pairs the key a value is stored under with the identifier the device is asked for. The key text
// is not sent to the device; the name it receives comes from the application's map.
struct CameraKey {
    const char* key;
    int32_t id;
};

// Applies an element's keys to the camera, or, when the element is missing, creates it from what
// the camera reports. A key the camera cannot report is left out, so it is never set later from
// a value nobody read.
void ApplyCameraKeys(CZKR_TinyXML& document, CZKRSPECIALDEVICE* device, const char* element,
                     std::initializer_list<CameraKey> keys)
{
    // Asked once, before the loop. The element is created just below, so a second query inside the
    // loop would find it and turn every read from the camera into a set.
    const bool exists = document.QueryNode(element);
    if (!exists)
        document.InsNodeText(document.m_strName, element, "");
    for (const CameraKey& key : keys) {
        // Mode 0 means the record is named by its identifier. The name starts as all zeros, and
        // copying at most its size less one leaves the last byte zero, so a long name is cut but
        // still terminated.
        PARAM_ITEM item{0, key.id, ""};
        // The map is read only inside this scope and only when `use` tests true; otherwise the
        // item goes to the device with an empty name. The scope ends before the device is called.
        if (const AppUse use; use) {
            const auto name = theApp.m_mapIdToName.find(key.id);
            if (name != theApp.m_mapIdToName.end())
                std::strncpy(item.szParamName, name->second.c_str(), sizeof item.szParamName - 1);
        }
        PARAM_ITEM copy = item;
        int32_t value = 0;
        try {
            if (exists) {
                // The result of the set is not looked at: a value the camera refuses is passed
                // over like one that throws, and the next key follows. A key missing from an
                // existing element is not added.
                if (document.GetNodeText(key.key, value))
                    device->ParamSetValue(&copy, &value, VALUE_INT);
            } else if (device->ParamGetValue(&copy, &value, VALUE_INT) == RESULT_OK) {
                document.InsNodeText(element, key.key, value);
            }
        } catch (...) {
            // A device that cannot take or report one value does not stop the others.
        }
    }
}

} // namespace

// Data flows one way per call: from the document to the record when PARAM exists, or defaults into
// the document when it does not.
void GetXMLDevParam(uint32_t globalIndex, CZKR_TinyXML& document)
{
    ZKRSHARE* table = SharedTable();
    if (!table)
        return;
    uint32_t family = 0;
    void* record = RecordOfEntry(*table, globalIndex, family);
    if (!record)
        return;
    if (!document.QueryNode("PARAM")) {
        InsertParamDefaults(document, family);
        return;
    }
    switch (family) {
    case FAMILY_GEV: ReadGevParam(document, *static_cast<GevDeviceInfo*>(record)); break;
    case FAMILY_U3V: ReadU3vParam(document, *static_cast<U3vDeviceInfo*>(record)); break;
    case FAMILY_DRN:
    case FAMILY_USB: {
        auto& usb = *static_cast<UsbDeviceInfo*>(record);
        READ_FIELD(document, "TimeoutImageRequest", usb.TimeoutImageRequest);
        READ_FIELD(document, "TimeoutImageRetrieve", usb.TimeoutImageRetrieve);
        break;
    }
    default: break;
    }
}

// Settles the colour values between the document and the device's state first, then the camera's
// own values, which depend on a switch of the application object.
void GetXMLParam(uint32_t globalIndex)
{
    const OpenDeviceView open = OpenDeviceAt(globalIndex);
    if (!open.device || !open.state || !open.state->DeviceXml)
        return;
    SdkDeviceState& state = *open.state;
    CZKR_TinyXML& document = *state.DeviceXml;

    if (document.QueryNode("PARAM_COMMON")) {
        // These values stand where a read leaves its variable alone: filter on, and 100 per cent
        // for each colour, which is a gain of 1.0.
        int32_t enable = 1, red = 100, green = 100, blue = 100;
        document.GetNodeAttr("BayerFilter_RGB", "Enable", enable);
        document.GetNodeText("BayerFilter_Red", red);
        document.GetNodeText("BayerFilter_Green", green);
        document.GetNodeText("BayerFilter_Blue", blue);
        SdkLogLine(2, "ZKRSDK::GetXMLParam Filter_Red %d Filter_G %d Filter_B %d", red, green, blue);
        StoreRelaxed(state.BayerEnable, uint32_t(enable > 0 ? 1 : 0));
        // The document holds whole per cents and the state holds factors: 150 becomes 1.5.
        // Dividing by a double matters, since 125 / 100 in integers would be 1.
        StoreRelaxed(state.GainR, red / 100.0);
        StoreRelaxed(state.GainG, green / 100.0);
        StoreRelaxed(state.GainB, blue / 100.0);
    } else {
        // The other direction: the state's current values are written out and the state itself
        // stays unchanged. The parents go in first, PARAM_COMMON and then BayerFilter_RGB, which
        // the three gains hang under.
        document.InsNodeText(document.m_strName, "PARAM_COMMON", "");
        document.InsNodeAttr("PARAM_COMMON", "BayerFilter_RGB", "Enable", int32_t(LoadRelaxed(state.BayerEnable)));
        document.InsNodeText("BayerFilter_RGB", "BayerFilter_Red", GainPercent(LoadRelaxed(state.GainR)));
        document.InsNodeText("BayerFilter_RGB", "BayerFilter_Green", GainPercent(LoadRelaxed(state.GainG)));
        document.InsNodeText("BayerFilter_RGB", "BayerFilter_Blue", GainPercent(LoadRelaxed(state.GainB)));
    }
    // Both branches meet here, after any stores into the state, because the tables are rebuilt
    // from that state; done earlier, the rebuild would use the old gains.
    PassGainsToDisplays(state, LoadRelaxed(state.GainR), LoadRelaxed(state.GainG), LoadRelaxed(state.GainB));
    RebuildColourTables(state);

    // With this switch off the camera keys are neither set nor created; the colour values above
    // have been applied all the same.
    if (!theApp.m_bDefaultParamConfig.load(std::memory_order_relaxed))
        return;
    // The keys reach the camera in list order, so the image size is set before the offsets, whose
    // allowed range on SFNC cameras commonly depends on the size.
    ApplyCameraKeys(document, open.device, "PARAM_SFNC",
                    {{"Width", 0x1111}, {"Height", 0x1112}, {"OffsetX", 0x1113}, {"OffsetY", 0x1114},
                     {"TriggerMode", 0x120F}});
    // Has its own existence test inside ApplyCameraKeys, so this element can be created from the
    // camera while PARAM_SFNC is applied to it, or the reverse.
    ApplyCameraKeys(document, open.device, "PARAM_CUSTOM", {{"ExposureTimeRaw", 0x121A}, {"GainRaw", 0x1302}});
}
