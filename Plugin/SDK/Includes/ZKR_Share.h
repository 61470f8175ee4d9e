// The shared device table and the family records. Every process that loads the SDK library sees
// one table, so the layout below is binding and pinned byte for byte.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ZKR_Export.h"

// Defines one fixed-size block, ZKRSHARE, that processes read and write in place. It opens with
// counts and a busy word, followed by a list of general device entries and then one list of
// records per device family, each with ZKR_MAX_DEVICES slots. A DeviceEntry holds state common to
// the families, while the family records hold names, addresses and timeouts. DeviceInfo lies
// outside the block and pairs an entry's status with a pointer to a family record. The assertions
// at the end stop the build when a member moves.
ZKR_ENUM(DeviceFamily, uint32_t) {
    FAMILY_ANY = 0,
    FAMILY_GEV = 1,
    FAMILY_DRN = 2,
    FAMILY_USB = 3,
    FAMILY_U3V = 4,
    FAMILY_GRB = 5,
    FAMILY_TPX = 6,
};

ZKR_ENUM(DeviceAccessMode, uint32_t) {
    DEVICE_INDEX = 0,
    DEVICE_MAC = 1,
    DEVICE_SN = 2,
};

// Part of the binary layout, not just a limit: another value shifts every list after m_DevList and
// changes sizeof(ZKRSHARE). At 128, indexes 0 to 127 and the full count both fit the uint8_t
// fields.
#define ZKR_MAX_DEVICES 128

#pragma pack(push, 1)
typedef struct UsbDeviceInfo {
    uint8_t GlobalIndex;
    char Manufacturer[256];
    char Name[256];
    char Reserved[256];
    // Packing adds no padding, so this byte puts Version on an even offset: 1 + 3 * 256 = 769,
    // plus 1 is 770.
    uint8_t reserved0;
    uint16_t Version;
    uint16_t DeviceType;
    uint16_t VendorId;
    // Only 20 bytes here, against 256 in the GEV and U3V records, so a copy must be bounded by
    // this field's own size.
    char SerialNumber[20];
    uint32_t DeviceNumber;
    uint32_t TimeoutImageRequest;
    uint32_t TimeoutImageRetrieve;
} UsbDeviceInfo;

typedef struct GevDeviceInfo {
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
    // The odd length realigns the integers that follow: NicIP ends at 0xC01, and 515 more bytes
    // lead to 0xE04, a multiple of four.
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
} GevDeviceInfo;

typedef struct U3vDeviceInfo {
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
} U3vDeviceInfo;

typedef struct GrbDeviceInfo {
    uint8_t GlobalIndex;
    char Manufacturer[256];
    char Name[256];
} GrbDeviceInfo;

typedef struct TpxDeviceInfo {
    uint8_t GlobalIndex;
    char Manufacturer[256];
    char Name[256];
} TpxDeviceInfo;
#pragma pack(pop)

typedef struct DeviceEntry {
    uint32_t OnLineStatus;
    uint32_t Opened;
    uint32_t ListIndex;
    uint32_t Family;
    void* Module;     // meaningful only in the process that opened the device
    // Device and State are addresses as well, so another process must not dereference them.
    void* Device;
    void* State;
    uint64_t reserved; // the opening process's id (0 when none)
} DeviceEntry;

typedef struct ZKRSHARE {
    uint8_t m_iTotalDevNumber;
    uint8_t m_iDRNDevNumber;
    uint8_t m_iUSBDevNumber;
    uint8_t reserved0;
    uint32_t reserved2; // counts the busy word's takings, so a waiter sees it change hands
    // Sits at offset 8, naturally aligned, as atomic access to a word shared between processes
    // needs.
    uint32_t m_nBusy;
    uint32_t reserved1; // the busy word holder's process id
    DeviceEntry m_DevList[ZKR_MAX_DEVICES];
    UsbDeviceInfo m_USBList[ZKR_MAX_DEVICES];
    // DRN devices use the same record type as USB devices but have a list of their own.
    UsbDeviceInfo m_DRNList[ZKR_MAX_DEVICES];
    GevDeviceInfo m_GEVList[ZKR_MAX_DEVICES];
    U3vDeviceInfo m_U3VList[ZKR_MAX_DEVICES];
    TpxDeviceInfo m_TPXList[ZKR_MAX_DEVICES];
    GrbDeviceInfo m_GRBList[ZKR_MAX_DEVICES];
} ZKRSHARE;

// What KX_DeviceGetInfo fills for the caller.
typedef struct DeviceInfo {
    uint32_t OnLineStatus;
    uint32_t Opened;
    uint32_t Family;
    // Carries no type itself; Family is what tells a reader which record type it points to.
    void* FamilyRecord;
} DeviceInfo;

ZKR_STATIC_ASSERT(sizeof(UsbDeviceInfo) == 808);
ZKR_STATIC_ASSERT(offsetof(UsbDeviceInfo, Name) == 257);
ZKR_STATIC_ASSERT(offsetof(UsbDeviceInfo, Reserved) == 513);
ZKR_STATIC_ASSERT(offsetof(UsbDeviceInfo, Version) == 770);
ZKR_STATIC_ASSERT(offsetof(UsbDeviceInfo, DeviceType) == 772);
ZKR_STATIC_ASSERT(offsetof(UsbDeviceInfo, VendorId) == 774);
ZKR_STATIC_ASSERT(offsetof(UsbDeviceInfo, SerialNumber) == 776);
ZKR_STATIC_ASSERT(offsetof(UsbDeviceInfo, DeviceNumber) == 796);
ZKR_STATIC_ASSERT(offsetof(UsbDeviceInfo, TimeoutImageRequest) == 800);
ZKR_STATIC_ASSERT(offsetof(UsbDeviceInfo, TimeoutImageRetrieve) == 804);
ZKR_STATIC_ASSERT(sizeof(GevDeviceInfo) == 3632);
ZKR_STATIC_ASSERT(offsetof(GevDeviceInfo, DevUID) == 0x301);
ZKR_STATIC_ASSERT(offsetof(GevDeviceInfo, MacAddress) == 0x501);
ZKR_STATIC_ASSERT(offsetof(GevDeviceInfo, NicIP) == 0xB01);
ZKR_STATIC_ASSERT(offsetof(GevDeviceInfo, TimeoutHeartbeat) == 0xE04);
ZKR_STATIC_ASSERT(offsetof(GevDeviceInfo, TimeoutImageRequest) == 0xE10);
ZKR_STATIC_ASSERT(offsetof(GevDeviceInfo, PacketResend) == 0xE20);
ZKR_STATIC_ASSERT(offsetof(GevDeviceInfo, UserIPConfig) == 0xE2C);
ZKR_STATIC_ASSERT(sizeof(U3vDeviceInfo) == 1824);
ZKR_STATIC_ASSERT(offsetof(U3vDeviceInfo, SerialNumber) == 0x401);
ZKR_STATIC_ASSERT(offsetof(U3vDeviceInfo, TimeoutImageRequest) == 0x708);
ZKR_STATIC_ASSERT(offsetof(U3vDeviceInfo, reserved2) == 0x710);
ZKR_STATIC_ASSERT(offsetof(U3vDeviceInfo, UserIDConfig) == 0x71C);
ZKR_STATIC_ASSERT(sizeof(GrbDeviceInfo) == 513);
ZKR_STATIC_ASSERT(sizeof(TpxDeviceInfo) == 513);
// Four 32-bit words, three pointers and one 64-bit word make 16 + 24 + 8 = 48, which holds only
// with 8-byte pointers, so a 32-bit build stops here.
ZKR_STATIC_ASSERT(sizeof(DeviceEntry) == 48);
ZKR_STATIC_ASSERT(sizeof(DeviceInfo) == 24);
ZKR_STATIC_ASSERT(offsetof(DeviceEntry, Module) == 16);
ZKR_STATIC_ASSERT(offsetof(DeviceEntry, State) == 32);
ZKR_STATIC_ASSERT(offsetof(ZKRSHARE, reserved2) == 0x4);
ZKR_STATIC_ASSERT(offsetof(ZKRSHARE, m_nBusy) == 0x8);
ZKR_STATIC_ASSERT(offsetof(ZKRSHARE, m_DevList) == 0x10);
// Each list starts where the one before it ends: 0x10 + 128 * 48 = 0x1810, and then 0x1810 + 128 *
// 808 = 0x1AC10 for m_DRNList.
ZKR_STATIC_ASSERT(offsetof(ZKRSHARE, m_USBList) == 0x1810);
ZKR_STATIC_ASSERT(offsetof(ZKRSHARE, m_DRNList) == 0x1AC10);
ZKR_STATIC_ASSERT(offsetof(ZKRSHARE, m_GEVList) == 0x34010);
ZKR_STATIC_ASSERT(offsetof(ZKRSHARE, m_U3VList) == 0xA5810);
ZKR_STATIC_ASSERT(offsetof(ZKRSHARE, m_TPXList) == 0xDE810);
ZKR_STATIC_ASSERT(offsetof(ZKRSHARE, m_GRBList) == 0xEE890);
ZKR_STATIC_ASSERT(sizeof(ZKRSHARE) == 1042704);
