// The shared device table and the family records. Every process that loads the SDK library sees
// one table, so the layout below is binding and pinned byte for byte.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum DeviceFamily : uint32_t {
    FAMILY_ANY = 0,
    FAMILY_GEV = 1,
    FAMILY_DRN = 2,
    FAMILY_USB = 3,
    FAMILY_U3V = 4,
    FAMILY_GRB = 5,
    FAMILY_TPX = 6,
};

enum DeviceAccessMode : uint32_t {
    DEVICE_INDEX = 0,
    DEVICE_MAC = 1,
    DEVICE_SN = 2,
};

#define ZKR_MAX_DEVICES 128

#pragma pack(push, 1)
struct UsbDeviceInfo {
    uint8_t GlobalIndex;
    char Manufacturer[256];
    char Name[256];
    char Reserved[256];
    uint8_t reserved0;
    uint16_t Version;
    uint16_t DeviceType;
    uint16_t VendorId;
    char SerialNumber[20];
    uint32_t DeviceNumber;
    uint32_t TimeoutImageRequest;
    uint32_t TimeoutImageRetrieve;
};

struct GevDeviceInfo {
    uint8_t GlobalIndex;
    char Manufacturer[256];
    char Name[256];
    char reserved0[256];
    char DevUID[256];
    char SerialNumber[256];
    char MacAddress[256];
    char DevIP[256];
    char DevSubnetMask[256];
    char DevGateway[256];
    char reserved1[512];
    char NicIP[256];
    char reserved2[515];
    uint32_t TimeoutHeartbeat;
    uint32_t TimeoutFirstPacket;
    uint32_t TimeoutInterPacket;
    uint32_t TimeoutImageRequest;
    uint32_t TimeoutImageRetrieve;
    uint32_t PacketSize;
    uint32_t reserved3;
    uint32_t PacketResend;
    uint32_t LinkRecovery;
    uint32_t UserIDConfig;
    uint32_t UserIPConfig;
};

struct U3vDeviceInfo {
    uint8_t GlobalIndex;
    char Manufacturer[256];
    char Name[256];
    char reserved0[256];
    char DevUID[256];
    char SerialNumber[256];
    char reserved1[519];
    uint32_t TimeoutImageRequest;
    uint32_t TimeoutImageRetrieve;
    uint8_t reserved2[12];
    uint32_t UserIDConfig;
};

struct GrbDeviceInfo {
    uint8_t GlobalIndex;
    char Manufacturer[256];
    char Name[256];
};

struct TpxDeviceInfo {
    uint8_t GlobalIndex;
    char Manufacturer[256];
    char Name[256];
};
#pragma pack(pop)

struct DeviceEntry {
    uint32_t OnLineStatus;
    uint32_t Opened;
    uint32_t ListIndex;
    uint32_t Family;
    void* Module;     // meaningful only in the process that opened the device
    void* Device;
    void* State;
    uint64_t reserved; // the opening process's id (0 when none)
};

struct ZKRSHARE {
    uint8_t m_iTotalDevNumber;
    uint8_t m_iDRNDevNumber;
    uint8_t m_iUSBDevNumber;
    uint8_t reserved0[5];
    uint32_t m_nBusy;
    uint32_t reserved1; // the busy word holder's process id
    DeviceEntry m_DevList[ZKR_MAX_DEVICES];
    UsbDeviceInfo m_USBList[ZKR_MAX_DEVICES];
    UsbDeviceInfo m_DRNList[ZKR_MAX_DEVICES];
    GevDeviceInfo m_GEVList[ZKR_MAX_DEVICES];
    U3vDeviceInfo m_U3VList[ZKR_MAX_DEVICES];
    TpxDeviceInfo m_TPXList[ZKR_MAX_DEVICES];
    GrbDeviceInfo m_GRBList[ZKR_MAX_DEVICES];
};

// What KX_DeviceGetInfo fills for the caller.
struct DeviceInfo {
    uint32_t OnLineStatus;
    uint32_t Opened;
    uint32_t Family;
    void* FamilyRecord;
};

#ifdef __cplusplus
static_assert(sizeof(UsbDeviceInfo) == 808);
static_assert(offsetof(UsbDeviceInfo, Name) == 257);
static_assert(offsetof(UsbDeviceInfo, Reserved) == 513);
static_assert(offsetof(UsbDeviceInfo, Version) == 770);
static_assert(offsetof(UsbDeviceInfo, DeviceType) == 772);
static_assert(offsetof(UsbDeviceInfo, VendorId) == 774);
static_assert(offsetof(UsbDeviceInfo, SerialNumber) == 776);
static_assert(offsetof(UsbDeviceInfo, DeviceNumber) == 796);
static_assert(offsetof(UsbDeviceInfo, TimeoutImageRequest) == 800);
static_assert(offsetof(UsbDeviceInfo, TimeoutImageRetrieve) == 804);
static_assert(sizeof(GevDeviceInfo) == 3632);
static_assert(offsetof(GevDeviceInfo, DevUID) == 0x301);
static_assert(offsetof(GevDeviceInfo, MacAddress) == 0x501);
static_assert(offsetof(GevDeviceInfo, NicIP) == 0xB01);
static_assert(offsetof(GevDeviceInfo, TimeoutHeartbeat) == 0xE04);
static_assert(offsetof(GevDeviceInfo, TimeoutImageRequest) == 0xE10);
static_assert(offsetof(GevDeviceInfo, PacketResend) == 0xE20);
static_assert(offsetof(GevDeviceInfo, UserIPConfig) == 0xE2C);
static_assert(sizeof(U3vDeviceInfo) == 1824);
static_assert(offsetof(U3vDeviceInfo, SerialNumber) == 0x401);
static_assert(offsetof(U3vDeviceInfo, TimeoutImageRequest) == 0x708);
static_assert(offsetof(U3vDeviceInfo, reserved2) == 0x710);
static_assert(offsetof(U3vDeviceInfo, UserIDConfig) == 0x71C);
static_assert(sizeof(GrbDeviceInfo) == 513);
static_assert(sizeof(TpxDeviceInfo) == 513);
static_assert(sizeof(DeviceEntry) == 48);
static_assert(sizeof(DeviceInfo) == 24);
static_assert(offsetof(DeviceEntry, Module) == 16);
static_assert(offsetof(DeviceEntry, State) == 32);
static_assert(offsetof(ZKRSHARE, m_nBusy) == 0x8);
static_assert(offsetof(ZKRSHARE, m_DevList) == 0x10);
static_assert(offsetof(ZKRSHARE, m_USBList) == 0x1810);
static_assert(offsetof(ZKRSHARE, m_DRNList) == 0x1AC10);
static_assert(offsetof(ZKRSHARE, m_GEVList) == 0x34010);
static_assert(offsetof(ZKRSHARE, m_U3VList) == 0xA5810);
static_assert(offsetof(ZKRSHARE, m_TPXList) == 0xDE810);
static_assert(offsetof(ZKRSHARE, m_GRBList) == 0xEE890);
static_assert(sizeof(ZKRSHARE) == 1042704);
#endif
