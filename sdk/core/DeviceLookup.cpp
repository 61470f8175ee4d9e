// FindDevListIndex and the checked resolution of a key into table indexes.
#include "core/DeviceLookup.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/SharedTable.h"

namespace {

// Caller texts are bounded like the table's own fields: nothing longer can match.
constexpr size_t kKeyMax = 256;

std::string KeyText(const void* key)
{
    const char* text = static_cast<const char*>(key);
    return std::string(text, strnlen(text, kKeyMax));
}

const char* FamilyWord(uint32_t family)
{
    switch (family) {
    case FAMILY_GEV: return "GEV";
    case FAMILY_DRN: return "DRN";
    case FAMILY_USB: return "USB";
    case FAMILY_U3V: return "U3V";
    default: return nullptr;
    }
}

// The serial text of entry `g`'s record, or false for families whose records hold none.
bool SerialOfEntry(const ZKRSHARE& table, const DeviceEntry& entry, std::string& serial)
{
    auto& t = const_cast<ZKRSHARE&>(table);
    const void* record = FamilyRecordAt(t, entry.Family, entry.ListIndex);
    if (!record)
        return false;
    switch (entry.Family) {
    case FAMILY_GEV: serial = FieldText(static_cast<const GevDeviceInfo*>(record)->SerialNumber); return true;
    case FAMILY_DRN:
    case FAMILY_USB: serial = FieldText(static_cast<const UsbDeviceInfo*>(record)->SerialNumber); return true;
    case FAMILY_U3V: serial = FieldText(static_cast<const U3vDeviceInfo*>(record)->SerialNumber); return true;
    default: return false;
    }
}

void Line(LogLineFn log, uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Line(LogLineFn log, uint32_t level, const char* format, ...)
{
    if (!log)
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log(level, text);
}

} // namespace

int32_t FindDevListIndex(const ZKRSHARE& table, const void* key, uint32_t accessMode, uint32_t family,
                         LogLineFn log)
{
    const uint32_t n = DeviceCount(table);
    switch (accessMode) {
    case DEVICE_INDEX: {
        int32_t index;
        std::memcpy(&index, key, sizeof index);
        Line(log, 1, "ZKRSDK::FindDevListIndex--Access Device By DEVICE_INDEX = %d", index);
        return index;
    }
    case DEVICE_MAC: {
        const std::string mac = KeyText(key);
        Line(log, 1, "ZKRSDK::FindDevListIndex--Access Device By DEVICE_MAC = %s", mac.c_str());
        if (family == FAMILY_ANY || family == FAMILY_GEV) {
            for (uint32_t g = 0; g < n; ++g) {
                const DeviceEntry& entry = table.m_DevList[g];
                if (entry.Family != FAMILY_GEV || entry.ListIndex >= ZKR_MAX_DEVICES)
                    continue;
                if (FieldText(table.m_GEVList[entry.ListIndex].MacAddress) != mac)
                    continue;
                Line(log, 2, "ZKRSDK::FindDevListIndex--DEVICE_MAC [%s] Found @ Global Index %d and GEV Index %d",
                             mac.c_str(), int(g), int(entry.ListIndex));
                return int32_t(family == FAMILY_ANY ? g : entry.ListIndex);
            }
        }
        Line(log, 2, "ZKRSDK::FindDevListIndex--DEVICE_MAC [%s] Not Found!", mac.c_str());
        return -1;
    }
    case DEVICE_SN: {
        const std::string sn = KeyText(key);
        Line(log, 1, "ZKRSDK::FindDevListIndex--Access Device By DEVICE_SN = %s", sn.c_str());
        for (uint32_t g = 0; g < n; ++g) {
            const DeviceEntry& entry = table.m_DevList[g];
            if (family != FAMILY_ANY && family != entry.Family)
                continue;
            std::string serial;
            if (!SerialOfEntry(table, entry, serial) || serial != sn)
                continue;
            Line(log, 2, "ZKRSDK::FindDevListIndex--DEVICE_SN [%s] Found @ Global Index %d and %s Index %d",
                         sn.c_str(), int(g), FamilyWord(entry.Family), int(entry.ListIndex));
            return int32_t(family == FAMILY_ANY ? g : entry.ListIndex);
        }
        Line(log, 2, "ZKRSDK::FindDevListIndex--DEVICE_SN [%s] Not Found!", sn.c_str());
        return -1;
    }
    default:
        return -1;
    }
}

RESULT_CODE ResolveDeviceKey(ZKRSHARE& table, const void* key, uint32_t accessMode, uint32_t family,
                             DeviceSlot& slot, LogLineFn log)
{
    if (!key)
        return RESULT_INVALID_PARAMETER;
    const uint32_t index = uint32_t(FindDevListIndex(table, key, accessMode, family, log));
    if (family != FAMILY_ANY && family != FAMILY_DRN && family != FAMILY_USB)
        return RESULT_INVALID_PARAMETER;
    const uint32_t n = DeviceCount(table);
    uint32_t g, l, f;
    if (family == FAMILY_ANY) {
        if (index >= n)
            return RESULT_INVALID_PARAMETER;
        g = index;
        l = table.m_DevList[g].ListIndex;
        f = table.m_DevList[g].Family;
    } else {
        if (index >= FamilyCount(table, family))
            return RESULT_INVALID_PARAMETER;
        l = index;
        f = family;
        g = static_cast<const uint8_t*>(FamilyRecordAt(table, family, l))[0];
        if (g >= n || table.m_DevList[g].Family != f || table.m_DevList[g].ListIndex != l)
            return RESULT_INVALID_PARAMETER;
    }
    // Every family record begins with the index of the entry that owns it.
    const void* record = FamilyRecordAt(table, f, l);
    if (!record || static_cast<const uint8_t*>(record)[0] != g)
        return RESULT_INVALID_PARAMETER;
    slot = {g, l, f};
    return RESULT_OK;
}
