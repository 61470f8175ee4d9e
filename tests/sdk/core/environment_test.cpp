// A program that gets its cameras from ZKR_EMULATED_CAMERAS (two USB3 cameras and the DRN camera
// 4711 of type 9): the scan lists them, they read by index and by serial, and a second program
// started afterwards sees the same table.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "KX_SDK.h"
#include "zkr/os/module.h"

extern char** environ;

namespace {

bool IsSecondProgram() { return std::getenv("ZKR_DEVTABLE_SECOND") != nullptr; }

// Runs this program again, for the one test given, as a second process of the same user.
int RunSecondProgram(const char* test)
{
    const std::string self = zkr::os::ExecutableFolder() + "test_devtable_environment";
    const std::string filter = std::string("--gtest_filter=") + test;
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    setenv("ZKR_DEVTABLE_SECOND", "1", 1);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ);
    unsetenv("ZKR_DEVTABLE_SECOND");
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ExpectUsbCamera(const char* serial, const char* name, uint16_t productId)
{
    DeviceInfo info{};
    ASSERT_EQ(KX_DeviceGetInfo(serial, &info, DEVICE_SN, FAMILY_ANY), RESULT_OK) << serial;
    EXPECT_EQ(info.Family, uint32_t(FAMILY_USB));
    const auto* record = static_cast<const UsbDeviceInfo*>(info.FamilyRecord);
    EXPECT_STREQ(record->Name, name);
    EXPECT_EQ(record->DeviceType, productId);
    int32_t global = record->GlobalIndex;
    DeviceInfo byGlobal{};
    ASSERT_EQ(KX_DeviceGetInfo(&global, &byGlobal, DEVICE_INDEX, FAMILY_ANY), RESULT_OK);
    EXPECT_EQ(byGlobal.FamilyRecord, info.FamilyRecord);
}

void ExpectCameras()
{
    ExpectUsbCamera("ZA000101", "PX_K0310M", 0x0310);
    ExpectUsbCamera("ZA000102", "PX_K4100C", 0x4101);
    int32_t one = 1;
    DeviceInfo second{};
    ASSERT_EQ(KX_DeviceGetInfo(&one, &second, DEVICE_INDEX, FAMILY_USB), RESULT_OK);
    EXPECT_STREQ(static_cast<const UsbDeviceInfo*>(second.FamilyRecord)->SerialNumber, "ZA000102");
}

void ExpectDrnCamera()
{
    DeviceInfo info{};
    ASSERT_EQ(KX_DeviceGetInfo("4711", &info, DEVICE_SN, FAMILY_ANY), RESULT_OK);
    EXPECT_EQ(info.Family, uint32_t(FAMILY_DRN));
    EXPECT_EQ(info.OnLineStatus, 1u);
    const auto* record = static_cast<const UsbDeviceInfo*>(info.FamilyRecord);
    EXPECT_STREQ(record->Name, "UC500M(MRNN)");
    EXPECT_EQ(record->DeviceType, 9);
    int32_t zero = 0;
    DeviceInfo byIndex{};
    ASSERT_EQ(KX_DeviceGetInfo(&zero, &byIndex, DEVICE_INDEX, FAMILY_DRN), RESULT_OK);
    EXPECT_EQ(byIndex.FamilyRecord, info.FamilyRecord);
    int32_t global = record->GlobalIndex;
    DeviceInfo byGlobal{};
    ASSERT_EQ(KX_DeviceGetInfo(&global, &byGlobal, DEVICE_INDEX, FAMILY_ANY), RESULT_OK);
    EXPECT_EQ(byGlobal.FamilyRecord, info.FamilyRecord);
}

TEST(EnvironmentCameras, TheScanListsTheConfiguredCamerasForEveryProcess)
{
    if (IsSecondProgram())
        GTEST_SKIP();
    uint8_t drn = 0, all = 0;
    ASSERT_EQ(KX_DeviceScan(&drn, FAMILY_DRN), RESULT_OK);
    EXPECT_EQ(drn, 1);
    ASSERT_EQ(KX_DeviceScan(&all, FAMILY_ANY), RESULT_OK);
    EXPECT_EQ(all, 3);
    ExpectDrnCamera();
    ExpectCameras();
    EXPECT_EQ(RunSecondProgram("EnvironmentCameras.SecondProgramSeesTheSameTable"), 0);
}

TEST(EnvironmentCameras, SecondProgramSeesTheSameTable)
{
    if (!IsSecondProgram())
        GTEST_SKIP() << "run by the scan test as a second process";
    ExpectDrnCamera();
    ExpectCameras();
}

} // namespace
