// Exports of the SDK library: the GenICam pass-through (SV-prefixed exports). SVLibInit and
// SVLibClose load and unload the outside GenICam SDK (SVGenSDK64.so in $SVS_SDK_BIN_64); every
// other SV export hands its arguments unchanged to the outside function of the same name and
// returns its result. The outside SDK owns the meaning of handles, records and results, and
// what happens to the caller's buffers is its own rule; the pass-through neither copies, keeps
// nor frees any of them. Loading the outside SDK prints its path on standard output.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ZKR_Export.h"

// The binding's own results (GenTL error codes); every other result comes from the outside SDK.
ZKR_CONSTANTS(int32_t) {
    SV_RESULT_LOAD_FAILED = -1001,     // SVLibInit: the outside SDK could not be loaded whole
    SV_RESULT_NOT_LOADED = -1002,      // SVLibClose: the outside SDK is not loaded
    SV_RESULT_NOT_AVAILABLE = -1003,   // the entry point is not available (not loaded)
};

// The outside SDK's image-buffer record, passed by value to its conversion functions. Its fields
// belong to the outside SDK; only its size and alignment are fixed here.
typedef struct SvImageBufferRecord {
    ZKR_ALIGNAS(8) uint8_t bytes[96];
} SvImageBufferRecord;
// The conversions' fourth argument (after the record, the destination and its size) is handed on
// as it arrives; what it means belongs to the outside SDK.

// The outside SDK's version record, passed by value to SVLibIsVersionCompliant.
typedef struct SvVersionRecord {
    uint32_t words[4];
} SvVersionRecord;
ZKR_STATIC_ASSERT(sizeof(SvImageBufferRecord) == 96);
ZKR_STATIC_ASSERT(sizeof(SvVersionRecord) == 16);

typedef void (*SvFeatureInvalidateCallback)(void* hFeature);
typedef void (*SvFeatureInvalidateCallback2)(void* hFeature, void* pContext);

// The 75 entry points in the order they are resolved. OWN: SVLibInit and SVLibClose, which drive
// the binding; FWD: forwarders; VAR: the variadic forwarder (its fixed arguments only in `args`).
// Each row: (name, parameter list, argument list).
#define KX_SV_ENTRY_POINTS(OWN, FWD, VAR)                                                              \
    OWN(SVLibInit, (const char* tlPath, const char* genicamRoot, const char* genicamCache,            \
                    const char* clProtocol), (tlPath, genicamRoot, genicamCache, clProtocol))          \
    FWD(SVLibSystemGetCount, (uint32_t* pCount), (pCount))                                             \
    FWD(SVLibSystemGetInfo, (uint32_t index, void* pInfo), (index, pInfo))                             \
    FWD(SVLibSystemOpen, (uint32_t index, void** phSystem), (index, phSystem))                         \
    OWN(SVLibClose, (void), ())                                                                        \
    FWD(SVSystemGetInfo, (void* hSystem, void* pInfo), (hSystem, pInfo))                               \
    FWD(SVSystemUpdateInterfaceList, (void* hSystem, uint8_t* pbChanged, uint64_t timeoutMs),          \
        (hSystem, pbChanged, timeoutMs))                                                               \
    FWD(SVSystemGetNumInterfaces, (void* hSystem, uint32_t* pCount), (hSystem, pCount))                \
    FWD(SVSystemGetInterfaceId, (void* hSystem, uint32_t index, char* pId, size_t* pSize),             \
        (hSystem, index, pId, pSize))                                                                  \
    FWD(SVSystemInterfaceGetInfo, (void* hSystem, const char* interfaceId, void* pInfo),               \
        (hSystem, interfaceId, pInfo))                                                                 \
    FWD(SVSystemInterfaceOpen, (void* hSystem, const char* interfaceId, void** phInterface),           \
        (hSystem, interfaceId, phInterface))                                                           \
    FWD(SVSystemClose, (void* hSystem), (hSystem))                                                     \
    FWD(SVInterfaceGetInfo, (void* hInterface, void* pInfo), (hInterface, pInfo))                      \
    FWD(SVInterfaceUpdateDeviceList, (void* hInterface, uint8_t* pbChanged, uint64_t timeoutMs),       \
        (hInterface, pbChanged, timeoutMs))                                                            \
    FWD(SVInterfaceGetNumDevices, (void* hInterface, uint32_t* pCount), (hInterface, pCount))          \
    FWD(SVInterfaceGetDeviceId, (void* hInterface, uint32_t index, char* pId, size_t* pSize),          \
        (hInterface, index, pId, pSize))                                                               \
    FWD(SVInterfaceDeviceGetInfo, (void* hInterface, const char* deviceId, void* pInfo),               \
        (hInterface, deviceId, pInfo))                                                                 \
    FWD(SVInterfaceDeviceOpen, (void* hInterface, const char* deviceId, uint32_t accessMode,           \
                                void** phDevice, void** phRemoteDevice),                               \
        (hInterface, deviceId, accessMode, phDevice, phRemoteDevice))                                  \
    FWD(SVInterfaceClose, (void* hInterface), (hInterface))                                            \
    FWD(SVDeviceGetInfo, (void* hDevice, void* pInfo), (hDevice, pInfo))                               \
    FWD(SVDeviceGetNumStreams, (void* hDevice, uint32_t* pCount), (hDevice, pCount))                   \
    FWD(SVDeviceGetStreamId, (void* hDevice, uint32_t index, char* pId, size_t* pSize),                \
        (hDevice, index, pId, pSize))                                                                  \
    FWD(SVDeviceSaveSettings, (void* hDevice, const char* fileName), (hDevice, fileName))              \
    FWD(SVDeviceLoadSettings, (void* hDevice, const char* fileName), (hDevice, fileName))              \
    FWD(SVDeviceRead, (void* hDevice, uint64_t address, void* pBuffer, size_t* pSize),                 \
        (hDevice, address, pBuffer, pSize))                                                            \
    FWD(SVDeviceWrite, (void* hDevice, uint64_t address, const void* pBuffer, size_t* pSize),          \
        (hDevice, address, pBuffer, pSize))                                                            \
    FWD(SVDeviceStreamOpen, (void* hDevice, const char* streamId, void** phStream),                    \
        (hDevice, streamId, phStream))                                                                 \
    FWD(SVDeviceClose, (void* hDevice), (hDevice))                                                     \
    FWD(SVStreamAcquisitionStart, (void* hStream, uint32_t flags, uint64_t numToAcquire),              \
        (hStream, flags, numToAcquire))                                                                \
    FWD(SVStreamAcquisitionStop, (void* hStream, uint32_t flags), (hStream, flags))                    \
    FWD(SVStreamAnnounceBuffer, (void* hStream, void* pBuffer, size_t size, void* pUser,               \
                                 void** phBuffer), (hStream, pBuffer, size, pUser, phBuffer))          \
    FWD(SVStreamAllocAndAnnounceBuffer, (void* hStream, size_t size, void* pUser, void** phBuffer),    \
        (hStream, size, pUser, phBuffer))                                                              \
    FWD(SVStreamRevokeBuffer, (void* hStream, void* hBuffer, void** ppBuffer, void** ppUser),          \
        (hStream, hBuffer, ppBuffer, ppUser))                                                          \
    FWD(SVStreamQueueBuffer, (void* hStream, void* hBuffer), (hStream, hBuffer))                       \
    FWD(SVStreamGetBufferId, (void* hStream, uint32_t index, void** phBuffer),                         \
        (hStream, index, phBuffer))                                                                    \
    FWD(SVStreamFlushQueue, (void* hStream, uint32_t operation), (hStream, operation))                 \
    FWD(SVStreamWaitForNewBuffer, (void* hStream, void** ppUser, void** phBuffer, uint32_t timeoutMs), \
        (hStream, ppUser, phBuffer, timeoutMs))                                                        \
    FWD(SVStreamBufferGetInfo, (void* hStream, void* hBuffer, SvImageBufferRecord* pInfo),             \
        (hStream, hBuffer, pInfo))                                                                     \
    FWD(SVStreamClose, (void* hStream), (hStream))                                                     \
    FWD(SVFeatureGetByName, (void* hModule, const char* name, void** phFeature),                       \
        (hModule, name, phFeature))                                                                    \
    FWD(SVFeatureGetByIndex, (void* hModule, uint32_t index, void** phFeature),                        \
        (hModule, index, phFeature))                                                                   \
    FWD(SVFeatureGetInfo, (void* hModule, void* hFeature, void* pInfo), (hModule, hFeature, pInfo))    \
    FWD(SVFeatureGetValueBool, (void* hModule, void* hFeature, uint8_t* pValue, uint8_t verify,        \
                                uint8_t ignoreCache), (hModule, hFeature, pValue, verify, ignoreCache)) \
    FWD(SVFeatureGetValueInt64, (void* hModule, void* hFeature, int64_t* pValue, uint8_t verify,       \
                                 uint8_t ignoreCache), (hModule, hFeature, pValue, verify, ignoreCache)) \
    FWD(SVFeatureGetValueFloat, (void* hModule, void* hFeature, double* pValue, uint8_t verify,        \
                                 uint8_t ignoreCache), (hModule, hFeature, pValue, verify, ignoreCache)) \
    FWD(SVFeatureGetValueString, (void* hModule, void* hFeature, char* pValue, uint32_t bufferSize,    \
                                  uint8_t verify, uint8_t ignoreCache),                                \
        (hModule, hFeature, pValue, bufferSize, verify, ignoreCache))                                  \
    FWD(SVFeatureGetValueInt64Enum, (void* hModule, void* hFeature, int64_t* pValue, uint8_t verify,   \
                                     uint8_t ignoreCache),                                             \
        (hModule, hFeature, pValue, verify, ignoreCache))                                              \
    FWD(SVFeatureSetValueBool, (void* hModule, void* hFeature, uint8_t value, uint8_t verify),         \
        (hModule, hFeature, value, verify))                                                            \
    FWD(SVFeatureSetValueInt64, (void* hModule, void* hFeature, int64_t value, uint8_t verify),        \
        (hModule, hFeature, value, verify))                                                            \
    FWD(SVFeatureSetValueFloat, (void* hModule, void* hFeature, double value, uint8_t verify),         \
        (hModule, hFeature, value, verify))                                                            \
    FWD(SVFeatureSetValueString, (void* hModule, void* hFeature, const char* value, uint8_t verify),   \
        (hModule, hFeature, value, verify))                                                            \
    FWD(SVFeatureSetValueInt64Enum, (void* hModule, void* hFeature, int64_t value, uint8_t verify),    \
        (hModule, hFeature, value, verify))                                                            \
    FWD(SVFeatureCommandExecute, (void* hModule, void* hFeature, uint32_t timeoutMs),                  \
        (hModule, hFeature, timeoutMs))                                                                \
    FWD(SVFeatureEnumSubFeatures, (void* hModule, void* hFeature, int32_t index, char* pName,          \
                                   uint32_t bufferSize, int64_t* pValue),                              \
        (hModule, hFeature, index, pName, bufferSize, pValue))                                         \
    FWD(SVFeatureRegisterInvalidateCB, (void* hModule, void* hFeature,                                 \
                                        SvFeatureInvalidateCallback callback),                         \
        (hModule, hFeature, callback))                                                                 \
    FWD(SVFeatureUnRegisterInvalidateCB, (void* hModule, void* hFeature), (hModule, hFeature))         \
    FWD(SVUtilBuffer12BitTo8Bit, (SvImageBufferRecord source, uint8_t* pDest, size_t* pDestSize,       \
        uint64_t option), (source, pDest, pDestSize, option))                                          \
    FWD(SVUtilBuffer12BitTo16Bit, (SvImageBufferRecord source, uint16_t* pDest, size_t* pDestSize,     \
        uint64_t option), (source, pDest, pDestSize, option))                                          \
    FWD(SVUtilBuffer16BitTo8Bit, (SvImageBufferRecord source, uint8_t* pDest, size_t* pDestSize,       \
        uint64_t option), (source, pDest, pDestSize, option))                                          \
    FWD(SVUtilBufferBayerToRGB, (SvImageBufferRecord source, uint8_t* pDest, size_t* pDestSize,        \
        uint64_t option), (source, pDest, pDestSize, option))                                          \
    FWD(SVLogRegister, (const char* name, uint32_t* pLogId), (name, pLogId))                           \
    FWD(SVLogEnableWindbg, (uint32_t logId, uint8_t enable), (logId, enable))                          \
    FWD(SVLogEnableFileLogging, (uint32_t logId, const char* fileName, uint8_t enable),                \
        (logId, fileName, enable))                                                                     \
    FWD(SVLogSetGlobalDebugLevel, (uint32_t level), (level))                                           \
    VAR(SVLogTraceA, (uint32_t logId, uint32_t level, const char* format, ...), (logId, level, format)) \
    FWD(SVUtilBufferBayerToRGB32, (SvImageBufferRecord source, uint8_t* pDest, size_t* pDestSize,      \
        uint64_t option), (source, pDest, pDestSize, option))                                          \
    FWD(SVLibIsVersionCompliant, (SvVersionRecord version), (version))                                 \
    FWD(SVFeatureGetValueEnum, (void* hModule, void* hFeature, char* pValue, uint32_t bufferSize,      \
                                uint8_t verify, uint8_t ignoreCache),                                  \
        (hModule, hFeature, pValue, bufferSize, verify, ignoreCache))                                  \
    FWD(SVFeatureSetValueEnum, (void* hModule, void* hFeature, const char* value, uint8_t verify),     \
        (hModule, hFeature, value, verify))                                                            \
    FWD(SVDeviceSaveSettingsToString, (void* hDevice, char* pBuffer, size_t* pSize),                   \
        (hDevice, pBuffer, pSize))                                                                     \
    FWD(SVDeviceLoadSettingsFromString, (void* hDevice, const char* settings), (hDevice, settings))    \
    FWD(SVFeatureListRefresh, (void* hModule), (hModule))                                              \
    FWD(SVUtilSaveImageToPNGFile, (const SvImageBufferRecord* pImage, const char* fileName),           \
        (pImage, fileName))                                                                            \
    FWD(SVFeatureGetDescription, (void* hModule, void* hFeature, char* pBuffer, size_t* pSize),        \
        (hModule, hFeature, pBuffer, pSize))                                                           \
    FWD(SVFeatureRegisterInvalidateCB2, (void* hModule, void* hFeature,                                \
                                         SvFeatureInvalidateCallback2 callback, void* pContext),       \
        (hModule, hFeature, callback, pContext))

#define KX_SV_ENTRY_POINT_COUNT 75

#define KX_SV_DECLARE(name, params, args) ZKR_EXPORT int32_t name params;
KX_SV_ENTRY_POINTS(KX_SV_DECLARE, KX_SV_DECLARE, KX_SV_DECLARE)
#undef KX_SV_DECLARE
