// Fixture of the tests that open devices through the fake plug-in: a view of the shared table the
// SDK maps, a fresh table and fresh fakes per test, the fake plug-in files of the test folder, and
// child processes.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <string>

#include "FakeControl.h"
#include "KX_SDK.h"
#include "zkr/emu/drn.h"

// The table as this process maps it (after the SDK has mapped it, so it is never created here).
ZKRSHARE& Table();

// Points the plug-in file of the test folder (e.g. "ZKR_DRN64.so") at a fake variant
// ("fake_plugin.so", "fake_plugin_noload.so", "fake_plugin_nounload.so"), or removes it (null).
void UsePlugin(const char* file, const char* variant);

// Runs `body` in a forked child and returns its pid; the child's exit status is body's result.
pid_t StartChild(const std::function<int()>& body);
// Waits up to `timeoutMs` for the child; its exit status, or -1 when it did not end (it is then
// killed) or was killed.
int WaitChild(pid_t pid, int timeoutMs = 10000);

class TableTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs a DRN camera in and scans all families; returns the global index it got.
    static zkr::emu::DrnCameraSpec Drn(int32_t serial, int32_t type = 9);
    static uint8_t Scan(uint32_t family = FAMILY_ANY);
    // Writes a USB entry with this serial straight into the table (the USB device list is not
    // available here); returns its global index.
    static uint32_t InjectUsb(const char* serial);
    static RESULT_CODE OpenBySerial(const char* serial, DEVICE_HANDLE& handle, uint32_t family = FAMILY_ANY);
};
