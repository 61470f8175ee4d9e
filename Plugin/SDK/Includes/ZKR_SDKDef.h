// Result codes and the records that cross the SDK's exported interface and the plug-in boundary.
// Layouts are binding between separately built libraries; every size and offset is pinned below.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ZKR_Export.h"

typedef uint32_t RESULT_CODE;

ZKR_CONSTANTS(RESULT_CODE) {
    RESULT_OK = 0,
    RESULT_ERROR = 0x1001,
    RESULT_INVALID_HANDLE = 0x1002,
    RESULT_INVALID_PARAMETER = 0x1003,
    RESULT_NOT_OPENED = 0x1004,
    RESULT_ALREADY_OPENED = 0x1005,
    RESULT_OPEN_FAILED = 0x1006,
    RESULT_CLOSE_FAILED = 0x1007,
    RESULT_DEVICE_ERROR = 0x1008,
    RESULT_INVALID_STATE = 0x1009,
    RESULT_LENGTH_ERROR = 0x100A,
    // 0x100B and 0x100C are not assigned.
    RESULT_NOT_SUPPORTED = 0x100D,
    RESULT_REFUSED = 0x100E,
    RESULT_NO_MEMORY = 0x100F,
    RESULT_SAVE_FAILED = 0x1010,
    // 0x1011 is not assigned.
    RESULT_FAILED = 0x1012,
    RESULT_CAPTURE_FAILED = 0x1013,
    RESULT_TIMEOUT = 0x1014,
    RESULT_RECORDER_PATH = 0x2001,
    RESULT_RECORDER_LOAD = 0x2002,
    RESULT_RECORDER_ENTRY = 0x2003,
    RESULT_RECORDER_START = 0x2004,
    RESULT_CAPTURE_RUNNING = 0x2101,
    RESULT_CAPTURE_STOPPED = 0x2102,
};

// The device handle: the address of the plug-in's device object, opaque to applications.
typedef void* DEVICE_HANDLE;

typedef struct FrameInfo {
    uint32_t FrameNumber;
    uint32_t Size;        // image bytes at Buffer; on input to a single-frame grab: capacity
    uint32_t Width;
    uint32_t Height;
    uint8_t Bits;         // significant bits per pixel
    uint8_t reserved0[7];
    uint8_t* Buffer;      // packed rows, top row first; never owned by the record
    uint32_t Status;
    uint32_t PixType;     // PFNC pixel-format code
    uint32_t TimeStamp;
    uint32_t reserved1;
} FrameInfo;

// Called on a thread of the device for every frame; frame.Buffer belongs to the device and is
// valid only until the callback returns.
typedef void (*FrameCallback)(DEVICE_HANDLE hDevice, FrameInfo frame, void* pUser);
// Called on a thread of the device for an InfoEvent.
typedef void (*InfoCallback)(DEVICE_HANDLE hDevice, uint32_t event, void* pUser);

ZKR_ENUM(FrameCallbackKind, uint32_t) {
    FRAME_CALLBACK_RAW = 0,
    FRAME_CALLBACK_RGB = 1,
    FRAME_CALLBACK_AUX = 2,
};

ZKR_ENUM(InfoEvent, uint32_t) {
    INFO_DEVICE_LOST = 0,
    INFO_DEVICE_RECONNECTED = 2,
};

typedef struct PARAM_ITEM {
    uint32_t lMode;          // 0: named by lParamID, else by szParamName
    int32_t lParamID;
    char szParamName[256];
} PARAM_ITEM;

ZKR_ENUM(PARAM_VALUE_TYPE, uint32_t) {
    VALUE_INT = 0,
    VALUE_FLOAT = 1,
    VALUE_STRING = 2,
};

ZKR_ENUM(PARAM_CLASS, uint32_t) {
    CLASS_INT = 1,
    CLASS_ENUM = 2,
    CLASS_BOOL = 3,
    CLASS_FLOAT = 4,
    CLASS_COMMAND = 6,
};

ZKR_ENUM(PARAM_VALID, uint32_t) {
    VALID_NONE = 0,
    VALID_READ = 1,
    VALID_WRITE = 2,
    VALID_READWRITE = 3,
};

#define MAX_ENUM 64

typedef struct PARAM_ENUM_ENTRY {
    uint32_t Index;
    uint32_t Value;
    char EntryName[256];
    char Description[256];
    uint32_t Access;
    uint32_t Available;
} PARAM_ENUM_ENTRY;

typedef struct PARAM_ENUM_BLOCK {
    uint32_t Count;
    PARAM_ENUM_ENTRY Entries[MAX_ENUM];
    uint32_t CurrentValue;
    char EnumName[256];
} PARAM_ENUM_BLOCK;

typedef struct PARAM_ENUM_INFO {
    char szParamName[256];
    char szParamName2[256];
    char szParamName3[256];
    uint32_t lParamID;
    uint32_t lClassType;
    uint8_t reserved[8];
    PARAM_ENUM_BLOCK* pEnum;
} PARAM_ENUM_INFO;

// GenICam PFNC pixel-format codes used by the system.
ZKR_CONSTANTS(uint32_t) {
    PIX_MONO8 = 0x01080001,
    PIX_MONO10 = 0x01100003,
    PIX_MONO12 = 0x01100005,
    PIX_MONO14 = 0x01100025,
    PIX_MONO16 = 0x01100007,
    PIX_BAYGR8 = 0x01080008,
    PIX_BAYRG8 = 0x01080009,
    PIX_BAYGB8 = 0x0108000A,
    PIX_BAYBG8 = 0x0108000B,
    PIX_BAYGR10 = 0x0110000C,
    PIX_BAYRG10 = 0x0110000D,
    PIX_BAYGB10 = 0x0110000E,
    PIX_BAYBG10 = 0x0110000F,
    PIX_BAYGR12 = 0x01100010,
    PIX_BAYRG12 = 0x01100011,
    PIX_BAYGB12 = 0x01100012,
    PIX_BAYBG12 = 0x01100013,
    PIX_BAYGR16 = 0x0110002E,
    PIX_BAYRG16 = 0x0110002F,
    PIX_BAYGB16 = 0x01100030,
    PIX_BAYBG16 = 0x01100031,
    PIX_RGB8 = 0x02180014,
    PIX_BGR8 = 0x02180015,
    PIX_RGBA8 = 0x02200016,
    PIX_BGRA8 = 0x02200017,
    PIX_RGB16 = 0x02300033,
};

// Image-file types, shared by the image-file writer and the SDK's single-frame save.
ZKR_ENUM(SAVE_FILE_TYPE, int32_t) {
    SAVE_FILE_BMP = 0,
    SAVE_FILE_RAW = 1,
    SAVE_FILE_JPEG = 2,
    SAVE_FILE_TIFF = 3,
};

// Bayer phase: the colours of the first two pixels of the first row.
ZKR_ENUM(BAYER_FILTER, int32_t) {
    BAYER_RG = 0,
    BAYER_GB = 1,
    BAYER_GR = 2,
    BAYER_BG = 3,
};

// Demosaic method: 0 bilinear, any other value adaptive homogeneity-directed.
ZKR_ENUM(BAYER_METHOD, int32_t) {
    BAYER_BILINEAR = 0,
    BAYER_AHD = 1,
};

// Bits a pixel of a PFNC code occupies (bits 16 to 23 of the code).
ZKR_CONSTEXPR_FN uint32_t PixelFormatBits(uint32_t pixType) { return (pixType >> 16) & 0xFF; }

ZKR_STATIC_ASSERT(sizeof(FrameInfo) == 48);
ZKR_STATIC_ASSERT(offsetof(FrameInfo, Bits) == 16);
ZKR_STATIC_ASSERT(offsetof(FrameInfo, Buffer) == 24);
ZKR_STATIC_ASSERT(offsetof(FrameInfo, Status) == 32);
ZKR_STATIC_ASSERT(offsetof(FrameInfo, PixType) == 36);
ZKR_STATIC_ASSERT(offsetof(FrameInfo, TimeStamp) == 40);
ZKR_STATIC_ASSERT(sizeof(PARAM_ITEM) == 264);
ZKR_STATIC_ASSERT(offsetof(PARAM_ITEM, szParamName) == 8);
ZKR_STATIC_ASSERT(sizeof(PARAM_ENUM_ENTRY) == 528);
ZKR_STATIC_ASSERT(offsetof(PARAM_ENUM_ENTRY, Description) == 264);
ZKR_STATIC_ASSERT(offsetof(PARAM_ENUM_ENTRY, Access) == 520);
ZKR_STATIC_ASSERT(sizeof(PARAM_ENUM_BLOCK) == 34056);
ZKR_STATIC_ASSERT(offsetof(PARAM_ENUM_BLOCK, Entries) == 4);
ZKR_STATIC_ASSERT(offsetof(PARAM_ENUM_BLOCK, CurrentValue) == 33796);
ZKR_STATIC_ASSERT(offsetof(PARAM_ENUM_BLOCK, EnumName) == 33800);
ZKR_STATIC_ASSERT(sizeof(PARAM_ENUM_INFO) == 792);
ZKR_STATIC_ASSERT(offsetof(PARAM_ENUM_INFO, lParamID) == 768);
ZKR_STATIC_ASSERT(offsetof(PARAM_ENUM_INFO, lClassType) == 772);
ZKR_STATIC_ASSERT(offsetof(PARAM_ENUM_INFO, pEnum) == 784);
