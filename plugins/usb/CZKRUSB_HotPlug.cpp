// Hot-plug of the USB3 camera: the device-change notices, received through the message queue of
// the thread that opened the device; the lost state on a removal; the search, reopen and rewrite
// of the kept sensor settings on an arrival; and the ordered info events for the processing thread.
#include <cstring>
#include <string>

#include "BulkTimeout.h"
#include "CZKRUSB.h"
#include "ZKR_Log4z.h"
#include "zkr/os/clock.h"
#include "zkr/os/debug_sink.h"

using namespace zkr::usbcam;

namespace {

// Time for transfers in flight to end after the abort, and for a new arrival to settle.
constexpr uint32_t kRemovalPauseMs = 1000;
constexpr uint32_t kArrivalPauseMs = 1000;

std::string FieldText(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

} // namespace

bool CZKRUSB::CreateMessageWindow()
{
    m_pMessageQueue = zkr::os::MessageQueue::Current();
    if (!m_pMessageQueue) {
        zkr::os::DebugOutput("RegisterClass failed");
        return false;
    }
    m_hMessageWindow = m_pMessageQueue->AddHandler(
        [this](const zkr::os::Message& message) { Message(message.id, message.wParam, message.lParam); });
    m_pDeviceNotices = zkr::usb::RegisterDeviceNotices(m_pDeviceInfo->VendorId, m_pMessageQueue, m_hMessageWindow);
    if (!m_pDeviceNotices) {
        DestroyMessageWindow();
        zkr::os::DebugOutput("RegisterClass failed");
        return false;
    }
    return true;
}

void CZKRUSB::DestroyMessageWindow()
{
    // Notices stop first; the handler's removal then waits for a dispatch running on the opening
    // thread, so none touches this object after the close.
    m_pDeviceNotices.reset();
    if (m_pMessageQueue && m_hMessageWindow != 0)
        m_pMessageQueue->RemoveHandler(m_hMessageWindow);
    m_hMessageWindow = 0;
    m_pMessageQueue.reset();
}

void CZKRUSB::Message(uint32_t message, uint64_t, uint64_t lParam)
{
    const std::string name = FieldText(m_pDeviceInfo->Name, sizeof m_pDeviceInfo->Name);
    const std::string serial = FieldText(m_pDeviceInfo->SerialNumber, sizeof m_pDeviceInfo->SerialNumber);
    zkr::os::DebugOutput("WM_DEVICECHANGE\n");
    if (message == zkr::usb::kMsgDeviceArrival) {
        zkr::os::DebugOutput("DBT_DEVICEARRIVAL\n");
        // Any arrival of the vendor's devices may be this camera coming back.
        if (m_bLost) {
            m_pLog->Log(2, "ZKRUSB::Message--USBInfo:PnP Message Device Arrival(NAME:%s SN:%s) !", name.c_str(),
                        serial.c_str());
            ReConnectUSBDevice();
        }
        return;
    }
    if (message != zkr::usb::kMsgDeviceRemoveComplete)
        return;
    zkr::os::DebugOutput("DBT_DEVICEREMOVECOMPLETE\n");
    // Only the removal of the attachment this object opened counts, and it counts once.
    if (m_nDeviceToken == 0 || lParam != m_nDeviceToken)
        return;
    m_nDeviceToken = 0;
    m_bConnected = 0;
    m_bLost = 1;
    PostInfoEvent(INFO_DEVICE_LOST);
    m_pLog->Log(2, "ZKRUSB::Message--USBInfo:PnP Message Device Lost(NAME:%s SN:%s)!", name.c_str(),
                serial.c_str());
    AbortBulkTransfers();
    zkr::os::SleepMs(kRemovalPauseMs);
    // The close aborts again until it holds both endpoint locks: no transfer reaches the closed
    // device, whatever the pause left running.
    CloseUsbDevice();
}

RESULT_CODE CZKRUSB::ReConnectUSBDevice()
{
    std::unique_ptr<zkr::usb::Device> device = OpenRecordedDevice(*m_pDeviceInfo);
    if (!device)
        return RESULT_OK; // not this camera: still lost, the next arrival tries again
    zkr::os::SleepMs(kArrivalPauseMs);
    const uint64_t token = device->Identity().token;
    AttachUsbDevice(std::move(device));
    m_nDeviceToken = token;

    const std::string product = FieldText(m_pDeviceInfo->Name, sizeof m_pDeviceInfo->Name);
    const std::string serial = FieldText(m_pDeviceInfo->SerialNumber, sizeof m_pDeviceInfo->SerialNumber);
    m_pLog->Log(2, "ZKRUSB::ReConnectUSBDevice--CameraName:%s,SN:%s (USB: %s Connect Speed):", product.c_str(),
                serial.c_str(), CameraSpeedText());

    m_bConnected = 1;
    {
        // The rewrite reads the sensor members, and its binning step derives the image size
        // again: no parameter call runs meanwhile, and the capture thread gets the result whole.
        std::lock_guard param(m_csParam);
        ReConectSetSonySensorParam();
        // The new attachment starts with the USB layer's default time-out.
        SetBulkTimeout(BulkTimeoutMs(m_nBulkTimeout, m_nExposureUs));
        PublishStreamSettings();
    }
    // The camera comes back with its stream off: a running acquisition re-arms it before it
    // reads, instead of waiting out a bulk time-out first.
    m_Acquisition.OweRestart();
    m_bLost = 0;
    m_bOpened = 1;
    PostInfoEvent(INFO_DEVICE_RECONNECTED);
    return RESULT_OK;
}

void CZKRUSB::ReConectSetSonySensorParam()
{
    const auto write = [this](uint16_t address, uint32_t value, const char* failure) {
        if (!WriteFPGA(address, value, m_nWriteSettle))
            m_pLog->Log(1, "%s", failure);
    };
    write(0xFF11, m_nSensorWidth, "ZKRUSB::ReConectSetSonySensorParam--Set Sensor Width Failed !");
    write(0xFF12, m_nSensorHeight, "ZKRUSB::ReConectSetSonySensorParam--Set Sensor Height Failed !");
    write(0xFF13, m_nOffsetX, "ZKRUSB::ReConectSetSonySensorParam--Set Sensor XOffset Failed !");
    write(0xFF14, m_nOffsetY, "ZKRUSB::ReConectSetSonySensorParam--Set Sensor YOffset Failed !");
    SetBinningMode(m_nBinningMode);
    const char* exposure = "ZKRUSB::ReConectSetSonySensorParam--Set Sensor ExposureTime(us) Failed !";
    write(0xFF21, m_nExposureUs & 0xFFFF, exposure);
    write(0xFF22, m_nExposureUs >> 16, exposure);
    if (m_bHasAnalogGain)
        write(0xFF17, m_nAnalogGain, "ZKRUSB::ReConectSetSonySensorParam--Set Sensor AnalogGain Failed !");
    if (m_bHasDigitalGain)
        write(0xFF1C, m_nDigitalGain, "ZKRUSB::ReConectSetSonySensorParam--Set Sensor DigtitalGain Failed !");
    if (m_bHasReverseX)
        write(0xFF15, m_nReverseX, "ZKRUSB::ReConectSetSonySensorParam--Set Sensor HFlip Failed !");
    if (m_bHasReverseY)
        write(0xFF16, m_nReverseY, "ZKRUSB::ReConectSetSonySensorParam--Set Sensor VFlip Failed !");
    uint32_t trigger;
    if (m_nSensorType == 0xC001)
        trigger = uint32_t(m_nTriggerMode);
    else
        trigger = m_nTriggerMode == 0 ? 0 : (m_bTriggerSoftware ? 1 : 2);
    write(0xFF1D, trigger, "ZKRUSB::ReConectSetSonySensorParam--Set Sensor TriggerMode Failed !");
    write(0xFF43, m_nTriggerPulseWidth, "ZKRUSB::ReConectSetSonySensorParam--Set Trigger Pulse Width Failed !");
    write(0xFF44, m_nTriggerPulseInterval,
          "ZKRUSB::ReConectSetSonySensorParam--Set Trigger Pulse Interval Failed !");
    write(0xFF42, m_nTriggerPolarity, "ZKRUSB::ReConectSetSonySensorParam--Set Trigger Pulse Polarity Failed !");
    write(0xFF4B, m_nStrobeWidth, "ZKRUSB::ReConectSetSonySensorParam--Set FLSAH Pulse Width Failed !");
    write(0xFF4C, m_nStrobeDelay, "ZKRUSB::ReConectSetSonySensorParam--Set FLSAH Pulse Delay Failed !");
    write(0xFF4A, m_nStrobePolarity, "ZKRUSB::ReConectSetSonySensorParam--Set FLSAH Pulse Polarity Failed !");
    write(0xFF45, m_nTriggerDebounce,
          "ZKRUSB::ReConectSetSonySensorParam--Set Trigger Pulse Debounce Width Failed !");
    write(0xFF4D, m_nStrobeEnable,
          "ZKRUSB::ReConectSetSonySensorParam--Set FLSAH Pulse Source Output Select Failed !");
}

void CZKRUSB::PostInfoEvent(uint32_t event)
{
    {
        std::lock_guard lock(m_csInfo);
        m_InfoEvents.push_back(event);
    }
    // One flag for "events are waiting", so the processing thread's loop stays cheap; the
    // events themselves queue, so a removal and a reconnection are both heard, in order.
    m_bInfoPending = 1;
    m_hFrameReadyEvent.Set();
}

bool CZKRUSB::TakeInfoEvent(uint32_t& event)
{
    std::lock_guard lock(m_csInfo);
    if (m_InfoEvents.empty())
        return false;
    event = m_InfoEvents.front();
    m_InfoEvents.pop_front();
    return true;
}
