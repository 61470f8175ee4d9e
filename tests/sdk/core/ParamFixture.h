// Shared fixture of the parameter tests: a DRN camera scanned, opened through the fake plug-in,
// with ConfigEnable off, and short ways to name parameters and move integer values.
#pragma once

#include <string>
#include <vector>

#include "TableFixture.h"

PARAM_ITEM ById(int32_t id);
PARAM_ITEM ByName(const char* name);

// A DRN serial no earlier test or run used, so its settings document starts absent.
int32_t FreshSerial();

class ParamTest : public TableTest {
public:
    void SetUp() override;
    void TearDown() override;

    RESULT_CODE SetInt(int32_t id, int32_t value, DEVICE_HANDLE handle = nullptr);
    RESULT_CODE GetInt(int32_t id, int32_t& value, DEVICE_HANDLE handle = nullptr);
    int32_t Get(int32_t id, DEVICE_HANDLE handle = nullptr);
    // The parameter operations the device saw since the last Forget(), of one slot (-1: all).
    static std::vector<fake::ParamCall> DeviceSaw(int32_t slot = -1);
    static void Forget();
    // Plugs in another DRN camera, scans and opens it.
    DEVICE_HANDLE OpenAnother(int32_t serial);

    int32_t serial = 0;
    DEVICE_HANDLE h = nullptr;
    SdkDeviceState* state = nullptr;
    std::vector<DEVICE_HANDLE> others;
};
