// Ending a channel's recording when its device closes.
#pragma once

#include <cstdint>

#include "ZKR_SpecialDevice.h"

// Ends the recording that runs on `channel` of the device at `globalIndex`, if one runs (the
// steps of KX_VideoRecordFini without its handle check).
void EndChannelRecording(uint32_t globalIndex, uint32_t channel, RecordState& record);
