// CZKRDRN's frames: start and stop, the capture thread that reads frames into the ring and hands
// them to the callbacks and to a waiting single-frame request, software pacing, the frame-rate
// tick, and single frames grabbed while idle.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "CZKRDRN.h"
#include "KSJApi.h"
#include "zkr/os/clock.h"

namespace {

constexpr uint32_t kSingleFrameWaitMs = 5000;
// How long a start or a field-of-view change waits for a frame read under way to end: longer
// than the library's longest wait for an external trigger.
constexpr uint32_t kReadDrainMs = 3000;

// Bytes the camera library writes for a frame: one a pixel up to 8 bits, two above.
int64_t LibraryFrameBytes(int32_t width, int32_t height, int32_t bits)
{
    if (width <= 0 || height <= 0)
        return 0;
    return int64_t(width) * height * (bits <= 8 ? 1 : 2);
}

// Bytes of a streamed frame: one a pixel, whatever the camera's depth, so that every streamed
// frame is what its 8-bit pixel format says.
int64_t FrameBytes(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return 0;
    return int64_t(width) * height;
}

// The pixel format of an idle grab: the streamed 8-bit format for cameras of up to 8 bits; for
// 9 to 16 bits the mono or Bayer format of the same phase whose two-byte samples hold the
// camera's depth (the depths without a format of their own take the next deeper one).
uint32_t GrabPixelFormat(uint32_t format8, int32_t bits)
{
    if (bits <= 8)
        return format8;
    const int depth = bits <= 10 ? 10 : bits <= 12 ? 12 : bits <= 14 ? 14 : 16;
    if (format8 == PIX_MONO8)
        return depth == 10 ? PIX_MONO10 : depth == 12 ? PIX_MONO12 : depth == 14 ? PIX_MONO14 : PIX_MONO16;
    static constexpr struct {
        uint32_t eight, ten, twelve, sixteen;
    } kBayer[] = {
        {PIX_BAYGR8, PIX_BAYGR10, PIX_BAYGR12, PIX_BAYGR16},
        {PIX_BAYRG8, PIX_BAYRG10, PIX_BAYRG12, PIX_BAYRG16},
        {PIX_BAYGB8, PIX_BAYGB10, PIX_BAYGB12, PIX_BAYGB16},
        {PIX_BAYBG8, PIX_BAYBG10, PIX_BAYBG12, PIX_BAYBG16},
    };
    for (const auto& phase : kBayer)
        if (phase.eight == format8)
            return depth == 10 ? phase.ten : depth == 12 ? phase.twelve : phase.sixteen;
    return format8;
}

// The library's two-byte samples (little-endian, `bits` significant) as their top 8 bits.
// `out` may be `in` itself: sample i is read before byte i is written, and later samples lie
// beyond it.
void NarrowSamples(const uint8_t* in, uint8_t* out, size_t pixels, int32_t bits)
{
    const uint32_t shift = uint32_t(bits - 8);
    for (size_t i = 0; i < pixels; ++i) {
        const uint32_t sample = uint32_t(in[2 * i]) | uint32_t(in[2 * i + 1]) << 8;
        out[i] = uint8_t(std::min(sample >> shift, 255u));
    }
}

} // namespace

RESULT_CODE CZKRDRN::ContinueFrameCaptureStart()
{
    std::lock_guard lock(m_deviceMutex);
    if (m_bAcquisition)
        return RESULT_INVALID_STATE;
    Log(1, "ZKRDRN::ContinueFrameCaptureStart--Capture Enabled");
    int width = 0, height = 0, bits = 0;
    KSJ_CaptureGetSizeEx(m_nChannel, &width, &height, &bits);
    m_nWidth = width;
    m_nHeight = height;
    m_nBitDepth = bits;
    m_nLastFrameSize = uint32_t(FrameBytes(width, height));
    // A read left over from before the last stop ends first, so the new run counts from 1.
    WaitCaptureIdle(kReadDrainMs);
    m_nRingIndex = 0;
    m_nFrameCounter = 0;
    m_SoftwareTriggers.Arm(); // a trigger sent while idle does not release a frame now
    m_bAcquisition = 1;
    return RESULT_OK;
}

RESULT_CODE CZKRDRN::ContinueFrameCaptureStop()
{
    // A stop ends what the start began; a single frame another thread waits for is left to its
    // own time-out, unless the device closes: then it ends now, as on its time-out; and when a
    // callback closes its own device, registrations waiting for that callback end too.
    if (DeviceClosing(m_pSdkState)) {
        m_SingleFrame.EndWaits();
        m_Callbacks.EndWaitsForThisThreadsCallback();
    }
    // Idle, the answer needs no lock: a single frame grabbed meanwhile holds the device for as
    // long as the camera library waits for its frame, and the stop is not kept waiting on it.
    if (!m_bAcquisition)
        return RESULT_INVALID_STATE;
    std::lock_guard lock(m_deviceMutex);
    if (!m_bAcquisition)
        return RESULT_INVALID_STATE;
    Log(1, "ZKRDRN::ContinueFrameCaptureStop--Capture Disabled");
    m_bAcquisition = 0;
    m_SoftwareTriggers.Disarm();
    return RESULT_OK;
}

bool CZKRDRN::WaitCaptureIdle(uint32_t timeoutMs)
{
    if (std::this_thread::get_id() == m_hCaptureThread.get_id())
        return true; // called from a frame callback: the read is already done
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_bReading.load()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool CZKRDRN::PauseCapture()
{
    m_bPaused.store(1);
    return WaitCaptureIdle(kReadDrainMs);
}

void CZKRDRN::ResumeCapture() { m_bPaused.store(0); }

void CZKRDRN::CaptureThread()
{
    // The counters and the single-frame hand-over start cleared by the constructor, before this
    // thread exists: clearing them here could wipe a request made before it first ran.
    while (m_bThreadRun) {
        if (m_hExitEvent.IsSet())
            break;
        if (!m_bAcquisition || m_bPaused) {
            m_hExitEvent.Wait(100);
            continue;
        }
        bool triggered = false;
        if (m_nTriggerMode == 1 && m_bSoftwareTriggerSource == 1) {
            if (!m_SoftwareTriggers.Take(1000) || m_hExitEvent.IsSet())
                continue;
            triggered = true;
            Log(2, "ZKR_DRN::CaptureThread--TriggerSoftware Event !");
        }
        WaitFramePeriod();

        // Announce the read before the last look at the switches: a pause or start that set
        // its switch first then waits for m_bReading to fall.
        m_bReading.store(1);
        if (!m_bAcquisition.load() || m_bPaused.load() || m_hExitEvent.IsSet()) {
            if (triggered)
                m_SoftwareTriggers.Restore(); // its frame comes once the pause has ended
            m_bReading.store(0);
            continue;
        }
        const uint8_t slot = m_nRingIndex;
        int width = 0, height = 0, bits = 0;
        KSJ_CaptureGetSizeEx(m_nChannel, &width, &height, &bits);
        const int64_t bytes = LibraryFrameBytes(width, height, bits);
        if (bytes <= 0 || !m_FrameRing.Fits(uint64_t(bytes))) {
            // The library would write past the slot (it takes no length): no read.
            ++m_nErrorCount;
            Log(4, "ZKR_DRN::CaptureThread--Frame size %d x %d x %d does not fit the ring", width, height, bits);
            m_bReading.store(0);
            m_hExitEvent.Wait(10);
            continue;
        }
        uint8_t* const buffer = m_FrameRing.Slot(slot);
        const int result = KSJ_CaptureRawData(m_nChannel, buffer);
        if (result != 1) {
            ++m_nErrorCount;
            // The colon is the full-width one, kept in its GBK bytes.
            Log(2, "ZKR_DRN::CaptureThread--CaptureRawData Fail\xA3\xBA%d!", result);
            m_bReading.store(0);
            m_hExitEvent.Wait(1); // a library that fails at once would otherwise spin
            continue;
        }
        if (bits > 8)
            NarrowSamples(buffer, buffer, size_t(width) * size_t(height), bits);
        const uint32_t number = ++m_nFrameCounter;
        m_Fps.Count();
        FrameInfo frame{};
        frame.FrameNumber = number;
        frame.Width = uint32_t(width);
        frame.Height = uint32_t(height);
        frame.Bits = 8;
        frame.Buffer = buffer;
        frame.Status = 0;
        frame.Size = uint32_t(FrameBytes(width, height));
        frame.PixType = m_nFramePixelFormat;
        frame.TimeStamp = 0;
        m_nLastFrameSize = frame.Size;
        if (!HandOutFrame(frame))
            return; // closed from a callback: this object no longer exists
        m_hFrameReadyEvent.Set();
        m_nRingIndex = uint8_t((slot + 1) % 8);
        m_bReading.store(0);
    }
    Log(2, "ZKR_DRN::CaptureThread--Grab Thread Exited!");
}

bool CZKRDRN::HandOutFrame(const FrameInfo& frame)
{
    m_SingleFrame.Serve(frame);
    // Kind 0 before kind 2, each with its own copy of the record.
    return m_Callbacks.CallFrame(FRAME_CALLBACK_RAW, frame) && m_Callbacks.CallFrame(FRAME_CALLBACK_AUX, frame);
}

void CZKRDRN::ProcessThread()
{
    while (m_bThreadRun) {
        if (m_hExitEvent.IsSet())
            break;
        if (m_hFrameReadyEvent.Wait(1000) && !m_hExitEvent.IsSet()) {
            int width = 0, height = 0;
            KSJ_CaptureGetSize(m_nChannel, &width, &height);
        }
    }
    Log(2, "ZKR_DRN::ProcessThread--Process Thread Exited!");
}

int CZKRDRN::WaitFramePeriod()
{
    if (m_nFrameRate == 0 || m_nTriggerMode != 0)
        return 1;
    const float period = m_fFramePeriodUs;
    const uint64_t now = zkr::os::NowUs();
    const float elapsed = float(now - m_nLastFrameTime);
    if (elapsed >= period) {
        m_nLastFrameTime = now;
        return 1;
    }
    const float remaining = period - elapsed;
    if (remaining > 1000.0f)
        zkr::os::SleepMs(uint32_t(remaining / 1000.0f - 1.0f));
    while (double(zkr::os::NowUs() - m_nLastFrameTime) < double(period) && !m_hExitEvent.IsSet())
        std::this_thread::yield();
    m_nLastFrameTime = zkr::os::NowUs();
    return 1;
}

void CZKRDRN::FpsTimerProc() { m_Fps.Tick(double(zkr::os::NowMs())); }

RESULT_CODE CZKRDRN::CaptureSingleFrame(FrameInfo* pFrame, int32_t mode, uint32_t /*timeoutMs*/, uint32_t /*wait*/)
{
    if (!pFrame)
        return RESULT_INVALID_PARAMETER;
    std::lock_guard grab(m_grabMutex);
    if (mode == 0)
        return CaptureFrame(pFrame);
    if (mode != 1)
        return RESULT_FAILED;

    FrameInfo local{};
    const RESULT_CODE result = CaptureFrame(&local);
    if (result != RESULT_OK) {
        Log(2, "ZKRDRN::GetFrameInfoCapture--CaptureFrame Fail !");
        return result;
    }
    Log(2, "ZKRDRN::GetFrameInfoCapture--CaptureFrame RESULT_OK!");
    pFrame->FrameNumber = local.FrameNumber;
    pFrame->Width = local.Width;
    pFrame->Height = local.Height;
    pFrame->PixType = local.PixType;
    pFrame->Bits = local.Bits;
    const uint64_t r = 3ull * local.Size;
    if (r > 0xFFFFFFFFull)
        return RESULT_NO_MEMORY;
    if (!m_pRgbCapBuffer || m_nRgbCapBufferSize < r) {
        Log(2, "ZKRDRN::GetFrameInfoCapture--Remalloc m_pRgbCapBuffer!");
        std::free(m_pRgbCapBuffer);
        m_nRgbCapBufferSize = 0;
        m_pRgbCapBuffer = static_cast<uint8_t*>(std::malloc(r ? r : 1));
        if (!m_pRgbCapBuffer)
            return RESULT_NO_MEMORY;
        m_nRgbCapBufferSize = uint32_t(r);
    }
    if (!pFrame->Buffer || pFrame->Size < r) {
        pFrame->Size = uint32_t(r);
        pFrame->Buffer = m_pRgbCapBuffer;
        Log(2, "ZKRDRN::GetFrameInfoCapture--Direct Use RgbCaptureBuffer !");
    }
    std::memcpy(pFrame->Buffer, local.Buffer, local.Size);
    return RESULT_OK;
}

bool CZKRDRN::ChooseSingleFrameBuffer(FrameInfo* pFrame, uint32_t bytes)
{
    if (pFrame->Buffer && pFrame->Size >= bytes)
        return true;
    const uint64_t want = pFrame->Buffer ? uint64_t(bytes) : uint64_t(bytes) + 4096;
    if (!m_pSingleFrameBuffer || m_nSingleFrameBufferSize < bytes) {
        std::free(m_pSingleFrameBuffer);
        m_nSingleFrameBufferSize = 0;
        m_pSingleFrameBuffer = static_cast<uint8_t*>(std::malloc(size_t(want ? want : 1)));
        if (!m_pSingleFrameBuffer)
            return false;
        m_nSingleFrameBufferSize = uint32_t(want);
    }
    pFrame->Buffer = m_pSingleFrameBuffer;
    pFrame->Size = m_nSingleFrameBufferSize; // the capacity the frame may fill
    return true;
}

RESULT_CODE CZKRDRN::CaptureFrame(FrameInfo* pFrame)
{
    {
        // A grab while idle holds off starts and field-of-view changes: the camera library
        // writes the frame without a length, so the size it was sized for must stay.
        std::lock_guard device(m_deviceMutex);
        if (!m_bAcquisition) {
            Log(1, "[CaptureFrame] Begin CaptureSingleFrame");
            return GrabSingleFrame(pFrame);
        }
    }
    const int64_t bytes = FrameBytes(m_nWidth, m_nHeight);
    if (bytes <= 0 || bytes > 0xFFFFFFFFll)
        return RESULT_FAILED;
    if (!ChooseSingleFrameBuffer(pFrame, uint32_t(bytes)))
        return RESULT_NO_MEMORY;
    m_SingleFrame.Post(pFrame->Buffer, pFrame->Size);
    FrameInfo handed{};
    const RESULT_CODE answer = m_SingleFrame.Await(kSingleFrameWaitMs, &handed);
    if (answer == RESULT_TIMEOUT) {
        Log(4, "ZKRDRN::CaptureFrame--Wait CaptureSingleFrameEvent In m_bAcquisition TimeOut!");
        return RESULT_FAILED;
    }
    if (answer != RESULT_OK) {
        Log(4, "ZKRDRN::CaptureFrame--Frame of %u bytes does not fit the %u bytes of the request", handed.Size,
            pFrame->Size);
        return answer;
    }
    pFrame->FrameNumber = handed.FrameNumber;
    pFrame->Width = handed.Width;
    pFrame->Height = handed.Height;
    pFrame->Size = handed.Size;
    pFrame->PixType = handed.PixType;
    pFrame->Bits = handed.Bits;
    Log(2, "ZKRDRN::CaptureFrame--Wait CaptureSingleFrameEvent In m_bAcquisition OK!");
    return RESULT_OK;
}

RESULT_CODE CZKRDRN::GrabSingleFrame(FrameInfo* pFrame)
{
    if (!pFrame)
        return RESULT_INVALID_PARAMETER;
    WaitCaptureIdle(kReadDrainMs); // a streamed read left over from a stop ends first
    int width = 0, height = 0, bits = 0;
    KSJ_CaptureGetSizeEx(m_nChannel, &width, &height, &bits);
    m_nWidth = width;
    m_nHeight = height;
    m_nBitDepth = bits;
    // A grab alone keeps the camera's depth: the library's samples reach the caller as they are.
    const int64_t bytes = LibraryFrameBytes(width, height, bits);
    if (bytes <= 0 || !m_FrameRing.Fits(uint64_t(bytes)))
        return RESULT_CAPTURE_FAILED;
    if (!ChooseSingleFrameBuffer(pFrame, uint32_t(bytes)))
        return RESULT_NO_MEMORY;
    KSJ_EmptyFrameBuffer(m_nChannel);
    const int result = KSJ_CaptureRawData(m_nChannel, pFrame->Buffer);
    if (result != 1) {
        char text[256] = {};
        KSJ_GetErrorInfo(m_nChannel, text);
        text[255] = '\0';
        Log(4, "[CaptureSingleFrame] CaptureSingleFrame Failed ErrorCode is %d, ErrorInfo is %s", result, text);
        return RESULT_CAPTURE_FAILED;
    }
    Log(2, "[CaptureSingleFrame] Get SingleFrame OK");
    pFrame->FrameNumber = m_nFrameCounter++;
    pFrame->Width = uint32_t(width);
    pFrame->Height = uint32_t(height);
    pFrame->Bits = uint8_t(bits > 8 ? bits : 8);
    pFrame->PixType = GrabPixelFormat(m_nFramePixelFormat, bits);
    pFrame->Size = uint32_t(bytes);
    return RESULT_OK;
}

RESULT_CODE CZKRDRN::SingleFrameWaitCompleteEvent(uint32_t /*timeoutMs*/) { return RESULT_OK; }

RESULT_CODE CZKRDRN::SetFrameCallback(DEVICE_HANDLE hDevice, FrameCallback callback, void* pUser, uint32_t kind)
{
    return m_Callbacks.SetFrame(hDevice, callback, pUser, kind);
}

RESULT_CODE CZKRDRN::SetInfoCallback(DEVICE_HANDLE hDevice, InfoCallback callback, void* pUser)
{
    // Stored, never called: the camera has no lost or reconnected state.
    return m_Callbacks.SetInfo(hDevice, callback, pUser);
}
