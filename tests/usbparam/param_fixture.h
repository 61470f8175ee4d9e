// The parameter side of the USB3 device object on an emulated camera, without the object's
// threads: a virtual clock (settle times cost nothing), a captured logger, and helpers that set
// and get values of each type and read the camera's register writes in wire order.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CZKRUSB_Param.h"
#include "ParamIds.h"
#include "ZKR_Log4z.h"
#include "zkr/emu/usb_bus.h"
#include "zkr/os/clock.h"
#include "zkr/os/debug_sink.h"

namespace zkr::test {

// Runs the parameter code of the camera object straight against an emulated camera. TestDevice
// makes inherited protected members reachable, and ParamTest builds the device by hand: it fills
// the device record, attaches the opened USB device and loads the sensor defaults. The set and get
// helpers then go through ParamSetValue and ParamGetValue, while RegisterWrites shows what reached
// the camera. Open must come before any of these helpers, since they use the device and the model
// it makes.
class TestDevice : public usbcam::CZKRUSBParam {
public:
    TestDevice(UsbDeviceInfo* info, SdkDeviceState* state) : CZKRUSBParam(info, state) {}

    using CZKRUSBCamera::AttachUsbDevice;
    using CZKRUSBCamera::BulkTimeout;
    using CZKRUSBCamera::InitSensorDefaultParam;
    using CZKRUSBParam::m_EnumBlock;
    using CZKRUSBParam::m_nBulkTimeout;
    using CZKRUSBStream::m_bAcquisition;
    using CZKRUSBStream::m_fAcquisitionRate;
    using CZKRUSBStream::m_fFramePeriodUs;
    using CZKRUSBStream::m_FrameInfo;
    using CZKRUSBStream::m_hSoftwareTriggerEvent;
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
};

using Writes = std::vector<std::pair<uint16_t, uint32_t>>;

class ParamTest : public ::testing::Test {
protected:
    // Attaches an emulated camera and loads the device's sensor state from it, as a connection
    // does; the request log starts empty after that.
    void Open(const char* product, emu::UsbCameraConfig config = {})
    {
        // Lets one test open several products in turn: the old device goes first and the bus is
        // emptied, so the new camera is the only one on it.
        Close();
        config.serial = "SN1";
        config.product = product;
        model = emu::UsbBus::Instance().Add(config);
        ASSERT_TRUE(model);
        memset(&record, 0, sizeof record);
        snprintf(record.Name, sizeof record.Name, "%s", product);
        snprintf(record.SerialNumber, sizeof record.SerialNumber, "%s", "SN1");
        record.VendorId = 0x04B4;
        record.DeviceType = model->ProductId();
        record.Version = config.release;
        record.TimeoutImageRequest = 5000;
        // The device is given the addresses of `record` and `state`. Both are fixture members
        // declared ahead of `device`, so they outlive it.
        device = std::make_unique<TestDevice>(&record, &state);
        device->m_pLog = &log;
        device->m_nBulkTimeout = 5000;
        // Opens from the record, so its fields have to be filled in by this point.
        auto usb = usbcam::CZKRUSBCamera::OpenRecordedDevice(record);
        ASSERT_TRUE(usb);
        device->AttachUsbDevice(std::move(usb));
        // Copied from the model by hand, and before InitSensorDefaultParam, so that the defaults
        // are loaded with the sensor type and firmware already in place.
        device->m_nSensorType = model->SensorType();
        device->m_nFirmwareVersion = model->Config().firmware;
        device->InitSensorDefaultParam();
        model->ClearRequests();
    }

    void Close()
    {
        // The device goes while its camera is still on the bus; the fixture's own reference to the
        // camera is dropped last.
        device.reset();
        emu::UsbBus::Instance().RemoveAll();
        model.reset();
    }

    void SetUp() override
    {
        log.m_bTrace = 1;
        log.m_bLogFile = 0;
        // The sink holds `this`, so the teardown has to replace it before the fixture is
        // destroyed. The lock lets lines arrive from another thread while a test searches them.
        os::SetDebugSink([this](const char* text) {
            std::lock_guard lock(logMutex);
            logLines.emplace_back(text);
        });
    }

    void TearDown() override
    {
        Close();
        os::SetDebugSink({});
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
        // The two odd values tell failures apart: 0xDEADBEEF comes back when the get reports
        // success but writes nothing, 0xBAADF00D when it reports an error.
        uint32_t v = 0xDEADBEEF;
        return device->ParamGetValue(&item, &v, VALUE_INT) == RESULT_OK ? v : 0xBAADF00D;
    }
    std::string GetText(uint32_t id)
    {
        PARAM_ITEM item = Item(id);
        char text[64];
        // The filler makes an untouched buffer visible: a get that succeeds without writing gives
        // 63 '#' characters, ended by the zero byte set below.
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

    bool Logged(const std::string& text)
    {
        std::lock_guard lock(logMutex);
        // Compares whole lines, so a fragment of a logged line does not count as logged.
        for (const std::string& line : logLines)
            if (line == text)
                return true;
        return false;
    }

    // Declared before `scopedClock`, which refers to it, and before `device`. Members are
    // destroyed in reverse order, so the device goes first and the clock it ran on goes last.
    os::ManualClock clock;
    os::ScopedClock scopedClock{clock};
    CZKR_Log4z log{"ZKR_USB", "SN1"};
    std::mutex logMutex;
    std::vector<std::string> logLines;
    UsbDeviceInfo record{};
    SdkDeviceState state{};
    std::shared_ptr<emu::UsbCamera> model;
    std::unique_ptr<TestDevice> device;
};

} // namespace zkr::test
