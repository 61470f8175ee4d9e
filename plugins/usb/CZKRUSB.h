// The USB3 camera's device object: one per open camera, made by ZKR_Load and destroyed by
// ZKR_UnLoad. It speaks the camera's register protocol over the control endpoint, reads frames
// from the bulk-in endpoint on its capture thread and hands them to the application's callbacks
// on its processing thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "CZKRUSB_Param.h"
#include "ZKR_SDKDef.h"
#include "ZKR_Share.h"
#include "ZKR_SpecialDevice.h"
#include "zkr/usb/usb.h"

class CZKR_Log4z;

namespace zkr::usbcam {

inline constexpr uint8_t kMaxListIndexes = 128;
// The SensorType of a camera whose product text is not in the model table.
inline constexpr uint32_t kUnknownSensorType = 0xC000;
// How often a stop or a close repeats its abort while waiting for the capture thread.
inline constexpr uint32_t kAbortRetryMs = 20;

} // namespace zkr::usbcam

// The parameter side joins the streaming state and the camera side.
class CZKRUSB final : public CZKRSPECIALDEVICE, private zkr::usbcam::CZKRUSBParam {
public:
    CZKRUSB(uint8_t listIndex, UsbDeviceInfo* pInfo, SdkDeviceState* pState, int32_t* pSuccess);
    ~CZKRUSB();
    CZKRUSB(const CZKRUSB&) = delete;
    CZKRUSB& operator=(const CZKRUSB&) = delete;

    // The 22 operations of the plug-in contract, in slot order.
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

    // The SensorType of a product text and NIOS device id.
    static uint32_t SensorTypeFor(const std::string& product, uint32_t niosDeviceId);

private:
    // Life of the object.
    bool Construct();
    void InitMembers();
    RESULT_CODE ConnectUSBDevice();
    RESULT_CODE DisconnectUSBDevice();

    // Capture thread.
    void CaptureThread();
    bool CaptureStreamedFrame();
    void CaptureIdleSingleFrame();
    void LogCaptureFailure(RESULT_CODE result, uint32_t errors);
    void EndFailStreak();
    uint8_t ClaimRingSlot();
    RESULT_CODE ReadFrame(uint8_t slot, bool streaming, const zkr::usbcam::StreamSettings& settings, FrameInfo& info);
    void ServeSingleFrame(const FrameInfo& info);
    void PublishFrame(uint8_t slot, const FrameInfo& info);
    int WaitFramePeriod(const zkr::usbcam::StreamSettings& settings);

    // Processing thread and callbacks.
    // `seen`: the count of frames published when the thread was made; it hands out the ones after.
    void ProcessThread(uint64_t seen);
    bool WaitForFrame(uint64_t& seen);
    // The logical processor the processing thread is bound to: one per camera of the list.
    unsigned ProcessingProcessor() const { return (unsigned(m_nListIndex) + 2) % 32; }
    void UpdateFps();

    // Single frames.
    uint64_t ExpectedSingleFrameBytes() const;
    bool AwaitSingleFrame(uint32_t timeoutMs);
    RESULT_CODE CaptureFrame(FrameInfo* pFrame, uint32_t timeoutMs, uint32_t wait);
    RESULT_CODE FinishSingleFrame(FrameInfo* pFrame, uint8_t* buffer, uint32_t timeoutMs, uint32_t wait);

    // Serial tunnel over the control endpoint.
    RESULT_CODE SerialWrite(uint8_t port, int32_t baud, const uint8_t* pData, uint32_t length);
    RESULT_CODE SerialRead(uint8_t port, uint8_t* pBuffer, uint32_t* pLength, uint32_t polls);

    // Hot-plug: device-change notices arrive through the message queue of the thread that
    // opened the device and are handled there, while that thread pumps its queue.
    bool CreateMessageWindow();
    void DestroyMessageWindow();
    void Message(uint32_t message, uint64_t wParam, uint64_t lParam);
    RESULT_CODE ReConnectUSBDevice();
    void ReConectSetSonySensorParam();
    // Info events for the processing thread, delivered in the order they were raised.
    void PostInfoEvent(uint32_t event);
    bool TakeInfoEvent(uint32_t& event);

    // Camera parameter file: one value of the file applied through ParamSetValue.
    RESULT_CODE ApplyParamFileValue(uint32_t paramId, int32_t value);

    uint8_t m_nListIndex;
    uint8_t m_nGlobalIndex = 0;
    std::atomic<uint32_t> m_bOpened{0};

    // Hot-plug. The token names the attachment of the opened device (0: none).
    std::shared_ptr<zkr::os::MessageQueue> m_pMessageQueue;
    zkr::os::HandlerId m_hMessageWindow = 0;
    std::unique_ptr<zkr::usb::NoticeRegistration> m_pDeviceNotices;
    uint64_t m_nDeviceToken = 0;
    std::mutex m_csInfo;
    std::deque<uint32_t> m_InfoEvents;
};

namespace zkr::usbcam {
// The library's table of device objects by list index.
void RegisterDevice(uint8_t listIndex, CZKRUSB* device);
void UnregisterDevice(uint8_t listIndex, CZKRUSB* device);
} // namespace zkr::usbcam
