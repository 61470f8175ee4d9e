// KX_DeviceScan: brings the shared device table up to date with the DRN cameras of the KSJ camera
// library and the USB3 cameras of the USB device list. The scan holds the busy word, so scans and
// opens in different processes never interleave their table writes. Readers take no lock: the
// scan works out the new on-line state of every known entry first and stores each one once, so
// a reader sees a camera's old state or its new one, never a plugged camera off-line between the
// two passes.
#include <bitset>
#include <cstring>
#include <string>

#include "KSJApi.h"
#include "KX_SDK_Device.h"
#include "ZKR_ExportGuard.h"
#include "ZKR_TinyXML.h"
#include "core/BusyWord.h"
#include "core/DeviceSettings.h"
#include "core/KsjModelNames.h"
#include "core/SdkContext.h"
#include "core/SharedTable.h"
#include "zkr/usb/usb.h"

namespace {

constexpr uint16_t kUsbVendorId = 0x04B4;
constexpr size_t kSerialMax = sizeof(UsbDeviceInfo::SerialNumber) - 1;

template <size_t N>
void CopyText(char (&field)[N], const std::string& text)
{
    const size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
}

// The entries a scan found, by global index.
using FoundEntries = std::bitset<ZKR_MAX_DEVICES>;

// Known already: an entry of `family` whose record has this serial and device type is found.
bool MarkKnownOnline(ZKRSHARE& table, uint32_t family, const std::string& serial, uint16_t deviceType,
                     const std::string& name, const char* familyWord, FoundEntries& found)
{
    const uint32_t n = DeviceCount(table);
    for (uint32_t g = 0; g < n; ++g) {
        if (table.m_DevList[g].Family != family)
            continue;
        const UsbDeviceInfo* record = UsbRecordOfEntry(table, g);
        if (!record || FieldText(record->SerialNumber) != serial || record->DeviceType != deviceType)
            continue;
        SdkLogLine(2, "ZKRSDK::Same Device Existed (%s), GlobalID:%d,UID:%s,SN:%s", familyWord, int(g), name.c_str(),
                   serial.c_str());
        found.set(g);
        return true;
    }
    return false;
}

// Appends entry n with its record at the end of `family`'s list; false when the table or the
// list is full.
bool AddDevice(ZKRSHARE& table, uint32_t family, UsbDeviceInfo record)
{
    const uint32_t n = DeviceCount(table);
    uint8_t& listCount = family == FAMILY_DRN ? table.m_iDRNDevNumber : table.m_iUSBDevNumber;
    if (n >= ZKR_MAX_DEVICES || table.m_iTotalDevNumber >= ZKR_MAX_DEVICES || listCount >= ZKR_MAX_DEVICES)
        return false;
    const uint32_t l = listCount;
    record.GlobalIndex = uint8_t(n);
    SdkLogLine(1, family == FAMILY_DRN ? "ZKRSDK::Insert DRN DEV infos!" : "ZKRSDK::Insert USB DEV infos!");
    (family == FAMILY_DRN ? table.m_DRNList : table.m_USBList)[l] = record;
    DeviceEntry& entry = table.m_DevList[n];
    entry = DeviceEntry{}; // not yet counted, so no reader looks at it
    entry.OnLineStatus = 1;
    entry.ListIndex = l;
    entry.Family = family;
    if (AppConfigEnabled()) {
        try {
            CZKR_TinyXML document((family == FAMILY_DRN ? "DRN_" : "USB_") + FieldText(record.SerialNumber));
            GetXMLDevParam(n, document);
        } catch (...) {
            // The settings step has no result the scan uses.
        }
    }
    // Counted last: a reader that sees either count sees the record and the entry.
    __atomic_store_n(&listCount, uint8_t(l + 1), __ATOMIC_RELEASE);
    __atomic_store_n(&table.m_iTotalDevNumber, uint8_t(n + 1), __ATOMIC_RELEASE);
    return true;
}

void ScanDrn(ZKRSHARE& table, FoundEntries& found)
{
    const int count = KSJ_DeviceGetCount();
    for (int i = 0; i < count; ++i) {
        int type = 0, serial = 0;
        uint16_t firmware = 0, fpga = 0;
        if (KSJ_DeviceGetInformationEx(i, &type, &serial, &firmware, &fpga) != 1)
            break; // the remaining cameras are not listed in this scan
        const std::string serialText = std::to_string(serial);
        const std::string name = KsjModelName(type);
        if (MarkKnownOnline(table, FAMILY_DRN, serialText, uint16_t(type), name, "DRN", found))
            continue;
        UsbDeviceInfo record{};
        CopyText(record.Manufacturer, "ZENTARIC");
        CopyText(record.Name, name);
        record.DeviceType = uint16_t(type);
        record.Version = firmware;
        record.VendorId = fpga;
        CopyText(record.SerialNumber, serialText);
        AddDevice(table, FAMILY_DRN, record);
    }
}

// False when the USB layer cannot start: nothing is listed.
bool ScanUsb(ZKRSHARE& table, FoundEntries& found)
{
    if (!zkr::usb::LayerReady())
        return false;
    const std::vector<zkr::usb::DeviceIdentity> devices = zkr::usb::ListDevices(kUsbVendorId);
    for (size_t i = 0; i < devices.size() && i < 256; ++i) {
        const zkr::usb::DeviceIdentity& device = devices[i];
        if (device.vendorId != kUsbVendorId)
            continue;
        // A serial that does not fit its field is passed over: cutting it could make two cameras one.
        const std::string serial = device.serial.substr(0, device.serial.find('\0'));
        if (serial.size() > kSerialMax)
            continue;
        const std::string name = device.product.substr(0, std::min<size_t>(device.product.find('\0'), 255));
        if (MarkKnownOnline(table, FAMILY_USB, serial, device.productId, name, "USB", found))
            continue;
        UsbDeviceInfo record{};
        CopyText(record.Manufacturer, "ZENTARIC");
        CopyText(record.Name, name);
        record.DeviceType = device.productId;
        record.Version = device.release;
        record.VendorId = device.vendorId;
        record.DeviceNumber = uint32_t(i);
        record.TimeoutImageRequest = 5000;
        record.TimeoutImageRetrieve = 1000;
        CopyText(record.SerialNumber, serial);
        AddDevice(table, FAMILY_USB, record);
    }
    return true;
}

void LogEntries(ZKRSHARE& table)
{
    const uint32_t n = DeviceCount(table);
    for (uint32_t g = 0; g < n; ++g) {
        const DeviceEntry& entry = table.m_DevList[g];
        const void* record = FamilyRecordAt(table, entry.Family, entry.ListIndex);
        if (!record)
            continue;
        if (entry.Family == FAMILY_GEV) {
            const auto* gev = static_cast<const GevDeviceInfo*>(record);
            SdkLogLine(2, "KX_SDK::KX_DeviceScan--[INDEX:%d] m_GEVList[%d]: IP:%s MAC:%s NICIP:%s Name:%s SN:%s OnLineStatus:%d",
                       int(g), int(entry.ListIndex), FieldText(gev->DevIP).c_str(), FieldText(gev->MacAddress).c_str(),
                       FieldText(gev->NicIP).c_str(), FieldText(gev->Name).c_str(), FieldText(gev->SerialNumber).c_str(),
                       int(entry.OnLineStatus));
            continue;
        }
        const char* list = nullptr;
        std::string name;
        switch (entry.Family) {
        case FAMILY_DRN: list = "m_DRNList"; name = FieldText(static_cast<const UsbDeviceInfo*>(record)->Name); break;
        case FAMILY_USB: list = "m_USBList"; name = FieldText(static_cast<const UsbDeviceInfo*>(record)->Name); break;
        case FAMILY_U3V: list = "m_U3VList"; name = FieldText(static_cast<const U3vDeviceInfo*>(record)->Name); break;
        case FAMILY_GRB: list = "m_GRBList"; name = FieldText(static_cast<const GrbDeviceInfo*>(record)->Name); break;
        case FAMILY_TPX: list = "m_TPXList"; name = FieldText(static_cast<const TpxDeviceInfo*>(record)->Name); break;
        default: continue;
        }
        SdkLogLine(2, "KX_SDK::KX_DeviceScan--[INDEX:%d] %s[%d]: Name:%s OnLineStatus:%d", int(g), list,
                   int(entry.ListIndex), name.c_str(), int(entry.OnLineStatus));
    }
}

// Stores the scan's answer for each entry of the scanned family that was in the table when it
// began: on line when found, off line otherwise. Entries the scan added are on line already.
void PublishOnLine(ZKRSHARE& table, uint32_t known, uint32_t family, const FoundEntries& found)
{
    for (uint32_t g = 0; g < known; ++g)
        if (family == FAMILY_ANY || table.m_DevList[g].Family == family)
            __atomic_store_n(&table.m_DevList[g].OnLineStatus, found.test(g) ? 1u : 0u, __ATOMIC_RELAXED);
}

RESULT_CODE Scan(ZKRSHARE& table, uint8_t* pDeviceCount, uint32_t family)
{
    BusyWordLock busy(table, "KX_DeviceScan", SdkLogText);
    if (!busy.Held())
        return RESULT_TIMEOUT;
    uint32_t n = DeviceCount(table);
    SdkLogLine(2, "KX_SDK::KX_DeviceScan--m_iTotalDevNumber is %d", int(n));
    if (n != uint32_t(table.m_iDRNDevNumber) + table.m_iUSBDevNumber)
        SdkLogLine(4, "KX_SDK::KX_DeviceScan--Total Device Num %d DONNOT Match Sum of Specific Device Num %d, GEV:%d,DRN:%d,USB:%d,U3V:%d,GRB:%d,TPX:%d",
                   int(n), table.m_iDRNDevNumber + table.m_iUSBDevNumber, 0, table.m_iDRNDevNumber,
                   table.m_iUSBDevNumber, 0, 0, 0);
    const uint32_t known = n;
    FoundEntries found;

    SdkLogLine(0, "KX_SDK::KX_DeviceScan--Scan GEV Device Start!");
    SdkLogLine(0, "KX_SDK::KX_DeviceScan--Scan DRN Device Start!");
    KSJ_Init();
    if (family == FAMILY_ANY || family == FAMILY_DRN)
        ScanDrn(table, found);
    KSJ_UnInit();
    SdkLogLine(0, "KX_SDK::KX_DeviceScan--Scan DRN Device End!");
    SdkLogLine(0, "KX_SDK::KX_DeviceScan--Scan USB Device Start!");
    // A USB layer that cannot start ends the scan at once: the count is not written.
    if ((family == FAMILY_ANY || family == FAMILY_USB) && !ScanUsb(table, found)) {
        PublishOnLine(table, known, family, found); // what the DRN pass found, the rest off line
        return RESULT_DEVICE_ERROR;
    }
    PublishOnLine(table, known, family, found);
    SdkLogLine(0, "KX_SDK::KX_DeviceScan--Scan USB Device End!");
    SdkLogLine(0, "KX_SDK::KX_DeviceScan--Scan GRB Device Start!");
    SdkLogLine(0, "KX_SDK::KX_DeviceScan--Scan GRB Device End!");
    SdkLogLine(0, "KX_SDK::KX_DeviceScan--Scan TPX Device Start!");
    SdkLogLine(0, "KX_SDK::KX_DeviceScan--Scan TPX Device End!");

    n = DeviceCount(table);
    const int sum = table.m_iDRNDevNumber + table.m_iUSBDevNumber;
    if (int(n) != sum)
        SdkLogLine(4, "KX_SDK::KX_DeviceScan--Total Device Num %d  Find Device Num %d\xEF\xBC\x88GEV:%d,DRN:%d,USB:%d,U3V:%d,GRB:%d,TPX:%d\xEF\xBC\x89",
                   int(n), sum, 0, table.m_iDRNDevNumber, table.m_iUSBDevNumber, 0, 0, 0);
    LogEntries(table);
    SdkLogLine(2, "KX_SDK::KX_DeviceScan--Global Device Num:%d", int(n));

    switch (family) {
    case FAMILY_DRN:
        *pDeviceCount = table.m_iDRNDevNumber;
        SdkLogLine(2, "KX_SDK::KX_DeviceScan--DRN Device Num:%d", int(*pDeviceCount));
        break;
    case FAMILY_USB:
        *pDeviceCount = table.m_iUSBDevNumber;
        SdkLogLine(2, "KX_SDK::KX_DeviceScan--USB Device Num:%d", int(*pDeviceCount));
        break;
    case FAMILY_GEV: *pDeviceCount = 0; SdkLogLine(2, "KX_SDK::KX_DeviceScan--GEV Device Num:%d", 0); break;
    case FAMILY_U3V: *pDeviceCount = 0; SdkLogLine(2, "KX_SDK::KX_DeviceScan--U3V Device Num:%d", 0); break;
    case FAMILY_GRB: *pDeviceCount = 0; SdkLogLine(2, "KX_SDK::KX_DeviceScan--GRB Device Num:%d", 0); break;
    case FAMILY_TPX: *pDeviceCount = 0; SdkLogLine(2, "KX_SDK::KX_DeviceScan--TPX Device Num:%d", 0); break;
    default: *pDeviceCount = uint8_t(n); break;
    }
    return RESULT_OK;
}

} // namespace

RESULT_CODE KX_DeviceScan(uint8_t* pDeviceCount, uint32_t family)
{
    return zkr::GuardResult(RESULT_DEVICE_ERROR, [&]() -> RESULT_CODE {
        if (!pDeviceCount)
            return RESULT_INVALID_PARAMETER;
        ZKRSHARE* table = SharedTable();
        if (!table)
            return RESULT_DEVICE_ERROR;
        return Scan(*table, pDeviceCount, family);
    });
}
