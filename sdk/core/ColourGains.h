// The colour gains of an open device: the Bayer values 0x0100 to 0x0109 kept in its
// SdkDeviceState, the colour tables built from the gains, and the gains handed to its displays.
#pragma once

#include <atomic>
#include <cstdint>

#include "ZKR_SDKDef.h"
#include "ZKR_SpecialDevice.h"

// Converting and painting threads read the colour fields while a parameter call rewrites them;
// no lock is taken, so every write and read of them is a relaxed atomic access.
template <class T>
inline void StoreRelaxed(T& field, T value)
{
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
template <class T>
inline T LoadRelaxed(const T& field)
{
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

// Entry i = i x gain truncated toward zero, held to 0..255 (a negative gain gives 0 entries).
void BuildColourTable(uint8_t (&table)[256], double gain);
// A gain in hundredths, rounded to the nearest and held to the 32-bit range.
int32_t GainPercent(double gain);
// Calls SetColorGain on each of the 8 displays, channel 0 first.
void PassGainsToDisplays(SdkDeviceState& state, double red, double green, double blue);
// Rebuilds LutR, LutG and LutB from the state's gains.
void RebuildColourTables(SdkDeviceState& state);

// Sets one of 0x0100 to 0x0109 on the device open at `globalIndex`; only item->lParamID is read.
// The value is read by its type; a float counts in units of 1 (1.5 is 150 hundredths).
// RESULT_INVALID_PARAMETER for a value that cannot be read and RESULT_REFUSED for a negative
// colour switch (nothing changes); for 0x0108 the white balance's failure. Other identifiers change nothing and give RESULT_OK.
RESULT_CODE BayerFilterSetValue(uint32_t globalIndex, const PARAM_ITEM* item, const void* value, uint32_t valueType);
// The value of 0x0100 to 0x0107 as the state holds it (gains in hundredths); false for others.
bool BayerFilterGetValue(const SdkDeviceState& state, int32_t id, int32_t& value);
