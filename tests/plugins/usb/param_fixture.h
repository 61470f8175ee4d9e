// The parameter side of the USB3 device object on an emulated camera, without the object's
// threads: a virtual clock (settle times cost nothing), a captured logger, and helpers that set
// and get values of each type and read the camera's register writes in wire order.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CZKRUSB_Param.h"
#include "ParamIds.h"
#include "usb_fixture_support.h"
#include "ZKR_Log4z.h"
#include "zkr/emu/usb_bus.h"
#include "zkr/os/clock.h"
#include "zkr/os/debug_sink.h"

namespace zkr::test {

class TestDevice : public usbcam::CZKRUSBParam {
public:
    TestDevice(UsbDeviceInfo* info, SdkDeviceState* state) : CZKRUSBParam(info, state) {}

    using CZKRUSBCamera::AttachUsbDevice;
    using CZKRUSBCamera::BulkTimeout;
    using CZKRUSBCamera::InitSensorDefaultParam;
    using CZKRUSBParam::m_EnumBlock;
    using CZKRUSBParam::m_nBulkTimeout;
    using CZKRUSBStream::m_Fps;
    using CZKRUSBCamera::m_fFramePeriodUs;
    using CZKRUSBStream::m_FrameInfo;
    using CZKRUSBStream::m_nFrameCounter;
    using CZKRUSBCamera::m_bLost;
    using CZKRUSBCamera::m_bTriggerSoftware;
    using CZKRUSBCamera::m_nBinningMode;
    using CZKRUSBCamera::m_nBitDepth;
    using CZKRUSBCamera::m_nFirmwareVersion;
    using CZKRUSBCamera::m_nFramePixelFormat;
    using CZKRUSBCamera::m_nFrameRate;
    using CZKRUSBCamera::m_nHeight;
    using CZKRUSBCamera::m_nPixelBits;
    using CZKRUSBCamera::m_nPixelFormat;
    using CZKRUSBCamera::m_nSensorType;
    using CZKRUSBCamera::m_nTriggerMode;
    using CZKRUSBCamera::m_nUserSetSelector;
    using CZKRUSBCamera::m_nWidth;
    using CZKRUSBCamera::m_pLog;

    // Acquisition as a start and a stop leave it (no capture thread serves these tests).
    void SetAcquiring(bool on)
    {
        if (on)
            m_Acquisition.Start();
        else
            m_Acquisition.Stop(std::chrono::milliseconds(0), std::chrono::milliseconds(0), {});
    }
    // Takes a software trigger owed to the capture thread, if one is.
    bool TakeTrigger() { return m_Acquisition.TakeTrigger(0); }
};

using Writes = std::vector<std::pair<uint16_t, uint32_t>>;

class ParamTest : public ::testing::Test {
protected:
    // Attaches an emulated camera and loads the device's sensor state from it, as a connection
    // does; the request log starts empty after that.
    void Open(const char* product, emu::UsbCameraConfig config = {})
    {
        Close();
        device = std::make_unique<TestDevice>(&record, &state);
        device->m_pLog = &log;
        device->m_nBulkTimeout = 5000;
        model = AttachEmulatedCamera(product, config, record, *device);
        ASSERT_TRUE(model);
        device->m_nSensorType = model->SensorType();
        device->m_nFirmwareVersion = model->Config().firmware;
        device->InitSensorDefaultParam();
        model->ClearRequests();
    }

    void Close()
    {
        device.reset();
        emu::UsbBus::Instance().RemoveAll();
        model.reset();
    }

    void SetUp() override
    {
        log.m_bTrace = 1;
        log.m_bLogFile = 0;
        debug.Install();
    }

    void TearDown() override
    {
        Close();
        DebugCapture::Remove();
    }

    static PARAM_ITEM Item(uint32_t id)
    {
        PARAM_ITEM item{};
        item.lParamID = int32_t(id);
        return item;
    }

    RESULT_CODE Set(uint32_t id, int32_t value)
    {
        PARAM_ITEM item = Item(id);
        return device->ParamSetValue(&item, &value, VALUE_INT);
    }
    RESULT_CODE SetFloat(uint32_t id, float value)
    {
        PARAM_ITEM item = Item(id);
        return device->ParamSetValue(&item, &value, VALUE_FLOAT);
    }
    RESULT_CODE SetText(uint32_t id, const char* text)
    {
        PARAM_ITEM item = Item(id);
        return device->ParamSetValue(&item, text, VALUE_STRING);
    }
    // The integer answer; a failed get gives a value no test expects.
    uint32_t Get(uint32_t id)
    {
        PARAM_ITEM item = Item(id);
        uint32_t v = 0xDEADBEEF;
        return device->ParamGetValue(&item, &v, VALUE_INT) == RESULT_OK ? v : 0xBAADF00D;
    }
    std::string GetText(uint32_t id)
    {
        PARAM_ITEM item = Item(id);
        char text[64];
        memset(text, '#', sizeof text);
        text[sizeof text - 1] = '\0';
        const RESULT_CODE r = device->ParamGetValue(&item, text, VALUE_STRING);
        return r == RESULT_OK ? std::string(text) : "<failed>";
    }

    // Register writes of the request log, in wire order.
    Writes RegisterWrites() const
    {
        Writes writes;
        for (const auto& c : model->RegisterCommands())
            if (c.write)
                writes.emplace_back(c.address, c.value);
        return writes;
    }

    bool Logged(const std::string& text) const { return debug.Logged(text); }

    os::ManualClock clock;
    os::ScopedClock scopedClock{clock};
    CZKR_Log4z log{"ZKR_USB", "SN1"};
    DebugCapture debug;
    UsbDeviceInfo record{};
    SdkDeviceState state{};
    std::shared_ptr<emu::UsbCamera> model;
    std::unique_ptr<TestDevice> device;
};

} // namespace zkr::test
