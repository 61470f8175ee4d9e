// The parameter operations of the loaded plug-in: an emulated camera opened through the SDK's
// exports, its device handle called directly, and the answers that depend on the running
// capture.
#include <gtest/gtest.h>

#include <string>

#include "KX_SDK.h"
#include "ZKR_SpecialDevice.h"
#include "emulated_usb_camera.h"
#include "zkr/emu/usb_bus.h"

namespace {

class LoadedPlugin : public ::testing::Test {
protected:
    void SetUp() override
    {
        zkr::emu::UsbBus::Instance().RemoveAll();
        model = zkr::emu::UsbBus::Instance().Add(zkr::test::Mono12Camera("PARAM1"));
        ASSERT_TRUE(model);
        uint8_t count = 0;
        ASSERT_EQ(KX_DeviceScan(&count, FAMILY_USB), RESULT_OK);
        ASSERT_EQ(KX_DeviceOpen("PARAM1", &handle, DEVICE_SN, FAMILY_USB), RESULT_OK);
        device = static_cast<CZKRSPECIALDEVICE*>(handle);
    }
    void TearDown() override
    {
        if (handle != nullptr) {
            EXPECT_EQ(KX_DeviceClose(&handle), RESULT_OK);
        }
        zkr::emu::UsbBus::Instance().RemoveAll();
    }
    static PARAM_ITEM Item(int32_t id)
    {
        PARAM_ITEM item{};
        item.lParamID = id;
        return item;
    }
    uint32_t Valid(int32_t id)
    {
        PARAM_ITEM item = Item(id);
        uint32_t v = 99;
        EXPECT_EQ(device->ParamGetValid(&item, &v), RESULT_OK);
        return v;
    }
    uint32_t Get(int32_t id)
    {
        PARAM_ITEM item = Item(id);
        uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(device->ParamGetValue(&item, &v, VALUE_INT), RESULT_OK);
        return v;
    }

    std::shared_ptr<zkr::emu::UsbCamera> model;
    DEVICE_HANDLE handle = nullptr;
    CZKRSPECIALDEVICE* device = nullptr;
};

TEST_F(LoadedPlugin, OperationsAnswerThroughTheDeviceHandle)
{
    PARAM_ITEM item = Item(0x1122);
    char text[26] = {};
    EXPECT_EQ(device->ParamGetValue(&item, text, VALUE_STRING), RESULT_OK);
    EXPECT_STREQ(text, "Mono12");
    EXPECT_EQ(Get(0x1111), 64u);
    EXPECT_EQ(Get(0x0204), 640u);

    item = Item(0x121A);
    const float exposure = 20000.0f;
    EXPECT_EQ(device->ParamSetValue(&item, &exposure, VALUE_FLOAT), RESULT_OK);
    EXPECT_EQ(model->Register(0xFF21), 20000u);
    EXPECT_EQ(Get(0x121A), 20000u);

    item = Item(0x120F);
    PARAM_ENUM_INFO info{};
    EXPECT_EQ(device->ParamGetInfo(&item, &info), RESULT_NOT_SUPPORTED);
    ASSERT_NE(info.pEnum, nullptr);
    EXPECT_EQ(info.pEnum->Count, 2u);
    EXPECT_STREQ(info.pEnum->EnumName, "TriggerMode");
}

TEST_F(LoadedPlugin, AcquisitionMakesGeometryReadOnly)
{
    EXPECT_EQ(Valid(0x1111), 3u);
    EXPECT_EQ(Get(0x0300), 0u);
    ASSERT_EQ(KX_CaptureStart(handle), RESULT_OK);
    EXPECT_EQ(Get(0x0300), 1u);
    EXPECT_EQ(Valid(0x1111), 1u);
    EXPECT_EQ(Valid(0x1D03), 1u);
    EXPECT_EQ(Valid(0x121A), 3u);
    ASSERT_EQ(KX_CaptureStop(handle), RESULT_OK);
    EXPECT_EQ(Valid(0x1111), 3u);
}

} // namespace
