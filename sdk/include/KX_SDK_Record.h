// Exports of the SDK library: video recording. Each open device has 8 recording channels (0 to 7);
// the frames go to the video-record library ZKR_AVIProcess64.so, loaded from the SDK's private
// folder (kx-sdk/ beside the SDK library in an installed tree) at the first start and kept for the
// life of the process. Loading it prints its path on standard output.
#pragma once

#include "ZKR_Export.h"
#include "ZKR_SDKDef.h"
#include "ZKR_Share.h"

// Starts recording `channel` into fileName. A frame rate that is not above 0 becomes 1.0; option
// goes to the video-record library unchanged; fileName is read during the call only (the file is
// written on a thread of the recorder's). RESULT_ERROR when the channel records already; the
// loader's RESULT_RECORDER_PATH, _LOAD or _ENTRY; a failed start's own code.
ZKR_EXPORT RESULT_CODE KX_VideoRecordInit(DEVICE_HANDLE hDevice, uint8_t channel, const char* fileName,
                                          uint32_t bytesPerPixel, uint32_t width, uint32_t height, float frameRate,
                                          uint32_t option);
// Adds one frame; size 0xFFFFFFFF stands for bytesPerPixel x width x height of the start. The bytes
// are copied before the call returns. RESULT_INVALID_HANDLE when the channel does not record,
// RESULT_INVALID_PARAMETER for a null or short frame, else the video-record library's answer.
ZKR_EXPORT RESULT_CODE KX_VideoRecordAddFrame(DEVICE_HANDLE hDevice, uint8_t channel, const void* data, uint32_t size);
// Ends the recording once frames being added have been taken, and finishes the file.
// RESULT_INVALID_HANDLE when the channel does not record, else the video-record library's answer.
// A recording that a full disk or the file-size limit stopped keeps the frames it recorded, in a
// file that plays, and the add or this call answers the failure.
ZKR_EXPORT RESULT_CODE KX_VideoRecordFini(DEVICE_HANDLE hDevice, uint8_t channel);
