// Single frames: the request that the capture thread serves with the next good frame, the wait
// for it, and the two delivery modes (raw into the caller's or the plug-in's buffer; raw into a
// buffer with room for the SDK's colour conversion).
#include <chrono>
#include <cstring>
#include <new>

#include "CZKRUSB.h"
#include "FrameFormat.h"
#include "ZKR_Log4z.h"

using namespace zkr::usbcam;

namespace {

constexpr uint32_t kDefaultSingleFrameTimeoutMs = 5000;

uint32_t EffectiveTimeout(uint32_t timeoutMs) { return timeoutMs == 0 ? kDefaultSingleFrameTimeoutMs : timeoutMs; }

// Grows an owned buffer to at least `bytes`; false when it cannot be allocated.
bool EnsureBuffer(std::unique_ptr<uint8_t[]>& buffer, uint32_t& size, uint64_t bytes)
{
    if (buffer && size >= bytes)
        return true;
    if (bytes > UINT32_MAX)
        return false;
    buffer.reset(new (std::nothrow) uint8_t[bytes]);
    size = buffer ? uint32_t(bytes) : 0;
    return bool(buffer);
}

} // namespace

uint64_t CZKRUSB::ExpectedSingleFrameBytes() const
{
    // A geometry no frame can have is served by no frame; nothing large is set aside for it.
    const StreamSettings s = StreamSnapshot();
    return StreamGeometryValid(s.width, s.height) ? StreamImageBytes(s.pixelBits, s.width, s.height) : 0;
}

bool CZKRUSB::AwaitSingleFrame(uint32_t timeoutMs)
{
    // An idle grab for a request that is withdrawn ends its read at once rather than at the bulk
    // time-out, so the capture thread is free for the next start.
    return m_SingleFrame.Await(EffectiveTimeout(timeoutMs), nullptr, [this] { AbortBulkTransfers(); },
                               std::chrono::milliseconds(kAbortRetryMs)) == RESULT_OK;
}

RESULT_CODE CZKRUSB::CaptureFrame(FrameInfo* pFrame, uint32_t timeoutMs, uint32_t wait)
{
    const uint64_t bytes = ExpectedSingleFrameBytes();
    uint8_t* target;
    {
        std::lock_guard lock(m_csSingle);
        // A request still pending targets a buffer that may be replaced below.
        m_SingleFrame.Withdraw();
        uint64_t capacity;
        if (pFrame->Buffer != nullptr && pFrame->Size >= bytes) {
            target = pFrame->Buffer;
            capacity = pFrame->Size;
        } else {
            const uint64_t want = pFrame->Buffer == nullptr ? bytes + 4096 : bytes;
            if (!EnsureBuffer(m_pSingleFrameBuffer, m_nSingleFrameBufferSize, want))
                return RESULT_NO_MEMORY;
            target = m_pSingleFrameBuffer.get();
            capacity = m_nSingleFrameBufferSize;
        }
        // While idle the capture thread starts the stream for this frame itself.
        m_SingleFrame.Post(target, capacity);
    }
    return FinishSingleFrame(pFrame, target, timeoutMs, wait);
}

RESULT_CODE CZKRUSB::FinishSingleFrame(FrameInfo* pFrame, uint8_t* buffer, uint32_t timeoutMs, uint32_t wait)
{
    // The caller's record changes only when the call succeeds.
    if (wait == 1) {
        if (!AwaitSingleFrame(timeoutMs)) {
            m_pLog->Log(4, "ZKRUSB::CaptureFrame--Wait CaptureSingleFrameEvent In m_bAcquisition TimeOut!");
            return RESULT_TIMEOUT;
        }
    }
    const FrameInfo last = m_SingleFrame.LastFrame();
    pFrame->Buffer = buffer;
    pFrame->FrameNumber = last.FrameNumber;
    pFrame->Size = last.Size;
    pFrame->Width = last.Width;
    pFrame->Height = last.Height;
    pFrame->PixType = last.PixType;
    pFrame->Bits = last.Bits;
    if (wait == 1)
        m_pLog->Log(2, "ZKRUSB::CaptureFrame--Wait CaptureSingleFrameEvent In m_bAcquisition OK!");
    else
        m_pLog->Log(2, "ZKRUSB::CaptureFrame--No Wait(In m_bAcquisition) Return !");
    return RESULT_OK;
}

RESULT_CODE CZKRUSB::CaptureSingleFrame(FrameInfo* pFrame, int32_t mode, uint32_t timeoutMs, uint32_t wait)
{
    if (mode != 0 && mode != 1)
        return RESULT_FAILED;
    if (pFrame == nullptr)
        return RESULT_INVALID_PARAMETER;
    if (mode == 0)
        return CaptureFrame(pFrame, timeoutMs, wait);

    // Mode 1: the raw frame lands straight in a buffer three times its size, the caller's when it
    // is large enough, else the plug-in's. The capture thread copies it there when it arrives, so
    // with wait 0 the buffer is filled only by a frame that did arrive.
    const uint64_t need = 3 * ExpectedSingleFrameBytes();
    FrameInfo local{};
    uint8_t* callerBuffer = pFrame->Buffer;
    uint32_t callerSize = pFrame->Size;
    {
        std::lock_guard lock(m_csSingle);
        m_SingleFrame.Withdraw();
        uint8_t* target;
        uint64_t capacity;
        if (pFrame->Buffer != nullptr && pFrame->Size >= need) {
            target = pFrame->Buffer;
            capacity = pFrame->Size;
        } else {
            if (!m_pRgbCapBuffer || m_nRgbCapBufferSize < need)
                m_pLog->Log(2, "ZKRUSB::CaptureSingleFrame--Remalloc m_pRgbCapBuffer!");
            if (!EnsureBuffer(m_pRgbCapBuffer, m_nRgbCapBufferSize, need))
                return RESULT_NO_MEMORY;
            m_pLog->Log(2, "ZKRUSB::CaptureSingleFrame--Direct Use RgbCaptureBuffer !");
            target = m_pRgbCapBuffer.get();
            capacity = m_nRgbCapBufferSize;
            callerBuffer = target;
            callerSize = uint32_t(need);
        }
        local.Buffer = target;
        m_SingleFrame.Post(target, capacity);
    }
    // The caller's record changes only on success.
    const RESULT_CODE result = FinishSingleFrame(&local, local.Buffer, timeoutMs, wait);
    if (result != RESULT_OK) {
        m_pLog->Log(2, "ZKRUSB::CaptureSingleFrame--CaptureFrame Fail !");
        return result;
    }
    m_pLog->Log(2, "ZKRUSB::CaptureSingleFrame--CaptureFrame RESULT_OK!");
    pFrame->Buffer = callerBuffer;
    pFrame->Size = callerSize;
    pFrame->FrameNumber = local.FrameNumber;
    pFrame->Width = local.Width;
    pFrame->Height = local.Height;
    pFrame->PixType = local.PixType;
    pFrame->Bits = local.Bits;
    return RESULT_OK;
}

RESULT_CODE CZKRUSB::SingleFrameWaitCompleteEvent(uint32_t timeoutMs)
{
    if (!AwaitSingleFrame(timeoutMs)) {
        m_pLog->Log(4, "ZKRUSB::CaptureFrame--Wait CaptureSingleFrameEvent In m_bAcquisition TimeOut!");
        return RESULT_TIMEOUT;
    }
    m_pLog->Log(2, "ZKRUSB::CaptureFrame--Wait CaptureSingleFrameEvent In m_bAcquisition OK!");
    return RESULT_OK;
}
