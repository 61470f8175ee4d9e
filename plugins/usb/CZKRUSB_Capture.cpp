// The capture thread and the operations that drive it: start and stop of continuous acquisition,
// trigger waits, pacing, frame reads with their leader and trailer checks, the hand-over of a
// single frame, and the stream re-arm after a failed read.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "CZKRUSB.h"
#include "FrameFormat.h"
#include "ZKR_Log4z.h"
#include "zkr/os/clock.h"

using namespace zkr::usbcam;

namespace {

constexpr uint32_t kStreamSettleMs = 5;
constexpr auto kStopAckTimeout = std::chrono::milliseconds(5000);
constexpr uint32_t kTriggerWaitMs = 100;
constexpr uint32_t kIdleSleepMs = 10;
// Failing streamed reads in a row: the first re-arms at once, as a single error needs; each
// further one waits twice as long as the one before, up to the cap, so a camera that is gone
// (and not yet known to be) costs a few retries a second, not a core.
constexpr uint32_t kFailBackoffCapMs = 100;
// A failure that repeats is logged in full once per interval, and the others as a count.
constexpr uint64_t kFailLogIntervalMs = 1000;
// How long the capture thread waits between looks while its device is gone and not yet lost.
constexpr uint32_t kGoneRestMs = 20;

uint32_t FailBackoffMs(uint32_t streak)
{
    if (streak <= 1)
        return 0;
    const uint32_t shift = std::min<uint32_t>(streak - 2, 7);
    return std::min(kFailBackoffCapMs, 1u << shift);
}

} // namespace

RESULT_CODE CZKRUSB::ContinueFrameCaptureStart()
{
    std::lock_guard lock(m_csCapture);
    if (m_bLost)
        return RESULT_INVALID_STATE;
    const StreamSettings settings = StreamSnapshot();
    {
        // The descriptor starts with the new size and no frame: one that the processing thread has
        // not yet handed out belongs to the acquisition before, and is not handed out with the
        // new size.
        std::lock_guard frameLock(m_csFrame);
        const RESULT_CODE result = m_Acquisition.Start();
        if (result != RESULT_OK)
            return result;
        m_FrameInfo = FrameInfo{};
        m_FrameInfo.Width = settings.width;
        m_FrameInfo.Height = settings.height;
        m_nReadySlot = -1;
    }
    m_pLog->Log(1, "ZKRUSB::ContinueFrameCaptureStart--Capture Enabled");
    // The capture thread restarts the stream (stream off, FIFO reset, image size, pipe reset,
    // stream on) before its first read; it alone switches the stream, so a late idle single frame
    // cannot turn off a stream just started.
    m_nFrameCounter = 0;
    m_Fps.Restart(double(zkr::os::NowMs()));
    return RESULT_OK;
}

RESULT_CODE CZKRUSB::ContinueFrameCaptureStop()
{
    // A stop ends what the start began. A single frame another thread waits for is left to its
    // own time-out (a request made while streaming is served by an idle grab from now on), unless
    // the device closes: then it ends now, as on its time-out; and when a callback closes its own
    // device, registrations waiting for that callback end too.
    if (DeviceClosing(m_pSdkState)) {
        m_SingleFrame.EndWaits();
        m_Callbacks.EndWaitsForThisThreadsCallback();
    }
    std::lock_guard lock(m_csCapture);
    if (!m_Acquisition.Acquiring())
        return RESULT_CAPTURE_STOPPED;
    m_pLog->Log(1, "ZKRUSB::ContinueFrameCaptureStop--CaptureStop Start");
    const RESULT_CODE result = m_Acquisition.Stop(kStopAckTimeout, std::chrono::milliseconds(kAbortRetryMs), [this] {
        if (!m_bLost)
            AbortBulkTransfers();
    });
    if (result == RESULT_TIMEOUT) {
        m_pLog->Log(4, "ZKRUSB::ContinueFrameCaptureStop--TimeOut");
        return RESULT_TIMEOUT;
    }
    if (result != RESULT_OK)
        return result;
    m_pLog->Log(1, "ZKRUSB::ContinueFrameCaptureStop--CaptureStop End");
    return RESULT_OK;
}

// The request flag, counters and last single frame start cleared before this thread is started
// (InitMembers): cleared here, they could wipe a request made before the thread first ran.
void CZKRUSB::CaptureThread()
{
    if (m_bThreadRun) {
        while (!m_hExitEvent.IsSet()) {
            // A geometry pause is answered and waited out here, between frames.
            const bool acquiring = m_Acquisition.BeginPass();
            if (acquiring && !m_bLost) {
                if (!CaptureStreamedFrame())
                    continue; // no software trigger came: straight to the next pass
            } else if (!acquiring && m_SingleFrame.Pending() && !m_bLost) {
                CaptureIdleSingleFrame();
            } else {
                m_hExitEvent.Wait(kIdleSleepMs);
            }
            if (m_Acquisition.StopRequested()) {
                WriteFPGA(0x0B60, 0, kStreamSettleMs);
                StopBulkReading();
                m_Acquisition.AcknowledgeStop();
            }
            if (!m_bThreadRun)
                break;
        }
        m_pLog->Log(2, "ZKRUSB::CaptureThread--Grab Thread Exited!");
    }
    m_Acquisition.Serve(false);
    m_captureThreadDone.Set();
}

bool CZKRUSB::CaptureStreamedFrame()
{
    const StreamSettings settings = StreamSnapshot();
    if (m_Acquisition.TakeRestart()) {
        RestartStream(settings.width, settings.height);
        m_nRingIndex = 0;
    }
    if (settings.SoftwareTriggered()) {
        if (!m_Acquisition.TakeTrigger(kTriggerWaitMs))
            return false;
        WriteFPGA(0xFF41, 1, m_nWriteSettle);
        m_pLog->Log(2, "ZKRUSB::CaptureThread--TriggerSoftware Event !");
    }
    WaitFramePeriod(settings);

    const uint8_t slot = ClaimRingSlot();
    FrameInfo info{};
    const RESULT_CODE result = ReadFrame(slot, true, settings, info);
    if (result == RESULT_OK) {
        EndFailStreak();
        if (info.Buffer != nullptr) {
            ServeSingleFrame(info);
            PublishFrame(slot, info);
            m_nRingIndex = uint8_t((slot + 1) % kRingSlots);
        }
    } else if (m_Acquisition.PauseRequested()) {
        // A geometry pause ended this read: the stream is re-armed with the new size after it.
        m_Acquisition.OweRestart();
    } else if (UsbDeviceGone()) {
        // Unplugged or reset: no re-arm reaches it. The removal notice makes the camera lost, and
        // the reconnection re-arms the stream.
        m_Acquisition.Rest(kGoneRestMs);
    } else if (m_Acquisition.Acquiring()) {
        const uint32_t errors = ++m_nErrorCount;
        ++m_nFailStreak;
        LogCaptureFailure(result, errors);
        {
            // The re-arm of a camera that keeps failing would log each of its register failures.
            QuietTransferFailures quiet(m_nFailStreak > 1);
            RestartStream(settings.width, settings.height);
        }
        m_Acquisition.Rest(FailBackoffMs(m_nFailStreak));
    } else {
        m_pLog->Log(2, "ZKRUSB::CaptureThread--CaptureRawData Fail：%d(TimeOut: %d) FrameNum: %d(CaptureStop)!",
                    int(result), int(BulkTimeout()), int(m_nErrorCount.load()));
    }
    if (!m_Acquisition.Acquiring())
        m_pLog->Log(2, "ZKRUSB::CaptureThread--CaptureRawData Stop !");
    return true;
}

void CZKRUSB::LogCaptureFailure(RESULT_CODE result, uint32_t errors)
{
    const uint64_t now = zkr::os::NowMs();
    const bool intervalOver = m_nFailIntervalStartMs == 0 || now - m_nFailIntervalStartMs >= kFailLogIntervalMs;
    if (m_nFailsUnlogged == 0 && intervalOver) {
        m_pLog->Log(2, "ZKRUSB::CaptureThread--CaptureRawData Fail：%d(TimeOut: %d) FrameNum: %d!", int(result),
                    int(BulkTimeout()), int(errors));
        m_nFailIntervalStartMs = now == 0 ? 1 : now;
        return;
    }
    ++m_nFailsUnlogged;
    if (intervalOver) {
        m_pLog->Log(2, "ZKRUSB::CaptureThread--CaptureRawData Fail：%d(TimeOut: %d) FrameNum: %d! (%u times in %llu ms)",
                    int(result), int(BulkTimeout()), int(errors), m_nFailsUnlogged,
                    static_cast<unsigned long long>(now - m_nFailIntervalStartMs));
        m_nFailsUnlogged = 0;
        m_nFailIntervalStartMs = now == 0 ? 1 : now;
    }
}

void CZKRUSB::EndFailStreak()
{
    if (m_nFailsUnlogged > 0)
        m_pLog->Log(2, "ZKRUSB::CaptureThread--CaptureRawData Fail repeated %u times, then a frame came",
                    m_nFailsUnlogged);
    m_nFailStreak = 0;
    m_nFailsUnlogged = 0;
    m_nFailIntervalStartMs = 0;
}

void CZKRUSB::CaptureIdleSingleFrame()
{
    const uint64_t grab = m_SingleFrame.BeginGrab();
    if (grab == 0)
        return;
    const StreamSettings settings = StreamSnapshot();
    // The stream runs only for this one frame. The restart also writes the image size: the
    // camera may hold another since its power-on or a replug.
    RestartStream(settings.width, settings.height);

    const uint8_t slot = ClaimRingSlot();
    FrameInfo info{};
    // A request withdrawn meanwhile is not read for; one withdrawn during the read ends it.
    if (m_SingleFrame.Wanted(grab) && ReadFrame(slot, false, settings, info) == RESULT_OK && info.Buffer != nullptr) {
        m_SingleFrame.Serve(info);
        // The newest frame, though not handed to the callbacks.
        std::lock_guard lock(m_csFrame);
        m_FrameInfo = info;
        m_nReadySlot = slot;
    }
    // Served or not, the request ends here; a waiter whose frame failed runs into its time-out.
    // A newer request, posted once this one was served, stays for the next round.
    m_SingleFrame.EndGrab(grab);
    WriteFPGA(0x0B60, 0, kStreamSettleMs);
    StopBulkReading();
}

uint8_t CZKRUSB::ClaimRingSlot()
{
    std::lock_guard lock(m_csFrame);
    uint8_t slot = m_nRingIndex % kRingSlots;
    if (slot == m_nHeldSlot || slot == m_nReadySlot)
        slot = uint8_t((slot + 1) % kRingSlots);
    if (slot == m_nHeldSlot || slot == m_nReadySlot)
        slot = uint8_t((slot + 1) % kRingSlots);
    return slot;
}

RESULT_CODE CZKRUSB::ReadFrame(uint8_t slot, bool streaming, const StreamSettings& settings, FrameInfo& info)
{
    const uint32_t width = settings.width;
    const uint32_t height = settings.height;
    const uint64_t imageBytes =
        StreamGeometryValid(width, height) ? StreamImageBytes(settings.pixelBits, width, height) : 0;
    const uint64_t readLength = FrameReadLength(imageBytes);
    uint8_t* const frame = m_FrameRing.Slot(slot);

    // The geometry comes from camera registers: never read more than the slot holds, and never a
    // size the leader could not confirm.
    if (!StreamGeometryValid(width, height) || !m_FrameRing.Fits(readLength) || readLength > UINT32_MAX) {
        m_pLog->Log(4, "ZKRUSB::CaptureRawData--Frame %ux%u (read %llu bytes) does not fit the frame buffer (%llu)!",
                    width, height, static_cast<unsigned long long>(readLength),
                    static_cast<unsigned long long>(m_FrameRing.SlotBytes()));
        m_hExitEvent.Wait(kIdleSleepMs);
        return RESULT_LENGTH_ERROR;
    }

    uint32_t received = 0;
    const bool readOk = ReadBulkData(frame, uint32_t(readLength), &received);
    const FrameFault fault = CheckFrame(readOk, frame, imageBytes, received);
    switch (fault) {
    case FrameFault::None:
    case FrameFault::ReadFailed:
        break;
    case FrameFault::Length:
        if (streaming)
            m_pLog->Log(4, "ZKRUSB::CaptureRawData--ReadLen Error[%d]!=[%d]", int(imageBytes + kFrameOverheadBytes),
                        int(received));
        break;
    case FrameFault::Leader:
        m_pLog->Log(4, "ZKRUSB::CaptureRawData--HeadInfo Error[%02x-%02x-%02x-%02x]", frame[0], frame[1], frame[2],
                    frame[3]);
        break;
    case FrameFault::Trailer: {
        const uint8_t* trailer = frame + kLeaderBytes + imageBytes;
        m_pLog->Log(4, "ZKRUSB::CaptureRawData--TrailerInfo Error[%02x-%02x-%02x-%02x]", trailer[0], trailer[1],
                    trailer[2], trailer[3]);
        break;
    }
    }
    if (fault != FrameFault::None)
        return FrameFaultResult(fault);

    const uint32_t number = ++m_nFrameCounter;
    m_Fps.Count();
    const LeaderFields leader = ReadLeader(frame);
    if (leader.width != width || leader.height != height) {
        m_pLog->Log(4, "ZKRUSB::CaptureThread--CaptureRawData Width/Height Not Match(Wid:%d != %d) (Hei:%d != %d)!",
                    int(leader.width), int(width), int(leader.height), int(height));
        return RESULT_OK; // counted, but dropped: no Buffer
    }

    uint8_t* const image = frame + kLeaderBytes;
    info.FrameNumber = number;
    info.Size = uint32_t((settings.bitDepth + 6) / 8 * uint64_t(leader.width) * leader.height);
    info.Width = leader.width;
    info.Height = leader.height;
    info.Bits = uint8_t(settings.bitDepth);
    info.Status = 0;
    if (settings.sensorType == 0xC001 && imageBytes >= 4) {
        info.Status = ReadLe32(image + imageBytes - 4);
        if (info.Status == kStatusWordMarker)
            std::memset(image + imageBytes - 4, 0, 4);
    }
    info.PixType = settings.framePixelFormat;
    info.TimeStamp = leader.timeStamp;
    info.Buffer = image;
    return RESULT_OK;
}

void CZKRUSB::ServeSingleFrame(const FrameInfo& info)
{
    // Most frames meet no request; one made just now is served by the next frame.
    if (!m_SingleFrame.Pending())
        return;
    if (!m_SingleFrame.Serve(info) && m_SingleFrame.Pending())
        // The geometry changed since the request: this frame does not fit what was set aside.
        m_pLog->Log(4, "ZKRUSB::CaptureThread--SingleFrame Size %u exceeds the buffer set aside for it!", info.Size);
}

void CZKRUSB::PublishFrame(uint8_t slot, const FrameInfo& info)
{
    {
        // The count changes with the descriptor, so the processing thread, which reads both under
        // the lock, never takes a frame under the count of the one before and then again.
        std::lock_guard lock(m_csFrame);
        m_FrameInfo = info;
        m_nReadySlot = slot;
        // Sequentially consistent with the processing thread's flag-then-count check: either it
        // sees this frame before it sleeps, or this sees it sleeping and wakes it.
        m_nFramesPublished.fetch_add(1);
    }
    if (m_bProcessSleeping.load())
        m_hFrameReadyEvent.Set();
}

int CZKRUSB::WaitFramePeriod(const StreamSettings& settings)
{
    const float periodUs = settings.framePeriodUs;
    if (settings.frameRate == 0 || settings.triggerMode != 0 || periodUs <= 0)
        return 1;
    const uint64_t now = zkr::os::NowUs();
    const double elapsed = double(now - m_nLastFrameTime);
    if (m_nLastFrameTime == 0 || elapsed >= periodUs) {
        m_nLastFrameTime = now;
        return 1;
    }
    const double remaining = periodUs - elapsed;
    if (remaining > 1000)
        zkr::os::SleepMs(uint32_t(remaining / 1000 - 1));
    // The last part is spun, but boundedly: a replaced clock may not move while we spin.
    const auto spinEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    while (double(zkr::os::NowUs() - m_nLastFrameTime) < periodUs && std::chrono::steady_clock::now() < spinEnd)
        std::this_thread::yield();
    m_nLastFrameTime = zkr::os::NowUs();
    return 1;
}
