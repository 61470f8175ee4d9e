// With ConfigEnable on, opening a device gives it its settings document, named after its serial
// upper-cased, and closing frees it. The switch is read when the SDK library loads, so this
// program writes the settings document first and loads the library afterwards.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <string>

#include "FakeControl.h"
#include "ZKR_Share.h"
#include "ZKR_TinyXML.h"
#include "zkr/emu/usb_bus.h"
#include "zkr/os/module.h"

namespace {

using ScanFn = RESULT_CODE (*)(uint8_t*, uint32_t);
using OpenFn = RESULT_CODE (*)(const void*, DEVICE_HANDLE*, uint32_t, uint32_t);
using CloseFn = RESULT_CODE (*)(DEVICE_HANDLE*);

TEST(ConfigEnable, AnOpenedDeviceGetsItsUpperCasedSettingsDocument)
{
    {
        CZKR_TinyXML settings("ZKRSDK");
        ASSERT_TRUE(settings.InsNodeText("ZKRSDK", "BASIC", ""));
        ASSERT_TRUE(settings.InsNodeText("BASIC", "ConfigEnable", 1));
    }
    zkr::emu::UsbCameraConfig camera;
    camera.serial = "za00abc";
    camera.product = "PX_K0310M";
    ASSERT_NE(zkr::emu::UsbBus::Instance().Add(camera), nullptr);

    void* sdk = dlopen((zkr::os::ExecutableFolder() + "libKX_SDK64.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(sdk, nullptr) << dlerror();
    auto scan = reinterpret_cast<ScanFn>(dlsym(sdk, "KX_DeviceScan"));
    auto open = reinterpret_cast<OpenFn>(dlsym(sdk, "KX_DeviceOpen"));
    auto close = reinterpret_cast<CloseFn>(dlsym(sdk, "KX_DeviceClose"));
    ASSERT_TRUE(scan && open && close);

    uint8_t n = 0;
    ASSERT_EQ(scan(&n, FAMILY_USB), RESULT_OK);
    ASSERT_EQ(n, 1);
    DEVICE_HANDLE h = nullptr;
    ASSERT_EQ(open("za00abc", &h, DEVICE_SN, FAMILY_USB), RESULT_OK);
    const SdkDeviceState* state = fake::Get().lastState;
    ASSERT_NE(state, nullptr);
    ASSERT_NE(state->DeviceXml, nullptr);
    EXPECT_EQ(state->DeviceXml->m_strName, "USB_ZA00ABC");
    EXPECT_EQ(close(&h), RESULT_OK);
    EXPECT_EQ(fake::Get().liveDevices.load(), 0);
    // The library stays loaded until the program ends, as it does for applications.
}

} // namespace
