// Fixture of the tests that record through the SDK: one open fake DRN device, and the
// video-record library of the test folder pointed at the variant a test wants.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TableFixture.h"

// Points the test folder's "ZKR_AVIProcess64.so" at `variant` (a file of the folder), or
// removes it (null).
void UseRecorder(const char* variant);
// The path the SDK loads the video-record library from, as it prints it.
std::string RecorderPathOfSdk();

class RecordTest : public TableTest {
protected:
    void SetUp() override;
    void TearDown() override;

    DEVICE_HANDLE h = nullptr;
    uint32_t globalIndex = 0;
};

// A frame of `bytes` bytes whose content depends on `seed`.
std::vector<uint8_t> Pattern(size_t bytes, uint32_t seed = 0);
