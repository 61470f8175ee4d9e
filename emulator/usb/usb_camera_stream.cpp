// The emulated USB3 camera's frame stream on bulk-in: free run and triggers, the leader, the
// patterned image and the trailer, frame faults, aborts and pipe resets.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "usb_camera_internal.h"
#include "zkr/emu/usb_bus.h"
#include "zkr/os/clock.h"

namespace zkr::emu {
namespace {

using detail::Entry;
using detail::kLeaderBytes;
using detail::kTrailerBytes;

// Largest pattern cycle kept per camera (see Pattern); larger geometries are sent row by row.
constexpr uint64_t kCycleLimit = 16ull << 20;

bool IsColour(uint32_t sensorType)
{
    return sensorType == 0xC002 || sensorType == 0xC005 || sensorType == 0xC006 || sensorType == 0xC008;
}

// Written byte by byte so the wire order does not depend on the host: 0xAA55AA55 becomes 55 AA 55
// AA.
void PutLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void PutLe64(uint8_t* p, uint64_t v)
{
    PutLe32(p, uint32_t(v));
    PutLe32(p + 4, uint32_t(v >> 32));
}

} // namespace

void UsbCamera::Frame::Prepare()
{
    memcpy(leader, "U3VL", 4);
    leader[6] = kLeaderBytes;
    PutLe64(leader + 8, number);
    leader[18] = 1;  // image payload
    PutLe64(leader + 20, timestampNs);
    PutLe32(leader + 28, pixelFormat);
    PutLe32(leader + 32, leaderWidth);
    PutLe32(leader + 36, leaderHeight);
    // Inverts only the first magic byte, 'U', from 0x55 to 0xAA; the other leader fields stay as
    // filled in.
    if (corruptLeader)
        leader[0] ^= 0xFF;
    memcpy(trailer, "U3VT", 4);
    trailer[6] = kTrailerBytes;
    PutLe64(trailer + 8, number);
    // The trailer states the full image size even when a fault cuts or lengthens what is sent.
    PutLe64(trailer + 20, imageBytes);
    PutLe32(trailer + 28, leaderHeight);
    if (corruptTrailer)
        trailer[0] ^= 0xFF;
    cycleStart = pattern->CycleStart(number);
}

// Writes n bytes of the frame as sent, starting at from: leader, image, trailer, then zeros. from
// and dst move on through the parts, so a read may start or end anywhere; from = 40 with n = 100
// takes 12 leader bytes and then 88 of a large enough image.
void UsbCamera::Frame::Copy(uint64_t from, uint8_t* dst, uint64_t n) const
{
    const uint64_t end = from + n;
    if (from < kLeaderBytes) {
        const uint64_t stop = std::min<uint64_t>(end, kLeaderBytes);
        memcpy(dst, leader + from, stop - from);
        dst += stop - from;
        from = stop;
    }
    const uint64_t imageEnd = kLeaderBytes + imageBytes;
    if (from < end && from < imageEnd) {
        const uint64_t stop = std::min(end, imageEnd);
        uint64_t pos = from - kLeaderBytes;
        const uint64_t last = stop - kLeaderBytes;
        if (!pattern->cycle.empty()) {
            const uint64_t cycleBytes = pattern->cycle.size();
            // The cycle is a whole number of rows, so reading it round keeps the rows in step;
            // only the first chunk can start inside it.
            uint64_t at = (cycleStart + pos) % cycleBytes;
            while (pos < last) {
                const uint64_t chunk = std::min(cycleBytes - at, last - pos);
                memcpy(dst, pattern->cycle.data() + at, chunk);
                dst += chunk;
                pos += chunk;
                at = 0;
            }
        } else {
            // Row by row from the one-row pattern; the start moves by 7 pixels a row.
            const uint64_t rowBytes = pattern->rowBytes;
            const uint64_t period = pattern->Period();
            // col is a byte offset within the row, while start is a pixel index into wide.
            uint64_t col = pos % rowBytes;
            uint64_t start = pattern->RowStart(uint32_t(pos / rowBytes), number);
            while (pos < last) {
                const uint64_t chunk = std::min(rowBytes - col, last - pos);
                memcpy(dst, pattern->wide.data() + start * bytesPerPixel + col, chunk);
                dst += chunk;
                pos += chunk;
                col = 0;
                start = (start + 7) % period;
            }
        }
        // The status word overwrites the image's last four bytes, which may be split between
        // reads. dst already stands just past the byte before stop, so byte at lies stop - at
        // before it: with 1000 image bytes the word is at 1048 to 1051, and a read ending at 1050
        // gets its first two bytes.
        if (hasStatusWord && imageBytes >= 4) {
            uint8_t word[4];
            PutLe32(word, statusWord);
            for (uint64_t i = 0; i < 4; ++i) {
                const uint64_t at = kLeaderBytes + imageBytes - 4 + i;
                if (at >= from && at < stop)
                    *(dst - (stop - at)) = word[i];
            }
        }
        from = stop;
    }
    const uint64_t trailerEnd = imageEnd + kTrailerBytes;
    if (from < end && from < trailerEnd) {
        const uint64_t stop = std::min(end, trailerEnd);
        memcpy(dst, trailer + (from - imageEnd), stop - from);
        dst += stop - from;
        from = stop;
    }
    // Bytes past the trailer (an overlong frame).
    if (from < end)
        memset(dst, 0, end - from);
}

// Needs m_mutex held although the name does not say so; an unset trigger register counts as free
// run.
bool UsbCamera::FreeRun() const
{
    const auto it = m_registers.find(0xFF1D);
    return it == m_registers.end() || it->second == 0;
}

uint32_t UsbCamera::BytesPerPixelLocked() const
{
    if (m_sensorType == 0xC001 || m_sensorType == 0xC002 || m_sensorType == 0xC003)
        return 2;
    return ReadRegisterLocked(0xFF62) == 0 ? 1 : 2;
}

uint32_t UsbCamera::PixelMaskLocked() const
{
    if (BytesPerPixelLocked() == 1)
        return 0xFF;
    if (m_sensorType == 0xC003 && m_config.firmware >= 0x110A)
        return 0xFFFF;
    return 0x0FFF;
}

uint32_t UsbCamera::PixelFormatLocked() const
{
    const uint32_t mask = PixelMaskLocked();
    const bool colour = IsColour(m_sensorType);
    if (mask == 0xFF)
        return colour ? 0x01080009 : 0x01080001;
    // Needs no colour variant: PixelMaskLocked returns 0xFFFF only for 0xC003, which IsColour does
    // not list.
    if (mask == 0xFFFF)
        return 0x01100007;
    return colour ? 0x01100011 : 0x01100005;
}

// Keeps one pattern and builds a new one when width, pixel size or mask change. The old one is not
// altered, since a frame being copied without the lock may still hold it.
std::shared_ptr<const UsbCamera::Pattern> UsbCamera::PatternFor(uint32_t width, uint32_t bytesPerPixel, uint32_t mask)
{
    if (m_pattern && m_pattern->width == width && m_pattern->bytesPerPixel == bytesPerPixel && m_pattern->mask == mask)
        return m_pattern;
    auto pattern = std::make_shared<Pattern>();
    pattern->width = width;
    pattern->bytesPerPixel = bytesPerPixel;
    pattern->mask = mask;
    pattern->rowBytes = uint64_t(width) * bytesPerPixel;
    const uint64_t period = pattern->Period();
    // A row may start at any pixel up to period - 1 and runs for width pixels, so with this length
    // it can be copied without wrapping.
    const uint64_t count = uint64_t(width) + period;
    pattern->wide.resize(count * bytesPerPixel);
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t v = uint32_t(i) & mask;
        if (bytesPerPixel == 1) {
            pattern->wide[i] = uint8_t(v);
        } else {
            pattern->wide[2 * i] = uint8_t(v);
            pattern->wide[2 * i + 1] = uint8_t(v >> 8);
        }
    }
    // Rows step by 7 pixels and frames by 13, so moving one frame on means finding the number of
    // rows that shifts by 13. For period 256 the inverse of 7 is 183 (7 * 183 = 1281 = 5 * 256 +
    // 1) and rowStep is 13 * 183 mod 256 = 75; indeed 75 * 7 = 525, which is 13 mod 256.
    uint64_t inverse7 = 0;
    for (uint64_t i = 1; i < period && inverse7 == 0; ++i)
        if (7 * i % period == 1)
            inverse7 = i;
    // At period 4096 the limit allows rows of up to 4096 bytes, that is 2048 pixels of two bytes;
    // wider ones leave cycle empty and Copy goes row by row.
    if (inverse7 != 0 && period * pattern->rowBytes <= kCycleLimit) {
        pattern->rowStep = 13 * inverse7 % period;
        pattern->cycle.resize(period * pattern->rowBytes);
        for (uint64_t j = 0; j < period; ++j)
            memcpy(pattern->cycle.data() + j * pattern->rowBytes, pattern->wide.data() + 7 * j % period * bytesPerPixel,
                   pattern->rowBytes);
    }
    m_pattern = pattern;
    return m_pattern;
}

// Starts the next frame when one is due, or says what the camera waits for.
UsbCamera::Start UsbCamera::StartFrameLocked()
{
    if (!m_streaming || m_stalled)
        return Start::WaitEvent;
    const uint64_t now = os::NowUs();
    if (now < m_delayUntilUs)
        return Start::WaitTime;
    // Delay faults are taken before a trigger is used or the due time moved, so the frame is late
    // but not lost. A count of 2 at 50 ms runs one after the other, 100 ms in all.
    for (auto it = m_frameFaults.begin(); it != m_frameFaults.end(); ++it) {
        if (it->kind != FrameFault::Kind::Delay)
            continue;
        m_delayUntilUs = now + uint64_t(it->value) * 1000;
        if (--it->count == 0)
            m_frameFaults.erase(it);
        return Start::WaitTime;
    }
    if (FreeRun()) {
        if (now < m_nextDueUs)
            return Start::WaitTime;
        const uint32_t fps = ReadRegisterLocked(0xFF1F);
        const uint64_t period = fps ? 1000000ull / fps : 0;
        // Stepping from the due time, not from now, keeps the rate steady: at 30 fps, a frame due
        // at 100000 and started at 105000 puts the next at 133333. When more than a period behind,
        // the backlog is dropped and the next is due now. A frame rate of 0 gives no pacing.
        m_nextDueUs = std::max(m_nextDueUs + period, now);
    } else {
        if (m_triggers == 0)
            return Start::WaitEvent;
        --m_triggers;
    }

    // Reuses the storage of the last finished or dropped frame; the assignment below resets its
    // fields, so no fault or offset carries over.
    std::unique_ptr<Frame> frame = m_spareFrame ? std::move(m_spareFrame) : std::make_unique<Frame>();
    *frame = Frame{};
    frame->number = ++m_frameNumber;
    const SensorSize max = MaxSensorSize(m_sensorType);
    // SetRegister does no checks, so 0x0B61 and 0x0B62 can hold 0 or too much, hence both bounds;
    // an unknown sensor size gives no upper one.
    frame->width = std::max<uint32_t>(1, ReadRegisterLocked(0x0B61));
    frame->height = std::max<uint32_t>(1, ReadRegisterLocked(0x0B62));
    if (max.width) {
        frame->width = std::min(frame->width, max.width);
        frame->height = std::min(frame->height, max.height);
    }
    frame->bytesPerPixel = BytesPerPixelLocked();
    frame->leaderWidth = frame->width;
    frame->leaderHeight = frame->height;
    frame->pixelFormat = PixelFormatLocked();
    frame->timestampNs = now * 1000;
    frame->imageBytes = uint64_t(frame->width) * frame->height * frame->bytesPerPixel;
    frame->total = kLeaderBytes + frame->imageBytes + kTrailerBytes;
    frame->hasStatusWord = m_sensorType == 0xC001;
    frame->statusWord = 0xAA55AA55;
    frame->pattern = PatternFor(frame->width, frame->bytesPerPixel, PixelMaskLocked());

    bool drop = false;
    // Each queued fault applies once to this frame and uses up one count, so several can hit the
    // same frame.
    for (auto it = m_frameFaults.begin(); it != m_frameFaults.end();) {
        switch (it->kind) {
        case FrameFault::Kind::CorruptLeader: frame->corruptLeader = true; break;
        case FrameFault::Kind::CorruptTrailer: frame->corruptTrailer = true; break;
        case FrameFault::Kind::Truncate: frame->total -= std::min<uint64_t>(it->value, frame->total - 1); break;
        case FrameFault::Kind::Extend: frame->total += it->value; break;
        case FrameFault::Kind::WrongWidth: frame->leaderWidth += it->value; break;
        case FrameFault::Kind::WrongHeight: frame->leaderHeight += it->value; break;
        case FrameFault::Kind::Stall: m_stalled = true; break;
        case FrameFault::Kind::Drop: drop = true; break;
        case FrameFault::Kind::Delay: break;
        }
        if (--it->count == 0)
            it = m_frameFaults.erase(it);
        else
            ++it;
    }
    if (m_stalled) {
        // The endpoint halts before the frame: it is sent after the pipe reset.
        --m_frameNumber;
        if (!FreeRun())
            ++m_triggers;
        return Start::WaitEvent;
    }
    // The number stays used and the trigger spent, so the host sees a gap in the block ids. Retry
    // makes BulkIn ask again at once.
    if (drop) {
        m_spareFrame = std::move(frame);
        return Start::Retry;
    }
    frame->Prepare();
    m_frame = std::move(frame);
    return Start::Started;
}

// Fills one read from the current frame, starting a frame when none is in progress. A read never
// spans two frames: with a total of 1000 and a length of 600, the first read gets 600 bytes and
// the second 400, and the second also reports 1000 in endedFrameBytes.
bool UsbCamera::BulkIn(uint64_t session, uint8_t* data, uint32_t length, uint32_t& received, uint32_t timeoutMs,
                       const std::atomic<uint64_t>& abortGeneration, uint64_t startGeneration,
                       uint64_t* endedFrameBytes)
{
    using RealClock = std::chrono::steady_clock;
    const auto deadline = RealClock::now() + std::chrono::milliseconds(timeoutMs);
    received = 0;
    if (endedFrameBytes)
        *endedFrameBytes = 0;
    std::unique_lock lock(m_mutex);
    UsbRequest entry = Entry(UsbRequest::Kind::BulkIn, false);
    entry.requestType = 0x80;
    entry.length = length;
    const auto finish = [&](bool ok) {
        // Pairs with the increment below; every return after it must go through finish once, with
        // the lock held.
        --m_pendingReads;
        entry.ok = ok;
        entry.done = received;
        LogLocked(std::move(entry));
        return ok;
    };
    ++m_pendingReads;
    if (!SessionValidLocked(session))
        return finish(false);
    for (;;) {
        if (abortGeneration.load() != startGeneration || !SessionValidLocked(session) || m_stalled)
            return finish(false);
        if (m_frame) {
            uint64_t n = std::min<uint64_t>(length - received, m_frame->total - m_frame->offset);
            bool unplug = false;
            if (m_unplugAfter) {
                if (n >= *m_unplugAfter) {
                    n = *m_unplugAfter;
                    unplug = true;
                    m_unplugAfter.reset();
                } else {
                    *m_unplugAfter -= n;
                }
            }
            // Reserve the bytes, then copy without the lock so control traffic goes on; the copy
            // of the record keeps what a reset or the next frame may change meanwhile.
            const uint64_t from = m_frame->offset;
            m_frame->offset += n;
            const bool frameDone = m_frame->offset == m_frame->total;
            const Frame frame = *m_frame;
            if (frameDone) {
                ++m_framesSent;
                if (endedFrameBytes)
                    *endedFrameBytes = frame.total;
                m_spareFrame = std::move(m_frame);
            } else if (unplug) {
                m_frame.reset();
            }
            lock.unlock();
            frame.Copy(from, data + received, n);
            received += uint32_t(n);
            if (unplug) {
                // UsbBus::Unplug takes this camera's lock, so it is called unlocked; the bytes
                // before the cut are already copied and counted in received.
                UsbBus::Instance().Unplug(shared_from_this());
                lock.lock();
                return finish(false);
            }
            lock.lock();
            if (frameDone || received == length)
                return finish(true);
            continue;
        }
        switch (StartFrameLocked()) {
        case Start::Started:
        case Start::Retry:
            continue;
        case Start::WaitTime:
            if (os::RealClockInForce()) {
                // One wait for the frame's due time, on the absolute time: a frame that comes a
                // little late does not make the next one late, nor does it shift the ones after.
                // An abort, reset, unplug or register write ends the wait at once.
                const uint64_t now = os::NowUs();
                const uint64_t due = m_delayUntilUs > now ? m_delayUntilUs : m_nextDueUs;
                // A due time already past skips the wait and the loop tries again. The conversion
                // relies on os::NowUs sharing steady_clock's epoch while the real clock is in
                // force.
                if (due > now)
                    m_wake.wait_until(lock, std::min(deadline, RealClock::time_point(std::chrono::microseconds(due))));
            } else {
                // A test clock moves only when slept on: in short steps, so an abort is seen at once.
                lock.unlock();
                os::SleepMs(1);
                lock.lock();
            }
            break;
        case Start::WaitEvent:
            // The 5 ms cap bounds how long a change made without signalling m_wake, such as a new
            // abortGeneration, goes unseen.
            m_wake.wait_until(lock, std::min(deadline, RealClock::now() + std::chrono::milliseconds(5)));
            break;
        }
        // Checked after a try, so a timeout of 0 still delivers a frame that is ready. A read that
        // times out here has received no bytes.
        if (RealClock::now() >= deadline)
            return finish(false);
    }
}

// Only logs and wakes; a waiting read ends when it finds that abortGeneration has moved, so the
// caller must change that first.
void UsbCamera::Abort(uint64_t session)
{
    std::lock_guard lock(m_mutex);
    if (m_sessions.count(session))
        LogLocked(Entry(UsbRequest::Kind::Abort, true));
    m_wake.notify_all();
}

bool UsbCamera::ResetPipe(uint64_t session)
{
    std::lock_guard lock(m_mutex);
    const bool ok = SessionValidLocked(session);
    // Lifts the halt only. A partly sent frame stays; control request 0x57 is what drops it.
    if (ok)
        m_stalled = false;
    LogLocked(Entry(UsbRequest::Kind::PipeReset, ok));
    m_wake.notify_all();
    return ok;
}

} // namespace zkr::emu
