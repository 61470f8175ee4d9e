// The device plug-in contract: the abstract device class with its 22 operations in slot order,
// the per-device block the SDK shares with the plug-in, and the two plug-in entry points.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ZKR_SDKDef.h"

class Display;
class CZKR_TinyXML;
class CZKR_Log4z;

// Implemented by each plug-in's device object. The slot order is binding; there is no virtual
// destructor: an object is destroyed only by the plug-in that made it, through ZKR_UnLoad.
class CZKRSPECIALDEVICE {
public:
    virtual RESULT_CODE GetGlobalIndex(uint32_t* pIndex) = 0;
    virtual RESULT_CODE ContinueFrameCaptureStart() = 0;
    virtual RESULT_CODE ContinueFrameCaptureStop() = 0;
    virtual RESULT_CODE ParamSetValue(PARAM_ITEM* pItem, const void* pValue, uint32_t valueType) = 0;
    virtual RESULT_CODE ParamGetValue(PARAM_ITEM* pItem, void* pValue, uint32_t valueType) = 0;
    virtual RESULT_CODE ParamGetRange(PARAM_ITEM* pItem, int32_t* pMin, int32_t* pMax) = 0;
    virtual RESULT_CODE ParamGetClass(PARAM_ITEM* pItem, uint32_t* pClass) = 0;
    virtual RESULT_CODE ParamGetValid(PARAM_ITEM* pItem, uint32_t* pValid) = 0;
    virtual RESULT_CODE ParamGetDescription(PARAM_ITEM* pItem, char* pText) = 0;
    virtual RESULT_CODE ParamGetUnit(PARAM_ITEM* pItem, char* pText) = 0;
    virtual RESULT_CODE ParamGetInfo(PARAM_ITEM* pItem, PARAM_ENUM_INFO* pInfo) = 0;
    virtual RESULT_CODE ParamGetEntrys(PARAM_ITEM* pItem, uint32_t* pCount) = 0;
    virtual RESULT_CODE CaptureSingleFrame(FrameInfo* pFrame, int32_t mode, uint32_t timeoutMs, uint32_t wait) = 0;
    virtual RESULT_CODE SingleFrameWaitCompleteEvent(uint32_t timeoutMs) = 0;
    virtual RESULT_CODE DataBufSend(uint32_t portConfig, uint8_t* pData, uint32_t length) = 0;
    virtual RESULT_CODE DataBufRecv(uint32_t portConfig, uint8_t* pBuffer, uint32_t* pLength) = 0;
    virtual RESULT_CODE RegValueSet(uint8_t space, uint32_t address, uint32_t value) = 0;
    virtual RESULT_CODE RegValueGet(uint8_t space, uint32_t address, uint32_t* pValue) = 0;
    virtual RESULT_CODE SaveConfigFile(const char* pFileName) = 0;
    virtual RESULT_CODE LoadConfigFile(const char* pFileName) = 0;
    virtual RESULT_CODE SetFrameCallback(DEVICE_HANDLE hDevice, FrameCallback callback, void* pUser, uint32_t kind) = 0;
    virtual RESULT_CODE SetInfoCallback(DEVICE_HANDLE hDevice, InfoCallback callback, void* pUser) = 0;

protected:
    CZKRSPECIALDEVICE() = default;
    ~CZKRSPECIALDEVICE() = default;
};

// One block per channel of a device.
struct RecordState {
    uint32_t BytesPerPixel;
    uint32_t Width;
    uint32_t Height;
    uint32_t Recording;
};

#define ZKR_CHANNELS 8

// The SDK's block per open device, handed to the plug-in by ZKR_Load. The plug-in writes only
// PluginLog and reads nothing else but DeviceClosing.
struct SdkDeviceState {
    Display* Displays[ZKR_CHANNELS];
    uint32_t DisplayEnabled[ZKR_CHANNELS];
    CZKR_TinyXML* DeviceXml;
    CZKR_Log4z* PluginLog;
    RecordState* Records[ZKR_CHANNELS];
    uint32_t DrnFamily;
    uint32_t BayerEnable;
    uint32_t Bayer3x3Enable;
    // In the alignment gap before the gains: 1 while KX_DeviceClose ends the calls still running on
    // the device (through its ContinueFrameCaptureStop, which it repeats while they run), else 0.
    uint32_t Closing;
    double GainR;
    double GainG;
    double GainB;
    int32_t OffsetR;
    int32_t OffsetG;
    int32_t OffsetB;
    uint8_t LutR[256];
    uint8_t LutG[256];
    uint8_t LutB[256];
};

static_assert(sizeof(RecordState) == 16);
static_assert(offsetof(SdkDeviceState, DisplayEnabled) == 64);
static_assert(offsetof(SdkDeviceState, DeviceXml) == 96);
static_assert(offsetof(SdkDeviceState, PluginLog) == 104);
static_assert(offsetof(SdkDeviceState, Records) == 112);
static_assert(offsetof(SdkDeviceState, DrnFamily) == 176);
static_assert(offsetof(SdkDeviceState, GainR) == 192);
static_assert(offsetof(SdkDeviceState, OffsetR) == 216);
static_assert(offsetof(SdkDeviceState, LutR) == 228);
static_assert(offsetof(SdkDeviceState, LutB) == 740);
static_assert(offsetof(SdkDeviceState, Closing) == 188);
static_assert(sizeof(SdkDeviceState) == 1000);

// The close's notice to the device object: a stop that comes while it is set ends also the waits
// that only a close ends (a single frame grabbed while idle, a registration waiting for a running
// callback). A close that gives up clears it again.
inline void SetDeviceClosing(SdkDeviceState* state, bool closing)
{
    __atomic_store_n(&state->Closing, closing ? 1u : 0u, __ATOMIC_RELEASE);
}
inline bool DeviceClosing(const SdkDeviceState* state)
{
    return state != nullptr && __atomic_load_n(&state->Closing, __ATOMIC_ACQUIRE) != 0;
}

// The two entry points of every device plug-in (undecorated names).
typedef CZKRSPECIALDEVICE* (*ZKR_LoadFn)(uint8_t listIndex, void* pFamilyRecord, SdkDeviceState* pState);
typedef void (*ZKR_UnLoadFn)(CZKRSPECIALDEVICE* pDevice);
