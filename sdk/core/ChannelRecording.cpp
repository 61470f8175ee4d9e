// Interim end of a channel's recording: no recorder is bound yet, so only the flag is cleared.
#include "core/ChannelRecording.h"

void EndChannelRecording(uint32_t, uint32_t, RecordState& record) { record.Recording = 0; }
