// The camera side of the USB3 device object: the register protocol over the control endpoint,
// the bulk read, the two endpoint locks, the refusal while the camera is lost, and the sensor
// state with its defaults and geometry. CZKRUSB derives from it, so the members keep their
// names inside the device object; the register and sensor code can be tested without the
// object's threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "CZKRUSB_Acquisition.h"
#include "ZKR_SDKDef.h"
#include "ZKR_Share.h"
#include "ZKR_SpecialDevice.h"
#include "zkr/usb/usb.h"

class CZKR_Log4z;

namespace zkr::usbcam {

// Largest bulk-in transfer of one frame read.
inline constexpr uint32_t kBulkChunkBytes = 0x400000;
// Settle time of the stream registers 0x0B60, 0x0B61 and 0x0B62.
inline constexpr uint32_t kStreamRegisterSettleMs = 5;
// How long a size setter waits for the capture thread to be between frames before it ends the
// read in progress, and again between further attempts.
inline constexpr uint32_t kGeometryPauseNudgeMs = 100;

// Feature identifiers whose values go through the geometry setters.
inline constexpr uint32_t kParamSensorWidth = 0x1101;
inline constexpr uint32_t kParamSensorHeight = 0x1102;
inline constexpr uint32_t kParamWidth = 0x1111;
inline constexpr uint32_t kParamHeight = 0x1112;

// What the capture thread reads of the sensor state, taken as one copy per frame. The parameter
// side publishes it whenever it has changed the members, so the capture thread never reads a
// member that another thread writes, nor half of a change.
struct StreamSettings {
    uint32_t sensorType = 0xC000;
    uint32_t width = 0, height = 0;
    uint32_t pixelBits = 8, bitDepth = 8;
    uint32_t framePixelFormat = PIX_MONO8;
    int32_t triggerMode = 1;
    uint32_t triggerSoftware = 1;
    uint32_t frameRate = 0;
    float framePeriodUs = 0;
    // The software trigger waits for its event (trigger on, software source).
    bool SoftwareTriggered() const { return triggerMode == 1 && triggerSoftware == 1; }
};

class CZKRUSBCamera {
public:
    CZKRUSBCamera(const CZKRUSBCamera&) = delete;
    CZKRUSBCamera& operator=(const CZKRUSBCamera&) = delete;

    // Register operations (contract operations 16 and 17 forward here).
    RESULT_CODE RegValueSet(uint8_t space, uint32_t address, uint32_t value);
    RESULT_CODE RegValueGet(uint8_t space, uint32_t address, uint32_t* pValue);

    bool WriteFPGA(uint16_t address, uint32_t value, uint32_t settleMs);
    bool ReadFPGA(uint16_t address, uint32_t* pValue, uint32_t settleMs);
    bool ResetFifo();
    // Stream off, FIFO reset, the image size, pipe reset, stream on. The first form writes the
    // members' size (the parameter side's callers); the capture thread names its snapshot's.
    bool RestartStream();
    bool RestartStream(uint32_t width, uint32_t height);
    bool ReadBulkData(uint8_t* pBuffer, uint32_t length, uint32_t* pReceived);

    // Sensor defaults and geometry.
    void InitSensorDefaultParam();
    // RESULT_NOT_SUPPORTED where the sensor has no binning register, RESULT_FAILED when the
    // camera refuses the write (both logged).
    RESULT_CODE SetBinningMode(uint32_t mode);
    RESULT_CODE SetSensorWidth(uint32_t width);
    RESULT_CODE SetSensorHeight(uint32_t height);
    RESULT_CODE SetImageWidth(uint32_t width);
    RESULT_CODE SetImageHeight(uint32_t height);
    // A parameter value for SensorWidth, SensorHeight, Width or Height as ParamSetValue hands it
    // on: refused when negative or beyond 32 bits, rounded toward zero for the sensor type, then
    // given to its setter. Other identifiers: RESULT_NOT_SUPPORTED.
    RESULT_CODE SetGeometryValue(uint32_t paramId, int64_t value);
    // A binning mode as ParamSetValue hands it on (0 none, 1 2x2, 2 4x4): refused when outside
    // 0 to 2, else stored in m_nBinningMode and given to SetBinningMode, whose result it
    // returns; when that is not RESULT_OK the mode and the sizes stay as they were.
    RESULT_CODE SetBinningValue(int64_t mode);
    // The rounding step of a geometry identifier for a sensor type (1: unchanged).
    static uint32_t GeometryStep(uint32_t sensorType, uint32_t paramId);

    // The device's USB plumbing. Closing aborts bulk-in until it holds both endpoint locks, so
    // no transfer reaches a closed device and a close never waits out a bulk time-out.
    void AttachUsbDevice(std::unique_ptr<zkr::usb::Device> device);
    void CloseUsbDevice();
    // The device of the record (vendor id, product id, serial and product text), the first in
    // the bus's order; null when none matches.
    static std::unique_ptr<zkr::usb::Device> OpenRecordedDevice(const UsbDeviceInfo& record);
    // Bulk-in controls that run without m_csBulk: the abort must reach a read that holds it.
    void AbortBulkTransfers();
    bool ResetBulkPipe();
    // The stream is off: what bulk-in keeps queued ahead is given back (the kernel's transfer
    // memory is shared by every camera and program). Called by the capture thread, between reads.
    void StopBulkReading();
    // The device answered that it is not there any more: the removal notice is on its way.
    bool UsbDeviceGone() const;
    void SetBulkTimeout(uint32_t timeoutMs);
    uint32_t BulkTimeout() const;
    // The connection speed as the log lines name it: "3.0", "2.0" or "1.1".
    const char* CameraSpeedText() const;

    // While it is set the capture thread reads no streamed frames (the size setters ask for it;
    // a stop during their pause is never undone).
    bool GeometryPaused() const { return m_rAcquisition.PauseRequested(); }

    // The capture thread's copy of the settings, and its publication after a change of the
    // members (the caller holds m_csParam or owns the object alone).
    StreamSettings StreamSnapshot() const;
    void PublishStreamSettings();

protected:
    // `acquisition` is the device object's acquisition state: the size setters pause its capture.
    CZKRUSBCamera(UsbDeviceInfo* pInfo, SdkDeviceState* pState, CZKRUSBAcquisition& acquisition);
    ~CZKRUSBCamera();

    // Texts are formatted only when the logger writes anywhere.
    bool Logging() const;
    void LogText(uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // True while register traffic is refused: removed and not yet reconnected.
    bool Refused() const { return m_bLost.load() && !m_bConnected.load(); }
    // While one lives on a thread (and `on`), the register exchanges of that thread log nothing,
    // neither their trace nor their failures: the capture thread's re-arm of a camera that keeps
    // failing is logged as a count instead.
    class QuietTransferFailures {
    public:
        explicit QuietTransferFailures(bool on);
        ~QuietTransferFailures();
        QuietTransferFailures(const QuietTransferFailures&) = delete;
        QuietTransferFailures& operator=(const QuietTransferFailures&) = delete;

    private:
        bool m_previous;
    };
    // The geometry members, kept so that a setter puts them back when the camera refuses.
    struct GeometrySnapshot {
        uint32_t width, height, sensorWidth, sensorHeight;
    };
    GeometrySnapshot TakeGeometry() const;
    void RestoreGeometry(const GeometrySnapshot& s);
    uint32_t BinningFactor() const;

    // Identity and connection.
    std::unique_ptr<zkr::usb::Device> m_pUsbDevice;
    UsbDeviceInfo* m_pDeviceInfo;
    SdkDeviceState* m_pSdkState;
    CZKR_Log4z* m_pLog = nullptr;
    uint32_t m_nFirmwareVersion = 0;
    std::atomic<uint32_t> m_bConnected{0};
    std::atomic<uint32_t> m_bLost{0};
    uint32_t m_nWriteSettle = 10;
    uint32_t m_nReadSettle = 10;
    std::mutex m_csBulk;
    std::mutex m_csControl;

    // Sensor state. 0xC000 stands for a camera whose product text is not in the model table.
    uint32_t m_nSensorType = 0xC000;
    uint32_t m_nWidth = 0;
    uint32_t m_nHeight = 0;
    uint32_t m_nPixelFormat = PIX_MONO8;
    uint32_t m_nFramePixelFormat = PIX_MONO8;
    uint32_t m_nPixelBits = 8;
    uint32_t m_nBitDepth = 8;
    uint32_t m_nBlackLevelMin = 0, m_nBlackLevelMax = 0;
    uint32_t m_nExposureMin = 0, m_nExposureMax = 0;
    uint32_t m_nExposureLinesMin = 0, m_nExposureLinesMax = 0;
    uint32_t m_nAnalogGainMin = 0, m_nAnalogGainMax = 0;
    uint32_t m_nDigitalGainMin = 0, m_nDigitalGainMax = 0;
    uint32_t m_nGainSelector = 0;
    uint32_t m_nTriggerModeMax = 0;
    uint32_t m_bHasReverseX = 0, m_bHasReverseY = 0;
    int32_t m_nBinningModes = 0;
    uint32_t m_nBinningArithmeticModes = 0;
    uint32_t m_bHasAnalogGain = 0, m_bHasDigitalGain = 0;
    uint32_t m_nMaxWidth = 0, m_nMaxHeight = 0;
    uint32_t m_nOffsetX = 0, m_nOffsetY = 0;
    uint32_t m_nSensorWidth = 0, m_nSensorHeight = 0;
    uint32_t m_nReverseX = 0, m_nReverseY = 0;
    uint32_t m_nExposureUs = 0;
    uint32_t m_nExposureLines = 0;
    uint16_t m_nAnalogGain = 0, m_nDigitalGain = 0;
    uint16_t m_nBinningMode = 0, m_nBinningArithmeticMode = 0;
    uint32_t m_nFrameRate = 0;
    uint32_t m_bTriggerSoftware = 1;
    int32_t m_nTriggerMode = 1;
    uint32_t m_nTriggerDelay = 0;
    uint32_t m_nTriggerPulseWidth = 0, m_nTriggerPulseInterval = 0, m_nTriggerPolarity = 0;
    uint32_t m_nStrobeWidth = 0, m_nStrobeDelay = 0, m_nStrobePolarity = 0;
    uint32_t m_nTriggerDebounce = 0, m_nStrobeEnable = 0;
    uint8_t m_nPowerOnUserSet = 0;
    uint8_t m_nUserSetSelector = 0;
    // Software pacing for sensors without a frame-rate register (0: none).
    float m_fFramePeriodUs = 0;

    // Held by every parameter operation and by the reconnection's rewrite: the sensor members
    // above change under it and only under it. The capture thread never takes it; it reads the
    // published StreamSettings.
    mutable std::mutex m_csParam;

    CZKRUSBAcquisition& m_rAcquisition;

private:
    mutable std::mutex m_csSettings;
    StreamSettings m_StreamSettings;

    // Guards the device pointer for the calls that run without the endpoint locks (abort, pipe
    // reset, time-out), so a close never frees it under them.
    mutable std::mutex m_csDevice;
    // Set from the start of a close until a device is attached again: no bulk read begins.
    std::atomic<bool> m_bClosing{false};

    // The size setters' pause of a running capture; ends it on every way out.
    class Pause {
    public:
        explicit Pause(CZKRUSBCamera& camera);
        ~Pause();
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;

    private:
        CZKRUSBCamera& m_camera;
    };
};

} // namespace zkr::usbcam
