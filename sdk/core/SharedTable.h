// The shared device table ZKRSHARE as POSIX shared memory: one table per user, seen by every
// process of that user that loads the SDK library, plus the range-checked reads that every user
// of the table goes through (any process of the user can write these bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ZKR_Share.h"

// The table of this process, mapped at the first call; null when it cannot be mapped (the
// reason is on the debug sink).
ZKRSHARE* SharedTable();

// The shared-memory name: ZKR_SHM_NAME when set to a valid name, else "/ZKRSHARE-<uid>".
std::string SharedTableName();

// A text field of the table, read with the field's width as its bound.
template <size_t N>
std::string FieldText(const char (&field)[N])
{
    size_t n = 0;
    while (n < N && field[n] != '\0')
        ++n;
    return std::string(field, n);
}

// The device count, never above the number of entries.
uint32_t DeviceCount(const ZKRSHARE& table);
// Records in use in the DRN (2) or USB (3) list; the list size for the other families,
// whose lists have no count; 0 for anything else.
uint32_t FamilyCount(const ZKRSHARE& table, uint32_t family);
// Record `listIndex` of `family`'s list, or null when the family or index is out of range.
void* FamilyRecordAt(ZKRSHARE& table, uint32_t family, uint32_t listIndex);
// The DRN or USB record of entry `g` when the entry is in use, of that family, its list index
// is in range and the record names the entry back; else null.
UsbDeviceInfo* UsbRecordOfEntry(ZKRSHARE& table, uint32_t g);

// True while entry `g` is opened by a process that is still alive. An entry whose opener has
// died counts as not opened.
bool EntryIsOpen(const DeviceEntry& entry);
// True when process `pid` exists.
bool ProcessAlive(uint32_t pid);
