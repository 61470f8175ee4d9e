// Building and freeing the per-device block.
#include "core/DeviceState.h"

#include <cstring>

#include "ZKR_TinyXML.h"
#include "core/ChannelDisplay.h"
#include "core/ChannelRecording.h"

void DeviceStateDeleter::operator()(SdkDeviceState* state) const noexcept
{
    if (!state)
        return;
    for (uint32_t k = 0; k < ZKR_CHANNELS; ++k) {
        DeleteChannelDisplay(state->Displays[k]);
        state->Displays[k] = nullptr;
        if (RecordState* record = state->Records[k]) {
            // A running recording is ended while its block still exists, under the index the
            // deleter carries; deleting the block first would hand over freed memory.
            if (record->Recording)
                EndChannelRecording(globalIndex, k, *record);
            delete record;
            state->Records[k] = nullptr;
        }
    }
    delete state->DeviceXml;
    state->DeviceXml = nullptr;
    delete state;
}

DeviceStatePtr NewDeviceState(uint32_t globalIndex, bool drnFamily)
{
    // Owned before anything else is allocated, so a throw further down runs the deleter. The
    // braces start the record slots as null, and the deleter skips those not yet filled.
    DeviceStatePtr state(new SdkDeviceState{}, DeviceStateDeleter{globalIndex});
    state->GainR = state->GainG = state->GainB = 1.0;
    for (int i = 0; i < 256; ++i)
        state->LutR[i] = state->LutG[i] = state->LutB[i] = uint8_t(i);
    for (uint32_t k = 0; k < ZKR_CHANNELS; ++k) {
        state->Displays[k] = NewChannelDisplay();
        state->Records[k] = new RecordState{};
    }
    // Stored as 1 or 0.
    state->DrnFamily = drnFamily ? 1 : 0;
    return state;
}
