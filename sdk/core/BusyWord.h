// The busy word of the shared device table: held by one open, close or scan at a time across
// every process of the user. The holder's process id sits in the table's reserved word beside
// it, so a waiter that finds the holder dead takes the word over instead of waiting for ever,
// and one that finds a live holder keeping it too long (stopped, or stuck) gives up. Every
// taking also counts itself in a second reserved word, so a waiter sees the word change hands
// even when the same process takes it again.
#pragma once

#include <cstdint>

#include "ZKR_Share.h"

// How long a waiter waits for one live holder that does not let go: far longer than any open,
// close or scan takes.
inline constexpr uint32_t kBusyWordWaitMs = 10000;

// The bound in force: kBusyWordWaitMs, or a shorter one that ZKR_BUSY_WAIT_MS gives (tests).
uint32_t BusyWordWaitMs();

class BusyWordLock {
public:
    using LogFn = void (*)(uint32_t level, const char* text);

    // Waits, polling every millisecond, until the word is taken; gives up once one live holder
    // has kept it `waitMs` (a word that changes hands starts the count again). `user` names the
    // caller in the line `log` (when given) receives on giving up.
    BusyWordLock(ZKRSHARE& table, const char* user = "", LogFn log = nullptr, uint32_t waitMs = BusyWordWaitMs());
    ~BusyWordLock();
    BusyWordLock(const BusyWordLock&) = delete;
    BusyWordLock& operator=(const BusyWordLock&) = delete;

    bool Held() const { return m_held; }
    // When not held: the process that kept the word (0 when it had not written its id).
    uint32_t Holder() const { return m_holder; }

private:
    void Took();

    ZKRSHARE& m_table;
    bool m_held = false;
    uint32_t m_holder = 0;
};
