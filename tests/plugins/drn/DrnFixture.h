// Shared fixture of the KSJ camera plug-in tests: emulated DRN cameras, scanned and opened through
// the SDK library, with the device object reached directly for parameter and register calls.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KSJApi.h"
#include "KX_SDK.h"
#include "ZKR_SpecialDevice.h"
#include "thread_wait.h"
#include "wait_until.h"
#include "zkr/emu/drn.h"

using zkr::test::WaitUntil;

constexpr int32_t kSerial = 4711;
constexpr const char* kSerialText = "4711";

inline zkr::emu::DrnCameraSpec CameraSpec(int32_t serial = kSerial)
{
    zkr::emu::DrnCameraSpec cameraSpec;
    cameraSpec.serial = serial;
    return cameraSpec;
}

inline PARAM_ITEM Item(int32_t id)
{
    PARAM_ITEM item{};
    item.lParamID = id;
    return item;
}

// Calls of the camera library made since the last ClearCallLog, of one kind.
inline std::vector<zkr::emu::DrnCallRecord> Calls(zkr::emu::DrnCall call)
{
    std::vector<zkr::emu::DrnCallRecord> out;
    for (const auto& r : zkr::emu::Drn().CallLog())
        if (r.call == call)
            out.push_back(r);
    return out;
}

class DrnTest : public ::testing::Test {
protected:
    void SetUp() override { zkr::emu::Drn().Reset(); }
    void TearDown() override { Close(); }

    // Plugs the camera in, scans and opens it; `beforeOpen` runs on the camera's channel (0)
    // after the scan, so it can leave state the open must deal with.
    RESULT_CODE Open(const zkr::emu::DrnCameraSpec& cameraSpec = CameraSpec(),
                     const std::function<void(int channel)>& beforeOpen = nullptr)
    {
        zkr::emu::Drn().AddCamera(cameraSpec);
        uint8_t count = 0;
        EXPECT_EQ(KX_DeviceScan(&count, FAMILY_DRN), RESULT_OK);
        if (beforeOpen) {
            KSJ_Init();
            beforeOpen(0);
            KSJ_UnInit();
        }
        return OpenSerial(std::to_string(cameraSpec.serial));
    }

    RESULT_CODE OpenSerial(const std::string& serial)
    {
        const RESULT_CODE r = KX_DeviceOpen(serial.c_str(), &m_handle, DEVICE_SN, FAMILY_DRN);
        if (r != RESULT_OK)
            m_handle = nullptr;
        return r;
    }

    void Close()
    {
        if (m_handle) {
            EXPECT_EQ(KX_DeviceClose(&m_handle), RESULT_OK);
        }
        m_handle = nullptr;
    }

    CZKRSPECIALDEVICE* Device() const { return static_cast<CZKRSPECIALDEVICE*>(m_handle); }

    RESULT_CODE Set(int32_t id, int32_t value)
    {
        PARAM_ITEM item = Item(id);
        return Device()->ParamSetValue(&item, &value, VALUE_INT);
    }
    RESULT_CODE SetText(int32_t id, const char* text)
    {
        PARAM_ITEM item = Item(id);
        return Device()->ParamSetValue(&item, text, VALUE_STRING);
    }
    int32_t Get(int32_t id, RESULT_CODE expected = RESULT_OK)
    {
        PARAM_ITEM item = Item(id);
        int32_t value = -12345;
        EXPECT_EQ(Device()->ParamGetValue(&item, &value, VALUE_INT), expected) << std::hex << id;
        return value;
    }
    std::string GetText(int32_t id)
    {
        PARAM_ITEM item = Item(id);
        char text[64];
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(Device()->ParamGetValue(&item, text, VALUE_STRING), RESULT_OK) << std::hex << id;
        return std::string(text, strnlen(text, sizeof text));
    }
    int32_t CameraParam(int32_t param, int32_t serial = kSerial)
    {
        int32_t value = -1;
        EXPECT_TRUE(zkr::emu::Drn().ParamOf(serial, param, value));
        return value;
    }

    DEVICE_HANDLE m_handle = nullptr;
};
