// The USB3 device object's life: settings and logger, connection to the camera, the two threads,
// the frame ring and the frame-rate timer, and a teardown that leaves no thread running.
#include "CZKRUSB.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "BulkTimeout.h"
#include "NumberText.h"
#include "ZKR_Log4z.h"
#include "ZKR_TinyXML.h"
#include "zkr/os/clock.h"
#include "zkr/os/module.h"
#include "zkr/os/thread_priority.h"

using namespace zkr::usbcam;

namespace {

// A settings switch is on only when its text reads as the number 1, as the SDK library reads it.
bool SwitchOn(const std::string& text) { return zkr::ReadSettingNumber(text.c_str()) == 1; }

// A text field of the shared table, bounded by the field's width.
std::string FieldText(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

// The capture thread reads the wire above the processing thread that hands frames on. A process
// that may raise neither keeps their priorities as they are, said once in the log.
void RaiseThisThread(zkr::os::ThreadPriority level, CZKR_Log4z* log)
{
    static std::atomic<bool> s_told{false};
    if (!zkr::os::RaiseCurrentThreadPriority(level) && !s_told.exchange(true))
        log->Log(2, "ZKRUSB::CZKRUSB--Device threads keep their priority: the process may not raise them "
                    "(CAP_SYS_NICE, RLIMIT_RTPRIO or RLIMIT_NICE)");
}

// Any object of this library: names it for PinLibraryOf.
const char kLibraryAnchor = 0;

} // namespace

CZKRUSB::CZKRUSB(uint8_t listIndex, UsbDeviceInfo* pInfo, SdkDeviceState* pState, int32_t* pSuccess)
    : CZKRUSBParam(pInfo, pState), m_nListIndex(listIndex)
{
    *pSuccess = 1;
    try {
        if (!Construct())
            *pSuccess = 0;
    } catch (...) {
        // Nothing thrown here may reach the SDK; the destructor releases what was made so far.
        *pSuccess = 0;
    }
}

bool CZKRUSB::Construct()
{
    std::string logEnable, traceEnable, abortedDefectFrame, configEnable;
    {
        CZKR_TinyXML settings("ZKRSDK");
        settings.GetNodeText("LogEnable", logEnable);
        settings.GetNodeText("TraceEnable", traceEnable);
        settings.GetNodeText("AbortedDefectFrame", abortedDefectFrame);
        settings.GetNodeText("ConfigEnable", configEnable);
    }

    m_nBulkTimeout = m_pDeviceInfo->TimeoutImageRequest;
    m_nGlobalIndex = m_pDeviceInfo->GlobalIndex;

    const std::string serial = FieldText(m_pDeviceInfo->SerialNumber, sizeof m_pDeviceInfo->SerialNumber);
    const std::string name = FieldText(m_pDeviceInfo->Name, sizeof m_pDeviceInfo->Name);
    m_pLog = new CZKR_Log4z("ZKR_USB", serial.c_str());
    m_pLog->m_bLogFile = SwitchOn(logEnable) ? 1 : 0;
    m_pLog->m_bTrace = SwitchOn(traceEnable) ? 1 : 0;
    m_pSdkState->PluginLog = m_pLog;

    InitMembers();

    m_pLog->Log(2, "ZKRUSB::CZKRUSB--USBInfo: NAME:%s SN:%s/TimeOut : %d", name.c_str(), serial.c_str(),
                int(m_nBulkTimeout));
    m_pLog->Log(1, "ZKRUSB::CZKRUSB--Connect USB Device Start");

    RegisterDevice(m_nListIndex, this);

    if (ConnectUSBDevice() != RESULT_OK) {
        DisconnectUSBDevice();
        return false;
    }

    // The ring is in place before the threads that fill it start.
    const uint64_t slotBytes = 2 * uint64_t(m_nMaxWidth) * m_nMaxHeight + 1024;
    if (!m_FrameRing.Allocate(slotBytes)) {
        m_pLog->Log(4, "ZKRUSB::CZKRUSB--Frame ring of %llu bytes per slot cannot be allocated!",
                    static_cast<unsigned long long>(slotBytes));
        DisconnectUSBDevice();
        return false;
    }
    m_nRingIndex = 0;

    m_bThreadRun = 1;
    m_bOpened = 1;

    PublishStreamSettings();
    m_Acquisition.Serve(true);
    try {
        m_hCaptureThread = std::thread([this] {
            RaiseThisThread(zkr::os::ThreadPriority::TimeCritical, m_pLog);
            // In the real-time class it would take the processing thread's processor whenever it
            // runs there, and a capture thread that is never idle would starve it: it runs on
            // every other processor the process may use.
            zkr::os::KeepCurrentThreadOffProcessor(ProcessingProcessor());
            try {
                CaptureThread();
            } catch (...) {
                // Only an exhausted heap gets here (a log record); the close must still see the end.
                m_captureThreadDone.Set();
            }
        });
    } catch (...) {
        m_Acquisition.Serve(false);
        m_captureThreadDone.Set();
        m_pLog->Log(4, "ZKRUSB::CZKRUSB--ConnectUSBDevice--Create CaptureThread Thread Failed!");
    }
    try {
        // Frames published before the new thread first runs (it may be scheduled late) are its to
        // hand out: it counts from here, not from when it starts.
        const uint64_t published = m_nFramesPublished.load();
        m_hProcessThread = std::thread([this, published] {
            // In the normal class at its best nice value, on a processor of its own per camera, so
            // that several cameras hand frames out in parallel. It stays out of the real-time
            // class: bound there, it would be starved by whatever real-time thread runs on its
            // processor. A processor the process may not use leaves the affinity as it was.
            RaiseThisThread(zkr::os::ThreadPriority::Highest, m_pLog);
            zkr::os::BindCurrentThreadToProcessor(ProcessingProcessor());
            try {
                ProcessThread(published);
            } catch (...) {
                // Only an exhausted heap gets here (a log record); the thread just ends.
            }
        });
        m_processThreadId = m_hProcessThread.get_id();
    } catch (...) {
        m_pLog->Log(4, "ZKRUSB::CZKRUSB--ConnectUSBDevice--Create ProcessThread Thread Failed!");
    }

    if (m_FpsTimer.Start(1000, [this] { UpdateFps(); }))
        m_nFpsTimerId = 1;
    return true;
}

void CZKRUSB::InitMembers()
{
    m_nWriteSettle = 10;
    m_nReadSettle = 10;
    m_bConnected = 0;
    m_bOpened = 0;
    m_bThreadRun = 0;
    m_bLost = 0;
    m_bInfoPending = 0;
    m_FrameInfo = FrameInfo{};
    m_nFrameCounter = 0;
    m_nErrorCount = 0;
    m_bTriggerSoftware = 1;
    m_nTriggerMode = 1;
    m_nFrameRate = 0;
    m_fFramePeriodUs = 0;
    m_nPixelFormat = PIX_MONO8;
    m_nFramePixelFormat = PIX_MONO8;
    m_nLastFrameTime = 0;
    m_nSensorType = kUnknownSensorType;
}

RESULT_CODE CZKRUSB::ConnectUSBDevice()
{
    // Without the subscription the camera still works; a removal then shows only as failing
    // transfers, and there is no reconnection.
    CreateMessageWindow();

    std::unique_ptr<zkr::usb::Device> device = OpenRecordedDevice(*m_pDeviceInfo);
    if (!device)
        return RESULT_OPEN_FAILED;
    m_nDeviceToken = device->Identity().token;
    AttachUsbDevice(std::move(device));

    uint32_t deviceId = 0;
    if (!ReadFPGA(0xFF00, &deviceId, m_nReadSettle)) {
        m_pLog->Log(1, "ZKRUSB::ConnectUSBDevice--Read NIOS DevID Failed !");
        CloseUsbDevice();
        return RESULT_OPEN_FAILED;
    }
    if (deviceId == 0) {
        m_pLog->Log(1, "ZKRUSB::ConnectUSBDevice--Read NIOS DevID Failed(DEVID: 0x%04X) !", deviceId);
        CloseUsbDevice();
        return RESULT_OPEN_FAILED;
    }
    uint32_t firmware = 0;
    if (!ReadFPGA(0xFF01, &firmware, m_nReadSettle)) {
        m_pLog->Log(1, "ZKRUSB::ConnectUSBDevice--Read NIOS FWVer Failed !");
        CloseUsbDevice();
        return RESULT_OPEN_FAILED;
    }
    if (firmware == 0) {
        m_pLog->Log(1, "ZKRUSB::ConnectUSBDevice--Read NIOS FWVer Failed(FWVer: 0x%04X) !", firmware);
        CloseUsbDevice();
        return RESULT_OPEN_FAILED;
    }
    m_nFirmwareVersion = firmware;

    const std::string product = FieldText(m_pDeviceInfo->Name, sizeof m_pDeviceInfo->Name);
    const std::string serial = FieldText(m_pDeviceInfo->SerialNumber, sizeof m_pDeviceInfo->SerialNumber);
    m_nSensorType = SensorTypeFor(product, deviceId);
    m_pLog->Log(2, "ZKRUSB::ConnectUSBDevice--CameraName:%s,SN:%s (USB: %s Connect Speed):", product.c_str(),
                serial.c_str(), CameraSpeedText());

    m_bOpened = 1;
    InitSensorDefaultParam();
    SetBulkTimeout(BulkTimeoutMs(m_nBulkTimeout, m_nExposureUs));
    return RESULT_OK;
}

uint32_t CZKRUSB::SensorTypeFor(const std::string& product, uint32_t niosDeviceId)
{
    if (product == "PX_K4100M")
        return niosDeviceId == 0xC007 ? 0xC007 : 0xC003;
    if (product == "PX_K4100C")
        return niosDeviceId == 0xC008 ? 0xC008 : 0xC002;
    if (product == "PX_K0310M")
        return 0xC001;
    if (product == "PX_K0860M")
        return 0xC004;
    if (product == "PX_K0860C")
        return 0xC005;
    if (product == "PX_K0860N" || product == "TRN-8600-45qsNIR")
        return 0xC006;
    return kUnknownSensorType;
}

RESULT_CODE CZKRUSB::DisconnectUSBDevice()
{
    m_bOpened = 0;
    m_bThreadRun = 0;
    DestroyMessageWindow();
    CloseUsbDevice();
    return RESULT_OK;
}

CZKRUSB::~CZKRUSB()
{
    if (m_pLog != nullptr)
        m_pLog->Log(1, "ZKRUSB::CZKRUSB--Close Device Start");
    m_bThreadRun = 0;
    // No device-change notice is handled from here on, whichever thread closes.
    DestroyMessageWindow();
    // Every wait of the capture thread ends; it leaves at its next pass.
    m_Acquisition.Shutdown();
    m_hExitEvent.Set();

    // A read may be pending or about to start: abort until the capture thread has left, so the
    // close never waits out a bulk time-out.
    if (m_hCaptureThread.joinable()) {
        do
            AbortBulkTransfers();
        while (!m_captureThreadDone.Wait(kAbortRetryMs));
        m_hCaptureThread.join();
    }
    if (m_hProcessThread.joinable()) {
        m_hFrameReadyEvent.Set(); // wakes it from its frame wait at once
        if (std::this_thread::get_id() == m_processThreadId) {
            // Closed from inside one of its own callbacks: the thread cannot wait for itself. It
            // leaves without touching this object once the callback returns.
            zkr::plugin::CallbackSet::MarkClosedOnThisThread();
            zkr::os::PinLibraryOf(&kLibraryAnchor); // it returns through this library's code
            m_hProcessThread.detach();
        } else {
            m_hProcessThread.join();
        }
    }

    m_FpsTimer.Stop();
    m_nFpsTimerId = 0;
    if (m_bOpened)
        DisconnectUSBDevice();
    else
        CloseUsbDevice();

    UnregisterDevice(m_nListIndex, this);
    if (m_pLog != nullptr)
        m_pLog->Log(2, "ZKRUSB::CZKRUSB--Close Device End");
    if (m_pSdkState != nullptr && m_pSdkState->PluginLog == m_pLog)
        m_pSdkState->PluginLog = nullptr;
    if (m_pLog != nullptr) {
        ZKR_LogManagerStop();
        delete m_pLog;
        m_pLog = nullptr;
    }
}

// Register traffic is the camera side's; the contract reaches it through these two slots.
RESULT_CODE CZKRUSB::RegValueSet(uint8_t space, uint32_t address, uint32_t value)
{
    return CZKRUSBCamera::RegValueSet(space, address, value);
}

RESULT_CODE CZKRUSB::RegValueGet(uint8_t space, uint32_t address, uint32_t* pValue)
{
    return CZKRUSBCamera::RegValueGet(space, address, pValue);
}

RESULT_CODE CZKRUSB::GetGlobalIndex(uint32_t* pIndex)
{
    if (pIndex == nullptr)
        return RESULT_INVALID_PARAMETER;
    *pIndex = m_nGlobalIndex;
    return RESULT_OK;
}
