// The KSJ camera library: DRN cameras addressed by channel (their 0-based index in the library's
// list). Results are 1 for success unless said otherwise; every value is 32-bit unless its type
// says more. Init and UnInit are reference-counted: channels keep their numbers while any start
// is outstanding.
#pragma once

#include <stdint.h>

#include "ZKR_Export.h"

#define KSJ_API ZKR_EXPORT

KSJ_API int KSJ_Init(void);
KSJ_API int KSJ_UnInit(void);
// The number of cameras (channels).
KSJ_API int KSJ_DeviceGetCount(void);
KSJ_API int KSJ_DeviceGetInformationEx(int channel, int* pDeviceType, int* pSerial, uint16_t* pFirmwareVersion,
                                       uint16_t* pFpgaVersion);
// Function 0: answer 1 for a monochrome camera; 2 and 3: above 0 when a horizontal or vertical
// flip is available.
KSJ_API int KSJ_QueryFunction(int channel, int function, int* pAnswer);
// Parameters: 0 exposure (ms), 1 gain, 2 and 3 (set with the gain), 7 column start, 8 row
// start, 11 vertical flip, 12 binning, 13 horizontal flip, 23 exposure in lines, 25 trigger
// delay, 27 trigger mode, 29 black level.
KSJ_API int KSJ_GetParam(int channel, int param, int* pValue);
KSJ_API int KSJ_SetParam(int channel, int param, int value);
KSJ_API int KSJ_GetParamRange(int channel, int param, int* pMin, int* pMax);
// Bayer mode: 0 BG, 1 GR, 2 RG, 3 GB.
KSJ_API int KSJ_BayerGetDefaultMode(int channel, int* pMode);
KSJ_API int KSJ_CaptureGetDefaultFieldOfView(int channel, int* pColStart, int* pRowStart, int* pCols, int* pRows,
                                             int* pColAddressMode, int* pRowAddressMode);
KSJ_API int KSJ_CaptureGetFieldOfView(int channel, int* pColStart, int* pRowStart, int* pCols, int* pRows,
                                      int* pColAddressMode, int* pRowAddressMode);
KSJ_API int KSJ_CaptureSetFieldOfView(int channel, int colStart, int rowStart, int cols, int rows, int colAddressMode,
                                      int rowAddressMode);
KSJ_API int KSJ_CaptureGetSize(int channel, int* pWidth, int* pHeight);
KSJ_API int KSJ_CaptureGetSizeEx(int channel, int* pWidth, int* pHeight, int* pBitsPerPixel);
// Writes one frame (the width x height pixels that KSJ_CaptureGetSize reports: the current field
// of view after binning, mirrored as the flips say; one byte per pixel up to 8 bits, two above)
// into the buffer; 1 when a frame is there.
KSJ_API int KSJ_CaptureRawData(int channel, uint8_t* pBuffer);
KSJ_API int KSJ_EmptyFrameBuffer(int channel);
// The last error of the channel as a NUL-terminated text of at most 255 characters.
KSJ_API int KSJ_GetErrorInfo(int channel, char* pText256);
KSJ_API int KSJ_ExposureTimeSet(int channel, float milliseconds);
KSJ_API int KSJ_ExposureTimeGet(int channel, float* pMilliseconds);
KSJ_API int KSJ_SetFixedFrameRateEx(int channel, float framesPerSecond);
KSJ_API int KSJ_GetFixedFrameRateEx(int channel, float* pFramesPerSecond);
// Mode 0 free run, 1 external trigger, 2 software trigger.
KSJ_API int KSJ_TriggerModeSet(int channel, int mode);
KSJ_API int KSJ_WrSensorRegX(int channel, uint16_t address, uint16_t value);
KSJ_API int KSJ_RdSensorRegX(int channel, uint16_t address, uint16_t* pValue);
KSJ_API int KSJ_WrFpgaReg(int channel, uint8_t address, uint16_t value);
KSJ_API int KSJ_RdFpgaReg(int channel, uint8_t address, uint16_t* pValue);
KSJ_API int KSJ_WrEEPROMEx(int channel, uint32_t address, uint8_t value);
KSJ_API int KSJ_RdEEPROMEx(int channel, uint32_t address, uint8_t* pValue);
