// The plug-in's two entry points and CZKRDRN's life: settings, logger, connection to the camera
// by serial and type, threads, frame ring, frame-rate timer, and teardown.
#include "CZKRDRN.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "DrnFeatures.h"
#include "KSJApi.h"
#include "NumberText.h"
#include "zkr/os/module.h"
#include "ZKR_Export.h"
#include "ZKR_ExportGuard.h"
#include "ZKR_Log4z.h"
#include "ZKR_TinyXML.h"
#include "zkr/os/clock.h"
#include "zkr/os/thread_priority.h"

namespace {

// Whether a thread of this library has already said that it keeps the normal priority.
std::atomic<bool> g_normalPriorityLogged{false};

// A switch is on only when its text reads as the number 1, as the SDK library reads it.
bool SettingIsOn(const std::string& text) { return zkr::ReadSettingNumber(text.c_str()) == 1; }

// The serial field of the record, bounded by its width.
std::string RecordText(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

} // namespace

ZKR_EXPORT CZKRSPECIALDEVICE* ZKR_Load(uint8_t listIndex, void* pFamilyRecord, SdkDeviceState* pState)
{
    if (!pFamilyRecord || !pState)
        return nullptr;
    // Out of memory or a thread that could not start: nothing may pass to the SDK. A constructor
    // that threw has already released what it built.
    return zkr::GuardValue<CZKRSPECIALDEVICE*>(nullptr, [&]() -> CZKRSPECIALDEVICE* {
        int32_t success = 0;
        std::unique_ptr<CZKRDRN> device(
            new CZKRDRN(listIndex, static_cast<UsbDeviceInfo*>(pFamilyRecord), pState, &success));
        return success ? device.release() : nullptr;
    });
}

ZKR_EXPORT void ZKR_UnLoad(CZKRSPECIALDEVICE* pDevice)
{
    delete static_cast<CZKRDRN*>(pDevice);
}

CZKRDRN::CZKRDRN(uint8_t /*listIndex*/, UsbDeviceInfo* pDeviceInfo, SdkDeviceState* pSdkState, int32_t* pSuccess)
    : m_pDeviceInfo(pDeviceInfo), m_pSdkState(pSdkState)
{
    *pSuccess = 1;

    std::string logEnable, traceEnable, abortedDefectFrame;
    {
        CZKR_TinyXML settings("ZKRSDK");
        settings.GetNodeText("LogEnable", logEnable);
        settings.GetNodeText("TraceEnable", traceEnable);
        settings.GetNodeText("AbortedDefectFrame", abortedDefectFrame); // read, not used
    }

    m_nGlobalIndex = m_pDeviceInfo->GlobalIndex;
    const std::string serial = RecordText(m_pDeviceInfo->SerialNumber, sizeof m_pDeviceInfo->SerialNumber);

    m_pLog = new CZKR_Log4z("ZKR_DRN", serial.c_str());
    m_pLog->m_bLogFile = SettingIsOn(logEnable);
    m_pLog->m_bTrace = SettingIsOn(traceEnable);
    m_pSdkState->PluginLog = m_pLog;

    try {
        Construct(pSuccess);
    } catch (...) {
        // Out of memory part-way: the destructor that ZKR_Load runs releases what was built.
        *pSuccess = 0;
    }
}

void CZKRDRN::Construct(int32_t* pSuccess)
{
    const std::string serial = RecordText(m_pDeviceInfo->SerialNumber, sizeof m_pDeviceInfo->SerialNumber);
    const std::string name = RecordText(m_pDeviceInfo->Name, sizeof m_pDeviceInfo->Name);

    KSJ_Init(); // never matched by KSJ_UnInit: other users of the library keep their channels

    InitMembers();

    Log(2, "ZKRDRN::CZKRDRN--DRNInfo: NAME:%s SN:%s", name.c_str(), serial.c_str());
    Log(1, "ZKRDRN::CZKRDRN--Connect DRN Device Start");
    if (ConnectDRNDevice() != RESULT_OK) {
        *pSuccess = 0;
        return;
    }

    // The ring comes first, so the capture thread never sees a missing slot, and it is sized
    // from a field of view the library really reported.
    int cs = 0, rs = 0, cols = 0, rows = 0, cm = 0, rm = 0;
    KSJ_CaptureGetDefaultFieldOfView(m_nChannel, &cs, &rs, &cols, &rows, &cm, &rm);
    if (cols <= 0 || rows <= 0 || int64_t(cols) * rows > (int64_t(1) << 30)) {
        Log(4, "ZKRDRN::CZKRDRN--Default field of view %d x %d unusable", cols, rows);
        *pSuccess = 0;
        return;
    }
    m_defaultFov = FieldOfView{cs, rs, cols, rows, cm, rm};
    int width = 0, height = 0;
    KSJ_CaptureGetSize(m_nChannel, &width, &height);
    m_nWidth = width;
    m_nHeight = height;
    KSJ_CaptureSetFieldOfView(m_nChannel, cs, rs, cols, rows, cm, rm);
    m_nRingIndex = 0;
    if (!m_FrameRing.Allocate(uint64_t(2 * int64_t(cols) * rows))) {
        Log(4, "ZKRDRN::CZKRDRN--Frame ring allocation failed");
        *pSuccess = 0;
        return;
    }
    m_Callbacks.SetRgbBufferBytes(uint64_t(cols) * uint64_t(rows) * 3);

    m_nFrameCounter = 0;
    m_nErrorCount = 0;
    m_bThreadRun = 1;
    m_bOpened = 1;
    // Both threads run at "highest": the normal class at the best nice value the process may
    // give (CAP_SYS_NICE or RLIMIT_NICE); otherwise at the priority they have, which the first of
    // them logs.
    auto raise = [this] {
        if (!zkr::os::RaiseCurrentThreadPriority(zkr::os::ThreadPriority::Highest) &&
            !g_normalPriorityLogged.exchange(true))
            Log(3, "ZKR_DRN::ConnectDRNDevice--Threads keep the normal priority: the process may not raise them");
    };
    try {
        m_hCaptureThread = std::thread([this, raise] {
            raise();
            CaptureThread();
        });
    } catch (...) {
        Log(4, "ZKR_DRN::ConnectDRNDevice--Create CaptureThread Thread Failed!");
    }
    try {
        m_hProcessThread = std::thread([this, raise] {
            raise();
            ProcessThread();
        });
    } catch (...) {
        Log(4, "ZKR_DRN::ConnectDRNDevice--Create ProcessThread Thread Failed!");
    }

    m_Fps.Restart(double(zkr::os::NowMs()));
    if (m_fpsTimer.Start(1000, [this] { FpsTimerProc(); }))
        m_nFpsTimerId = 1;
}

void CZKRDRN::InitMembers()
{
    m_bOpened = 0;
    m_bThreadRun = 0;
    m_nDisplay0201 = m_nDisplay0201Copy = 0;
    m_nDisplayFlag0200 = m_nDisplayFlag0202 = 0;
    m_nDisplay0204 = 640;
    m_nDisplay0205 = 480;
    m_nDisplay0206 = m_nDisplay0207 = 0;
    m_bAcquisition = 0;
    m_nFrameCounter = 0;
    m_bSoftwareTriggerSource = 1;
    m_nTriggerMode = 1;
    m_nFrameRate = 0;
    m_fFramePeriodUs = 0.0f;
    m_nFpsTimerId = 0;
    m_nPixelFormat = m_nFramePixelFormat = PIX_MONO8;
    m_nLastFrameTime = zkr::os::NowUs();
}

RESULT_CODE CZKRDRN::ConnectDRNDevice()
{
    const int count = KSJ_DeviceGetCount();
    if (count <= 0)
        return RESULT_OPEN_FAILED;

    const std::string wanted = RecordText(m_pDeviceInfo->SerialNumber, sizeof m_pDeviceInfo->SerialNumber);
    const int32_t wantedType = int32_t(uint32_t(m_pDeviceInfo->DeviceType));
    int channel = -1;
    for (int ch = 0; ch < count && channel < 0; ++ch) {
        int type = 0, serial = 0;
        uint16_t firmware = 0, fpga = 0;
        if (KSJ_DeviceGetInformationEx(ch, &type, &serial, &firmware, &fpga) != 1)
            continue;
        char text[16];
        snprintf(text, sizeof text, "%d", serial);
        if (wanted == text && type == wantedType)
            channel = ch;
    }
    if (channel < 0)
        return RESULT_OPEN_FAILED;
    m_nChannel = channel;

    int answer = 0;
    KSJ_QueryFunction(m_nChannel, drn::kKsjFunctionMono, &answer);
    int flip = 0;
    KSJ_GetParam(m_nChannel, drn::kKsjVerticalFlip, &flip);
    if (flip == 1)
        KSJ_SetParam(m_nChannel, drn::kKsjVerticalFlip, 0);
    if (answer == 1) {
        m_nPixelFormat = m_nFramePixelFormat = PIX_MONO8;
    } else {
        int mode = -1;
        KSJ_BayerGetDefaultMode(m_nChannel, &mode);
        static constexpr uint32_t kBayer[4] = {PIX_BAYBG8, PIX_BAYGR8, PIX_BAYRG8, PIX_BAYGB8};
        if (mode >= 0 && mode <= 3)
            m_nPixelFormat = m_nFramePixelFormat = kBayer[mode];
    }

    int trigger = -1;
    KSJ_GetParam(m_nChannel, drn::kKsjTriggerMode, &trigger);
    switch (trigger) {
    case drn::kKsjFreeRun: m_nTriggerMode = 0; m_bSoftwareTriggerSource = 1; break;
    case drn::kKsjExternal: m_nTriggerMode = 1; m_bSoftwareTriggerSource = 0; break;
    default: m_nTriggerMode = 1; m_bSoftwareTriggerSource = 1; break;
    }
    return RESULT_OK;
}

CZKRDRN::~CZKRDRN()
{
    Log(1, "ZKRDRN::CZKRDRN--Close Device Start");
    if (m_bOpened) {
        m_bOpened = 0;
        m_hExitEvent.Set();
        m_bThreadRun = 0;
        // Wake the threads' waits at once rather than at their time-outs.
        m_SoftwareTriggers.Shutdown();
        m_hFrameReadyEvent.Set();
    }
    // Every thread ends before anything it uses is freed. Closed from inside a frame callback,
    // the capture thread cannot wait for itself: it leaves without touching this object once
    // the callback returns, through code that must stay mapped.
    if (m_hCaptureThread.joinable()) {
        if (std::this_thread::get_id() == m_hCaptureThread.get_id()) {
            zkr::plugin::CallbackSet::MarkClosedOnThisThread();
            zkr::os::PinLibraryOf(reinterpret_cast<const void*>(&ZKR_UnLoad));
            m_hCaptureThread.detach();
        } else {
            m_hCaptureThread.join();
        }
    }
    if (m_hProcessThread.joinable())
        m_hProcessThread.join();
    if (m_nFpsTimerId) {
        m_fpsTimer.Stop();
        m_nFpsTimerId = 0;
    }
    std::free(m_pSingleFrameBuffer);
    std::free(m_pRgbCapBuffer);
    Log(2, "ZKRDRN::CZKRDRN--Close Device End");
    if (m_pSdkState && m_pSdkState->PluginLog) {
        m_pSdkState->PluginLog = nullptr;
        ZKR_LogManagerStop(); // counted: the manager keeps running for other open cameras
        delete m_pLog;
        m_pLog = nullptr;
    }
}

RESULT_CODE CZKRDRN::GetGlobalIndex(uint32_t* pIndex)
{
    if (!pIndex)
        return RESULT_INVALID_PARAMETER;
    *pIndex = m_nGlobalIndex;
    return RESULT_OK;
}

void CZKRDRN::Log(uint32_t level, const char* format, ...)
{
    CZKR_Log4z* log = m_pLog;
    if (!log || (!log->m_bTrace.load(std::memory_order_relaxed) && !log->m_bLogFile.load(std::memory_order_relaxed)))
        return;
    char text[4000];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log->Write(level, text);
}
