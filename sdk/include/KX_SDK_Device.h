// Exports of the SDK library: device scan, information, open and close; capture control,
// single frames, callbacks and the register, serial-data and configuration-file pass-through.
//
// Every pointer an export takes is read or written during the call only, unless its comment says
// otherwise; the SDK never frees memory of the caller's, and memory the SDK hands out (a family
// record, a single-frame buffer, a frame in a callback) is never the caller's to free.
#pragma once

#include "ZKR_Export.h"
#include "ZKR_SDKDef.h"
#include "ZKR_Share.h"

// Lists DRN and USB3 cameras of `family` (0: all) into the shared device table and writes the
// number of devices of that family (all devices for 0 and for values above 6) to *pDeviceCount.
// The table keeps every camera a scan found, offline ones too: KX_DeviceGetInfo tells them apart.
ZKR_EXPORT RESULT_CODE KX_DeviceScan(uint8_t* pDeviceCount, uint32_t family);
// Reads the table entry that `key` names: a signed 32-bit index (DEVICE_INDEX), a MAC text
// (DEVICE_MAC) or a serial text (DEVICE_SN); with `family` 0 an index is a global index. On
// RESULT_OK fills *pInfo (nothing is written otherwise). pInfo->FamilyRecord points at the
// device's record in the shared device table (a UsbDeviceInfo for DRN and USB3 cameras): the SDK
// owns it and keeps it mapped while the library is loaded; read it, never write or free it, and
// expect a scan in any process to update it.
ZKR_EXPORT RESULT_CODE KX_DeviceGetInfo(const void* key, DeviceInfo* pInfo, uint32_t accessMode, uint32_t family);
// Opens the device that `key` names and writes its handle to *phDevice (only on RESULT_OK).
ZKR_EXPORT RESULT_CODE KX_DeviceOpen(const void* key, DEVICE_HANDLE* phDevice, uint32_t accessMode, uint32_t family);
// Closes the device and, on RESULT_OK, sets *phDevice to null. Everything the device handed out
// goes with it: its single-frame buffer, its enumeration blocks, its windows and recordings.
// Later calls with the old handle value answer RESULT_INVALID_HANDLE. A close that times out
// (RESULT_TIMEOUT: another process holds the device table) leaves the device open and usable.
ZKR_EXPORT RESULT_CODE KX_DeviceClose(DEVICE_HANDLE* phDevice);

ZKR_EXPORT RESULT_CODE KX_CaptureStart(DEVICE_HANDLE hDevice);
ZKR_EXPORT RESULT_CODE KX_CaptureStop(DEVICE_HANDLE hDevice);
// Grabs one frame: from the running stream, or on its own while the device does not acquire.
// Mode 0 gives the raw frame; mode 1 the raw frame in a buffer with room for three times its size,
// converted there to BGR8 when `wait` is 1 (the conversion's result in pFrame->Status; the call
// returns the grab's). Any other mode: RESULT_FAILED.
//
// The buffer. On input pFrame->Buffer and pFrame->Size offer a buffer of the caller's and its
// capacity in bytes (Buffer may be null). When that buffer is missing or too small (mode 0: for
// the frame; mode 1: for three times the frame), the SDK uses a buffer of its own and writes it
// into pFrame->Buffer and pFrame->Size instead. That buffer belongs to the device: never free it,
// never write past its Size. It stays valid until the next KX_SingleFrameCapture on the same
// device, which may fill it again or replace it, or until KX_DeviceClose; copy what you keep.
// After a failure the record may already name the SDK's buffer, but its pixels mean nothing.
//
// The record. On RESULT_OK, FrameNumber, Width, Height, Bits and PixType describe the frame; in
// mode 0 Size is the frame's bytes, in mode 1 the buffer's capacity. Status and TimeStamp are
// left as they were (mode 1 with wait 1 sets Status, PixType BGR8 and Bits 24).
//
// Waiting. wait 1 waits up to timeoutMs (0: 5000) for the frame. With wait 0 a USB3 camera
// returns at once, the record describing the previous single frame; the frame is copied into the
// buffer from the camera's thread when it arrives, so the buffer must stay alive and untouched
// until KX_SingleFrameWaitCompleteEvent has returned. A DRN camera always waits for its frame.
ZKR_EXPORT RESULT_CODE KX_SingleFrameCapture(DEVICE_HANDLE hDevice, FrameInfo* pFrame, uint32_t mode,
                                             uint32_t timeoutMs, uint32_t wait);
// Waits up to timeoutMs (0: 5000) for the frame of a KX_SingleFrameCapture with wait 0: RESULT_OK
// once it is in the buffer, RESULT_TIMEOUT when it did not come (the request is then withdrawn,
// and nothing more is written into the buffer). A DRN camera answers RESULT_OK at once.
ZKR_EXPORT RESULT_CODE KX_SingleFrameWaitCompleteEvent(DEVICE_HANDLE hDevice, uint32_t timeoutMs);
// Registers the frame callback of `kind` (FrameCallbackKind); a null callback removes it. The
// callback runs on a thread of the device with the handle given here, the frame by value and
// pUser (passed back untouched); frame.Buffer belongs to the device and is valid only until the
// callback returns: copy the pixels to keep them (KX_DisplayFrame and KX_VideoRecordAddFrame copy
// them themselves). Replacing or removing a callback waits for a running call of it to return,
// except when done from inside that callback.
ZKR_EXPORT RESULT_CODE KX_SetFrameCallback(DEVICE_HANDLE hDevice, FrameCallback callback, void* pUser, uint32_t kind);
// Registers the callback for device events (InfoEvent: lost, reconnected), called on a thread of
// the device with the handle given here and pUser; a null callback removes it.
ZKR_EXPORT RESULT_CODE KX_SetInfoCallback(DEVICE_HANDLE hDevice, InfoCallback callback, void* pUser);
ZKR_EXPORT RESULT_CODE KX_RegValueSet(DEVICE_HANDLE hDevice, uint8_t space, uint32_t address, uint32_t value);
// Writes the register's value to *pValue on RESULT_OK.
ZKR_EXPORT RESULT_CODE KX_RegValueGet(DEVICE_HANDLE hDevice, uint8_t space, uint32_t address, uint32_t* pValue);
// Sends `length` bytes from pData through the camera's serial port; the bytes are read during
// the call only.
ZKR_EXPORT RESULT_CODE KX_DataBufSend(DEVICE_HANDLE hDevice, uint32_t portConfig, uint8_t* pData, uint32_t length);
// Receives up to *pLength bytes into pBuffer (*pLength on input: the buffer's capacity; on return:
// the bytes received, also with RESULT_TIMEOUT when fewer came than were asked for).
ZKR_EXPORT RESULT_CODE KX_DataBufRecv(DEVICE_HANDLE hDevice, uint32_t portConfig, uint8_t* pBuffer, uint32_t* pLength);
// Saves the camera's parameters to the file pFileName names, or loads them from it.
ZKR_EXPORT RESULT_CODE KX_SaveConfigFile(DEVICE_HANDLE hDevice, const char* pFileName);
ZKR_EXPORT RESULT_CODE KX_LoadConfigFile(DEVICE_HANDLE hDevice, const char* pFileName);
