// The entry points of the video-record library ZKR_AVIProcess64.so. Recordings are told apart by
// the pair (device global index, channel); per pair the calls run start, any number of compress
// calls, stop. Results use the SDK's result codes, so that the SDK can hand them on unchanged.
#pragma once

#include <cstdint>

#include "ZKR_Export.h"

// Starts a recording into `fileName` (a plain file; its extension .mp4, .mov or .mkv picks
// that container, any other name gets AVI). bytesPerPixel 1, 2, 3, 4: Mono8, Mono16
// (little-endian), BGR8, BGRa8. `option` is not used. 0 when the recording runs. A new file is
// written under its name from the start; an existing one is replaced once the recording holds a
// frame.
ZKR_EXPORT uint32_t ZKRAVI_FFMPGStart(uint32_t globalIndex, uint32_t channel, uint32_t option, const char* fileName,
                                      uint32_t bytesPerPixel, uint32_t width, uint32_t height, double frameRate);
// Adds one frame of bytesPerPixel x width x height bytes (packed rows, top row first). The bytes
// are copied before the call returns; the encoding runs on the recording's own thread. 0 when the
// frame was taken; a write or encode failure of an earlier frame is reported here once it is known.
ZKR_EXPORT uint32_t ZKRAVI_FFMPGCompressFrame(uint32_t globalIndex, uint32_t channel, const void* data,
                                              uint32_t size);
// Encodes what is still queued, finishes and closes the file. 0 when the whole recording was
// written. After a failure (a full disk, the file-size limit) the file keeps the frames written
// before it, finished so that players read them, and the failure is returned; a recording that
// holds no frame leaves an older file of its name as it was. Harmless for a pair that does not
// record.
ZKR_EXPORT uint32_t ZKRAVI_FFMPGStop(uint32_t globalIndex, uint32_t channel);

// The older entry points: present for the SDK's loader, never called; they do nothing.
ZKR_EXPORT uint32_t ZKRAVI_Start();
ZKR_EXPORT uint32_t ZKRAVI_CompressFrame();
ZKR_EXPORT uint32_t ZKRAVI_Stop();
