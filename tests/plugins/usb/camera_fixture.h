// A register-level camera for the plug-in's tests: the plug-in's camera side connected to an
// emulated camera, a virtual clock (settle times cost no real time) and a captured logger.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CZKRUSB_Camera.h"
#include "usb_fixture_support.h"
#include "ZKR_Log4z.h"
#include "zkr/emu/usb_bus.h"
#include "zkr/os/clock.h"
#include "zkr/os/debug_sink.h"

namespace zkr::test {

// Gives tests a camera side they can inspect and preset: the using declarations make the listed
// base members public, so a test sets or reads cached state directly instead of through register
// traffic. CameraTest below builds one per Connect, attaches it to an emulated camera and tears
// both down.
class TestCamera : public usbcam::CZKRUSBCamera {
public:
    // The base is constructed before `acquisition` and destroyed after it, so neither the base
    // constructor nor its destructor may use the object passed here.
    TestCamera(UsbDeviceInfo* info, SdkDeviceState* state) : CZKRUSBCamera(info, state, acquisition) {}
    usbcam::CZKRUSBAcquisition acquisition;

    using CZKRUSBCamera::m_bConnected;
    using CZKRUSBCamera::m_bHasAnalogGain;
    using CZKRUSBCamera::m_bHasDigitalGain;
    using CZKRUSBCamera::m_bHasReverseX;
    using CZKRUSBCamera::m_bHasReverseY;
    using CZKRUSBCamera::m_bLost;
    using CZKRUSBCamera::m_bTriggerSoftware;
    using CZKRUSBCamera::m_nAnalogGain;
    using CZKRUSBCamera::m_nAnalogGainMax;
    using CZKRUSBCamera::m_nBinningArithmeticModes;
    using CZKRUSBCamera::m_nBinningMode;
    using CZKRUSBCamera::m_nBinningModes;
    using CZKRUSBCamera::m_nBitDepth;
    using CZKRUSBCamera::m_nBlackLevelMax;
    using CZKRUSBCamera::m_nDigitalGain;
    using CZKRUSBCamera::m_nDigitalGainMax;
    using CZKRUSBCamera::m_nExposureLines;
    using CZKRUSBCamera::m_nExposureMax;
    using CZKRUSBCamera::m_nExposureMin;
    using CZKRUSBCamera::m_nExposureUs;
    using CZKRUSBCamera::m_nFirmwareVersion;
    using CZKRUSBCamera::m_nFramePixelFormat;
    using CZKRUSBCamera::m_nFrameRate;
    using CZKRUSBCamera::m_nHeight;
    using CZKRUSBCamera::m_nMaxHeight;
    using CZKRUSBCamera::m_nMaxWidth;
    using CZKRUSBCamera::m_nOffsetX;
    using CZKRUSBCamera::m_nOffsetY;
    using CZKRUSBCamera::m_nPixelBits;
    using CZKRUSBCamera::m_nPixelFormat;
    using CZKRUSBCamera::m_nPowerOnUserSet;
    using CZKRUSBCamera::m_nReverseX;
    using CZKRUSBCamera::m_nReverseY;
    using CZKRUSBCamera::m_nSensorHeight;
    using CZKRUSBCamera::m_nSensorType;
    using CZKRUSBCamera::m_nSensorWidth;
    using CZKRUSBCamera::m_nStrobeEnable;
    using CZKRUSBCamera::m_nTriggerDelay;
    using CZKRUSBCamera::m_nTriggerMode;
    using CZKRUSBCamera::m_nTriggerPulseWidth;
    using CZKRUSBCamera::m_nWidth;
    using CZKRUSBCamera::m_nWriteSettle;
    using CZKRUSBCamera::m_pLog;
};

// Connect must run before a test touches `camera` or `model`; both are null until then.
class CameraTest : public ::testing::Test {
protected:
    // Attaches an emulated camera and connects the plug-in's camera side to it.
    void Connect(const char* product, emu::UsbCameraConfig config = {}, uint32_t sensorType = 0)
    {
        camera = std::make_unique<TestCamera>(&record, &state);
        // The logger is set before the attach, so it is already in place while the camera side
        // connects.
        camera->m_pLog = &log;
        model = AttachEmulatedCamera(product, config, record, *camera);
        // A fatal assertion returns only from Connect, not from the calling test, which goes on
        // with a null model unless it checks for the failure.
        ASSERT_TRUE(model);
        // A sensor type of 0 means the model's own, so 0 itself cannot be forced through the
        // argument.
        camera->m_nSensorType = sensorType ? sensorType : model->SensorType();
        camera->m_nFirmwareVersion = model->Config().firmware;
        // Drops the requests recorded so far, so a test sees only those it causes itself.
        model->ClearRequests();
    }

    void SetUp() override
    {
        log.m_bTrace = 1;
        log.m_bLogFile = 0;
        debug.Install();
    }

    void Disconnect()
    {
        // The camera side goes first, while the emulated device is still on the bus. `model` is
        // not reset, so its recorded requests stay readable afterwards.
        camera.reset();
        emu::UsbBus::Instance().RemoveAll();
    }

    // Runs after a failed assertion in the test body too, so the emulated bus is emptied before
    // the next test.
    void TearDown() override
    {
        Disconnect();
        DebugCapture::Remove();
    }

    bool Logged(const std::string& text) const { return debug.Logged(text); }

    // Declared before scopedClock, which is initialized from it and is destroyed first.
    os::ManualClock clock;
    os::ScopedClock scopedClock{clock};
    CZKR_Log4z log{"ZKR_USB", "SN1"};
    DebugCapture debug;
    // The camera holds pointers into this fixture, so `log`, `record` and `state` are declared
    // ahead of it and outlive it.
    UsbDeviceInfo record{};
    SdkDeviceState state{};
    std::shared_ptr<emu::UsbCamera> model;
    std::unique_ptr<TestCamera> camera;
};

} // namespace zkr::test
