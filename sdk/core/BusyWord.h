// The busy word of the shared device table: held by one open, close or scan at a time across
// every process of the user. The holder's process id sits in the table's reserved word beside
// it, so a waiter that finds the holder dead takes the word over instead of waiting for ever.
#pragma once

#include "ZKR_Share.h"

class BusyWordLock {
public:
    // Waits (polling every millisecond) until the word is taken.
    explicit BusyWordLock(ZKRSHARE& table);
    ~BusyWordLock();
    BusyWordLock(const BusyWordLock&) = delete;
    BusyWordLock& operator=(const BusyWordLock&) = delete;

private:
    ZKRSHARE& m_table;
};
