// CZKRDRN: the device object of a DRN camera, reached through the KSJ camera library. One object
// per open camera, made by ZKR_Load and ended by ZKR_UnLoad.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "CallbackSet.h"
#include "FrameRateMeter.h"
#include "FrameRing.h"
#include "OwedTriggers.h"
#include "SingleFrameRequest.h"
#include "ZKR_SDKDef.h"
#include "ZKR_Share.h"
#include "ZKR_SpecialDevice.h"
#include "zkr/os/event.h"
#include "zkr/os/timer.h"

class CZKR_Log4z;

class CZKRDRN final : public CZKRSPECIALDEVICE {
public:
    CZKRDRN(uint8_t listIndex, UsbDeviceInfo* pDeviceInfo, SdkDeviceState* pSdkState, int32_t* pSuccess);
    ~CZKRDRN();
    CZKRDRN(const CZKRDRN&) = delete;
    CZKRDRN& operator=(const CZKRDRN&) = delete;

    RESULT_CODE GetGlobalIndex(uint32_t* pIndex) override;
    RESULT_CODE ContinueFrameCaptureStart() override;
    RESULT_CODE ContinueFrameCaptureStop() override;
    RESULT_CODE ParamSetValue(PARAM_ITEM* pItem, const void* pValue, uint32_t valueType) override;
    RESULT_CODE ParamGetValue(PARAM_ITEM* pItem, void* pValue, uint32_t valueType) override;
    RESULT_CODE ParamGetRange(PARAM_ITEM* pItem, int32_t* pMin, int32_t* pMax) override;
    RESULT_CODE ParamGetClass(PARAM_ITEM* pItem, uint32_t* pClass) override;
    RESULT_CODE ParamGetValid(PARAM_ITEM* pItem, uint32_t* pValid) override;
    RESULT_CODE ParamGetDescription(PARAM_ITEM* pItem, char* pText) override;
    RESULT_CODE ParamGetUnit(PARAM_ITEM* pItem, char* pText) override;
    RESULT_CODE ParamGetInfo(PARAM_ITEM* pItem, PARAM_ENUM_INFO* pInfo) override;
    RESULT_CODE ParamGetEntrys(PARAM_ITEM* pItem, uint32_t* pCount) override;
    RESULT_CODE CaptureSingleFrame(FrameInfo* pFrame, int32_t mode, uint32_t timeoutMs, uint32_t wait) override;
    RESULT_CODE SingleFrameWaitCompleteEvent(uint32_t timeoutMs) override;
    RESULT_CODE DataBufSend(uint32_t portConfig, uint8_t* pData, uint32_t length) override;
    RESULT_CODE DataBufRecv(uint32_t portConfig, uint8_t* pBuffer, uint32_t* pLength) override;
    RESULT_CODE RegValueSet(uint8_t space, uint32_t address, uint32_t value) override;
    RESULT_CODE RegValueGet(uint8_t space, uint32_t address, uint32_t* pValue) override;
    RESULT_CODE SaveConfigFile(const char* pFileName) override;
    RESULT_CODE LoadConfigFile(const char* pFileName) override;
    RESULT_CODE SetFrameCallback(DEVICE_HANDLE hDevice, FrameCallback callback, void* pUser, uint32_t kind) override;
    RESULT_CODE SetInfoCallback(DEVICE_HANDLE hDevice, InfoCallback callback, void* pUser) override;

private:
    struct FieldOfView {
        int colStart = 0, rowStart = 0, cols = 0, rows = 0, colMode = 0, rowMode = 0;
    };

    void Construct(int32_t* pSuccess); // the constructor's steps after the logger
    void InitMembers();
    RESULT_CODE ConnectDRNDevice();
    void Log(uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // capture
    void CaptureThread();
    void ProcessThread();
    int WaitFramePeriod();
    void FpsTimerProc();
    // False when a callback closed the device: the object is gone and the thread must leave.
    bool HandOutFrame(const FrameInfo& frame);
    RESULT_CODE CaptureFrame(FrameInfo* pFrame);
    RESULT_CODE GrabSingleFrame(FrameInfo* pFrame);
    // Points the record at a buffer of at least `bytes` (the caller's or the plug-in's).
    bool ChooseSingleFrameBuffer(FrameInfo* pFrame, uint32_t bytes);
    // Holds the capture thread out of the camera until Resume; false when it did not leave a
    // read in time.
    bool PauseCapture();
    void ResumeCapture();
    bool WaitCaptureIdle(uint32_t timeoutMs);

    // parameters
    RESULT_CODE SetFieldOfView(int32_t id, int32_t value);
    RESULT_CODE SetInternalValue(int32_t id, int32_t value);
    uint32_t Access(int32_t id);
    const char* PixelFormatName() const;

    UsbDeviceInfo* m_pDeviceInfo = nullptr;
    uint8_t m_nGlobalIndex = 0;
    SdkDeviceState* m_pSdkState = nullptr;
    CZKR_Log4z* m_pLog = nullptr;

    int32_t m_nChannel = -1;
    // The frame rate over the frames since the previous tick.
    zkr::plugin::FrameRateMeter m_Fps{0};
    uint32_t m_nFpsTimerId = 0;
    zkr::os::PeriodicTimer m_fpsTimer;

    // The capture size as the library last reported it (read by the operations and the capture
    // thread, so atomic).
    std::atomic<int32_t> m_nWidth{0}, m_nHeight{0}, m_nBitDepth{8};
    FieldOfView m_defaultFov;

    std::atomic<uint32_t> m_bOpened{0};
    std::atomic<uint32_t> m_bThreadRun{0};
    std::atomic<int32_t> m_nFrameRate{0};
    std::atomic<float> m_fFramePeriodUs{0.0f};

    // Callbacks, called on the capture thread.
    zkr::plugin::CallbackSet m_Callbacks{0}; // its kind-1 buffer is sized once the camera is known

    // A single frame taken from the stream: the request, its target and room. A frame grown since
    // the request was sized (a field-of-view change while streaming) is refused whole.
    zkr::plugin::SingleFrameRequest m_SingleFrame{zkr::plugin::SingleFrameRequest::Oversize::Refuse};

    std::mutex m_grabMutex; // one single-frame request at a time: they share the plug-in's buffers
    uint8_t* m_pSingleFrameBuffer = nullptr;
    uint32_t m_nSingleFrameBufferSize = 0;
    uint8_t* m_pRgbCapBuffer = nullptr;
    uint32_t m_nRgbCapBufferSize = 0;

    zkr::plugin::FrameRing m_FrameRing;
    std::atomic<uint8_t> m_nRingIndex{0};

    // The SDK's internal display values 0x0200 to 0x0207.
    int64_t m_nDisplay0201 = 0;
    uint32_t m_nDisplayFlag0200 = 0;
    uint32_t m_nDisplay0204 = 640, m_nDisplay0205 = 480, m_nDisplay0206 = 0, m_nDisplay0207 = 0;
    uint32_t m_nDisplayFlag0202 = 0;
    int64_t m_nDisplay0201Copy = 0;

    // Start, stop, field-of-view changes and single frames grabbed while idle are serialised; a
    // change holds the capture thread out with m_bPaused, never through the application's
    // m_bAcquisition.
    std::mutex m_deviceMutex;
    std::atomic<uint32_t> m_bAcquisition{0};
    std::atomic<uint32_t> m_bPaused{0};
    std::atomic<uint32_t> m_bReading{0}; // the capture thread is between a read and its hand-out
    std::atomic<uint32_t> m_nFrameCounter{0};
    std::atomic<uint32_t> m_nErrorCount{0};
    std::atomic<uint32_t> m_nLastFrameSize{0};

    uint32_t m_nPixelFormat = PIX_MONO8;
    uint32_t m_nFramePixelFormat = PIX_MONO8;

    zkr::os::Event m_hExitEvent{zkr::os::Event::Mode::Manual};
    zkr::os::Event m_hFrameReadyEvent{zkr::os::Event::Mode::Auto};
    // Each software trigger answered RESULT_OK while acquiring releases one frame read.
    zkr::plugin::SoftwareTriggers m_SoftwareTriggers;
    std::atomic<uint32_t> m_bSoftwareTriggerSource{1};
    std::atomic<uint32_t> m_nTriggerMode{1};

    std::mutex m_enumMutex;
    PARAM_ENUM_BLOCK m_EnumBlock{};

    std::thread m_hCaptureThread;
    std::thread m_hProcessThread;
    uint64_t m_nLastFrameTime = 0; // microseconds of the replaceable clock
};
