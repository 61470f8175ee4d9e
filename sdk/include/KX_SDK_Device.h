// Exports of the SDK library: device scan, information, open and close; capture control,
// single frames, callbacks and the register, serial-data and configuration-file pass-through.
#pragma once

#include "ZKR_Export.h"
#include "ZKR_SDKDef.h"
#include "ZKR_Share.h"

// Lists DRN and USB3 cameras of `family` (0: all) into the shared device table and writes the
// number of devices of that family (all devices for 0 and for values above 6).
ZKR_EXPORT RESULT_CODE KX_DeviceScan(uint8_t* pDeviceCount, uint32_t family);
// Reads the table entry that `key` names: a signed 32-bit index (DEVICE_INDEX), a MAC text
// (DEVICE_MAC) or a serial text (DEVICE_SN); with `family` 0 an index is a global index.
ZKR_EXPORT RESULT_CODE KX_DeviceGetInfo(const void* key, DeviceInfo* pInfo, uint32_t accessMode, uint32_t family);
// Opens the device that `key` names and writes its handle.
ZKR_EXPORT RESULT_CODE KX_DeviceOpen(const void* key, DEVICE_HANDLE* phDevice, uint32_t accessMode, uint32_t family);
// Closes the device and sets the handle to null.
ZKR_EXPORT RESULT_CODE KX_DeviceClose(DEVICE_HANDLE* phDevice);

ZKR_EXPORT RESULT_CODE KX_CaptureStart(DEVICE_HANDLE hDevice);
ZKR_EXPORT RESULT_CODE KX_CaptureStop(DEVICE_HANDLE hDevice);
// Grabs one frame: mode 0 raw, mode 1 raw and, when `wait` is 1, converted to BGR8 in place
// (the conversion's result in pFrame->Status).
ZKR_EXPORT RESULT_CODE KX_SingleFrameCapture(DEVICE_HANDLE hDevice, FrameInfo* pFrame, uint32_t mode,
                                             uint32_t timeoutMs, uint32_t wait);
ZKR_EXPORT RESULT_CODE KX_SingleFrameWaitCompleteEvent(DEVICE_HANDLE hDevice, uint32_t timeoutMs);
ZKR_EXPORT RESULT_CODE KX_SetFrameCallback(DEVICE_HANDLE hDevice, FrameCallback callback, void* pUser, uint32_t kind);
ZKR_EXPORT RESULT_CODE KX_SetInfoCallback(DEVICE_HANDLE hDevice, InfoCallback callback, void* pUser);
ZKR_EXPORT RESULT_CODE KX_RegValueSet(DEVICE_HANDLE hDevice, uint8_t space, uint32_t address, uint32_t value);
ZKR_EXPORT RESULT_CODE KX_RegValueGet(DEVICE_HANDLE hDevice, uint8_t space, uint32_t address, uint32_t* pValue);
ZKR_EXPORT RESULT_CODE KX_DataBufSend(DEVICE_HANDLE hDevice, uint32_t portConfig, uint8_t* pData, uint32_t length);
ZKR_EXPORT RESULT_CODE KX_DataBufRecv(DEVICE_HANDLE hDevice, uint32_t portConfig, uint8_t* pBuffer, uint32_t* pLength);
ZKR_EXPORT RESULT_CODE KX_SaveConfigFile(DEVICE_HANDLE hDevice, const char* pFileName);
ZKR_EXPORT RESULT_CODE KX_LoadConfigFile(DEVICE_HANDLE hDevice, const char* pFileName);
