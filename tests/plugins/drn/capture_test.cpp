// Frames from the emulated DRN camera through the plug-in: streaming to both callback kinds,
// start and stop states, triggers, pacing, single frames, field-of-view changes while streaming,
// failures of the camera library, and closing while frames flow.
#include <chrono>
#include <cmath>
#include <cstdint>

#include "DrnFixture.h"

using zkr::emu::DrnCall;

namespace {

constexpr size_t kGuardBytes = 64; // after a caller's buffer, checked untouched

// What a frame callback saw: each frame's record and whether its pixels were the camera's
// pattern, one camera frame after the one before.
struct Recorder {
    std::mutex mutex;
    std::vector<FrameInfo> frames;
    std::vector<std::chrono::steady_clock::time_point> times;
    std::vector<uint8_t> firstPixel;
    std::atomic<int> count{0};
    std::atomic<int> badPattern{0};
    std::atomic<int> badHandle{0};
    DEVICE_HANDLE expectedHandle = nullptr;

    static void Callback(DEVICE_HANDLE h, FrameInfo frame, void* user)
    {
        auto* self = static_cast<Recorder*>(user);
        if (h != self->expectedHandle)
            ++self->badHandle;
        bool ok = frame.Buffer && frame.Size == frame.Width * frame.Height;
        for (uint32_t y = 0; ok && y < frame.Height; ++y)
            for (uint32_t x = 0; ok && x < frame.Width; ++x)
                ok = frame.Buffer[y * frame.Width + x] == uint8_t(frame.Buffer[0] + x + 3 * y);
        if (!ok)
            ++self->badPattern;
        std::lock_guard lock(self->mutex);
        self->frames.push_back(frame);
        self->times.push_back(std::chrono::steady_clock::now());
        self->firstPixel.push_back(frame.Buffer ? frame.Buffer[0] : 0);
        ++self->count;
    }

    std::vector<FrameInfo> Frames()
    {
        std::lock_guard lock(mutex);
        return frames;
    }
    std::vector<uint8_t> FirstPixels()
    {
        std::lock_guard lock(mutex);
        return firstPixel;
    }
};

// The recorders belong to the fixture, so they outlive the device even when a test body ends
// early: its TearDown closes the device first.
class CaptureTest : public DrnTest {
protected:
    Recorder raw, aux, other;

    void Register(Recorder& raw, Recorder* aux = nullptr)
    {
        raw.expectedHandle = m_handle;
        ASSERT_EQ(KX_SetFrameCallback(m_handle, &Recorder::Callback, &raw, FRAME_CALLBACK_RAW), RESULT_OK);
        if (aux) {
            aux->expectedHandle = m_handle;
            ASSERT_EQ(KX_SetFrameCallback(m_handle, &Recorder::Callback, aux, FRAME_CALLBACK_AUX), RESULT_OK);
        }
    }
};

TEST_F(CaptureTest, FramesStreamToBothCallbacksWithPatternAndAdvancingNumbers)
{
    ASSERT_EQ(Open(), RESULT_OK);
    Register(raw, &aux);
    EXPECT_EQ(Device()->ContinueFrameCaptureStop(), RESULT_INVALID_STATE);
    ASSERT_EQ(KX_CaptureStart(m_handle), RESULT_OK);
    EXPECT_EQ(Device()->ContinueFrameCaptureStart(), RESULT_INVALID_STATE);
    ASSERT_TRUE(WaitUntil([&] { return aux.count >= 12; })); // more than the ring's 8 slots
    ASSERT_EQ(KX_CaptureStop(m_handle), RESULT_OK);
    EXPECT_EQ(Device()->ContinueFrameCaptureStop(), RESULT_INVALID_STATE);

    const auto frames = raw.Frames();
    const auto firstPixel = raw.FirstPixels();
    ASSERT_GE(frames.size(), 12u);
    ASSERT_GE(firstPixel.size(), frames.size());
    const FrameInfo& first = frames[0];
    EXPECT_EQ(first.FrameNumber, 1u);
    EXPECT_EQ(first.Width, 64u);
    EXPECT_EQ(first.Height, 48u);
    EXPECT_EQ(first.Bits, 8);
    EXPECT_EQ(first.Size, 64u * 48u);
    EXPECT_EQ(first.Status, 0u);
    EXPECT_EQ(first.TimeStamp, 0u);
    EXPECT_EQ(first.PixType, uint32_t(PIX_BAYBG8));
    for (size_t i = 1; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].FrameNumber, frames[i - 1].FrameNumber + 1);
        EXPECT_EQ(uint8_t(firstPixel[i] - firstPixel[i - 1]), 101) << "camera frame skipped or repeated";
    }
    EXPECT_EQ(frames[8].Buffer, frames[0].Buffer) << "the ring has eight slots";
    EXPECT_NE(frames[1].Buffer, frames[0].Buffer);
    EXPECT_EQ(raw.badPattern, 0);
    EXPECT_EQ(aux.badPattern, 0);
    EXPECT_EQ(raw.badHandle + aux.badHandle, 0);

    // The kind-2 callback saw the same frames, after kind 0.
    const auto auxFrames = aux.Frames();
    for (size_t i = 0; i < std::min(auxFrames.size(), frames.size()); ++i)
        EXPECT_EQ(auxFrames[i].FrameNumber, frames[i].FrameNumber);

    // A new run counts from 1 again. The stop does not wait for a read already under way, so one
    // more frame of the old run may still come; the start waits for that read.
    const size_t before = size_t(raw.count.load());
    ASSERT_EQ(KX_CaptureStart(m_handle), RESULT_OK);
    const auto numberOne = [&] {
        const auto seen = raw.Frames();
        for (size_t i = before; i < seen.size(); ++i)
            if (seen[i].FrameNumber == 1)
                return i;
        return SIZE_MAX;
    };
    ASSERT_TRUE(WaitUntil([&] { return numberOne() != SIZE_MAX; }));
    EXPECT_EQ(KX_CaptureStop(m_handle), RESULT_OK);
    const auto seen = raw.Frames();
    const size_t restart = numberOne();
    ASSERT_LE(restart - before, 1u) << "more than one frame of the old run after its stop";
    if (restart > before) {
        EXPECT_EQ(seen[before].FrameNumber, seen[before - 1].FrameNumber + 1);
    }
}

TEST_F(CaptureTest, SoftwareTriggerReleasesOneFramePerTrigger)
{
    ASSERT_EQ(Open(), RESULT_OK);
    Register(raw);
    ASSERT_EQ(SetText(0x120F, "On"), RESULT_OK); // the open left the software source selected
    ASSERT_EQ(KX_CaptureStart(m_handle), RESULT_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(raw.count, 0) << "no frame without a trigger";
    // A command takes no value: through the export with none, or with one that is not read.
    const int32_t ignored = 7;
    const struct {
        const void* value;
        uint32_t type;
    } sends[] = {{nullptr, VALUE_INT}, {nullptr, VALUE_STRING}, {&ignored, VALUE_INT}, {nullptr, VALUE_FLOAT}};
    int expected = 0;
    for (const auto& send : sends) {
        SCOPED_TRACE(testing::Message() << "value " << send.value << " type " << send.type);
        PARAM_ITEM item = Item(0x1210);
        ASSERT_EQ(KX_ParamSetValue(m_handle, &item, send.value, send.type), RESULT_OK);
        ++expected;
        ASSERT_TRUE(WaitUntil([&] { return raw.count >= expected; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(raw.count, expected);
    }
    EXPECT_EQ(raw.badPattern, 0);
    EXPECT_EQ(KX_CaptureStop(m_handle), RESULT_OK);
}

TEST_F(CaptureTest, SoftwarePacingWhenTheCameraCannotFixTheRate)
{
    auto cameraSpec = CameraSpec();
    cameraSpec.fixedFrameRate = false;
    ASSERT_EQ(Open(cameraSpec), RESULT_OK);
    Register(raw);
    ASSERT_EQ(Set(0x1208, 10), RESULT_OK);
    EXPECT_EQ(Get(0x1208), 10);
    ASSERT_EQ(KX_CaptureStart(m_handle), RESULT_OK);
    ASSERT_TRUE(WaitUntil([&] { return raw.count >= 4; }));
    ASSERT_EQ(KX_CaptureStop(m_handle), RESULT_OK);
    std::lock_guard lock(raw.mutex);
    for (size_t i = 2; i < raw.times.size(); ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(raw.times[i] - raw.times[i - 1]);
        EXPECT_GE(gap.count(), 90000) << "frame " << i; // reads start 100 ms apart
    }
}

TEST_F(CaptureTest, ARateTheCameraAcceptsEndsSoftwarePacing)
{
    ASSERT_EQ(Open(), RESULT_OK);
    Register(raw);
    zkr::emu::Drn().FailCall(DrnCall::SetFixedFrameRateEx, -1, 1);
    ASSERT_EQ(Set(0x1208, 5), RESULT_OK); // refused by the camera: paced in software
    ASSERT_EQ(Set(0x1208, 100), RESULT_OK); // accepted: the camera paces itself
    ASSERT_EQ(KX_CaptureStart(m_handle), RESULT_OK);
    ASSERT_TRUE(WaitUntil([&] { return raw.count >= 1; }));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return raw.count >= 11; }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000)) << "still paced at 5 fps";
    EXPECT_EQ(KX_CaptureStop(m_handle), RESULT_OK);
}

TEST_F(CaptureTest, FrameRateMeasureAndBandwidth)
{
    ASSERT_EQ(Open(), RESULT_OK);
    Register(raw);
    ASSERT_EQ(KX_CaptureStart(m_handle), RESULT_OK);
    PARAM_ITEM rate = Item(0x5001), bandwidth = Item(0x5002);
    float fps = 0.0f, bits = 0.0f;
    ASSERT_TRUE(WaitUntil(
        [&] {
            Device()->ParamGetValue(&rate, &fps, VALUE_FLOAT);
            return fps > 0.0f;
        },
        std::chrono::milliseconds(3500)));
    EXPECT_GT(fps, 20.0f);
    EXPECT_LT(fps, 200.0f);
    ASSERT_EQ(Device()->ParamGetValue(&bandwidth, &bits, VALUE_FLOAT), RESULT_OK);
    Device()->ParamGetValue(&rate, &fps, VALUE_FLOAT);
    EXPECT_NEAR(bits, 64.0 * 48.0 * 8.0 * fps, 64.0 * 48.0 * 8.0 * 200.0); // same tick or the next
    EXPECT_GT(bits, 0.0f);
    EXPECT_GE(Get(0x5003), 1);
    EXPECT_EQ(KX_CaptureStop(m_handle), RESULT_OK);
}

// Single frames: (acquiring?, mode, caller's buffer) -> result, where the bytes went, Size.
struct SingleCase {
    const char* name;
    bool acquiring;
    int32_t mode;
    enum Buffer { None, Small, Exact, Triple } buffer;
    RESULT_CODE result;
    bool intoCallerBuffer;
    uint32_t size;
};

class SingleFrameTest : public CaptureTest, public ::testing::WithParamInterface<SingleCase> {};

TEST_P(SingleFrameTest, Table)
{
    const SingleCase& c = GetParam();
    ASSERT_EQ(Open(), RESULT_OK);
    if (c.acquiring) {
        ASSERT_EQ(KX_CaptureStart(m_handle), RESULT_OK);
    }
    constexpr uint32_t raw = 64 * 48;
    constexpr uint32_t kGuard = 64;
    const uint32_t capacity = c.buffer == SingleCase::Small ? raw / 2 : c.buffer == SingleCase::Exact ? raw : 3 * raw;
    std::vector<uint8_t> mine(capacity + kGuard, 0xAB);
    FrameInfo frame{};
    if (c.buffer != SingleCase::None) {
        frame.Buffer = mine.data();
        frame.Size = capacity;
    }
    ASSERT_EQ(Device()->CaptureSingleFrame(&frame, c.mode, 1000, 1), c.result);
    if (c.result == RESULT_OK) {
        EXPECT_EQ(frame.Width, 64u);
        EXPECT_EQ(frame.Height, 48u);
        EXPECT_EQ(frame.Size, c.size);
        EXPECT_EQ(frame.PixType, uint32_t(PIX_BAYBG8));
        ASSERT_NE(frame.Buffer, nullptr);
        EXPECT_EQ(frame.Buffer == mine.data(), c.intoCallerBuffer);
        for (uint32_t y = 0; y < 48; ++y)
            for (uint32_t x = 0; x < 64; ++x)
                ASSERT_EQ(frame.Buffer[y * 64 + x], uint8_t(frame.Buffer[0] + x + 3 * y)) << x << "," << y;
    }
    for (uint32_t i = capacity; i < mine.size(); ++i)
        ASSERT_EQ(mine[i], 0xAB) << "written past the caller's buffer";
    if (!c.intoCallerBuffer) {
        EXPECT_EQ(std::count(mine.begin(), mine.end(), 0xAB), ptrdiff_t(mine.size())) << "caller's buffer touched";
    }
    if (c.acquiring) {
        EXPECT_EQ(KX_CaptureStop(m_handle), RESULT_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SingleFrameTest,
    ::testing::Values(
        SingleCase{"IdleNoBuffer", false, 0, SingleCase::None, RESULT_OK, false, 64 * 48},
        SingleCase{"IdleSmallBuffer", false, 0, SingleCase::Small, RESULT_OK, false, 64 * 48},
        SingleCase{"IdleExactBuffer", false, 0, SingleCase::Exact, RESULT_OK, true, 64 * 48},
        SingleCase{"StreamNoBuffer", true, 0, SingleCase::None, RESULT_OK, false, 64 * 48},
        SingleCase{"StreamSmallBuffer", true, 0, SingleCase::Small, RESULT_OK, false, 64 * 48},
        SingleCase{"StreamExactBuffer", true, 0, SingleCase::Exact, RESULT_OK, true, 64 * 48},
        // Mode 1 hands the raw frame in a buffer of three times its size; a caller's buffer that
        // large keeps its Size.
        SingleCase{"IdleMode1Triple", false, 1, SingleCase::Triple, RESULT_OK, true, 3 * 64 * 48},
        SingleCase{"IdleMode1Small", false, 1, SingleCase::Exact, RESULT_OK, false, 3 * 64 * 48},
        SingleCase{"StreamMode1None", true, 1, SingleCase::None, RESULT_OK, false, 3 * 64 * 48},
        SingleCase{"Mode2", false, 2, SingleCase::Exact, RESULT_FAILED, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Whether the frame holds camera frame `number`'s pattern at `bits`: as 8-bit pixels (the top 8
// bits of deeper samples) when `deep` is false, else as the camera's own two-byte samples.
bool HoldsCameraFrame(const FrameInfo& frame, uint32_t number, int32_t bits, bool deep)
{
    const uint32_t shift = bits > 8 ? uint32_t(bits - 8) : 0;
    for (uint32_t y = 0; y < frame.Height; ++y)
        for (uint32_t x = 0; x < frame.Width; ++x) {
            const uint16_t sample = zkr::emu::DrnPatternPixel(number, x, y, bits);
            const size_t i = size_t(y) * frame.Width + x;
            if (deep ? (frame.Buffer[2 * i] | frame.Buffer[2 * i + 1] << 8) != sample
                     : frame.Buffer[i] != uint8_t(sample >> shift))
                return false;
        }
    return true;
}

// Some camera frame up to the camera's latest that the frame holds.
bool HoldsACameraFrame(const FrameInfo& frame, int32_t bits, bool deep = false)
{
    const uint32_t latest = zkr::emu::Drn().FramesOf(kSerial);
    for (uint32_t number = latest; number >= 1; --number)
        if (HoldsCameraFrame(frame, number, bits, deep))
            return true;
    return false;
}

// The pixel format of an idle grab from the test camera (Bayer phase BG) of `bits` bits: that of
// the same depth the USB3 camera's deep frames carry.
uint32_t GrabFormat(int32_t bits)
{
    if (bits <= 8)
        return PIX_BAYBG8;
    return bits <= 10 ? PIX_BAYBG10 : bits <= 12 ? PIX_BAYBG12 : PIX_BAYBG16;
}

// Cameras of fewer or more than 8 bits: streamed frames (taken from the stream or passed to a
// callback) are handed out as the 8-bit format they are labelled with, one byte a pixel (the top
// 8 bits of a deeper sample); a frame grabbed alone keeps a 9- to 16-bit camera's depth, two
// bytes a sample, Bits the depth.
class BitDepthTest : public CaptureTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(BitDepthTest, StreamedFramesAreEightBitsAndGrabsKeepTheCamerasDepth)
{
    auto cameraSpec = CameraSpec();
    cameraSpec.bits = GetParam();
    ASSERT_EQ(Open(cameraSpec), RESULT_OK);
    std::mutex mutex;
    std::vector<std::string> bad;
    struct Check {
        std::mutex* mutex;
        std::vector<std::string>* bad;
        int32_t bits;
        std::atomic<int> count{0};
    } check{&mutex, &bad, cameraSpec.bits};
    ASSERT_EQ(KX_SetFrameCallback(
                  m_handle,
                  [](DEVICE_HANDLE, FrameInfo frame, void* user) {
                      auto* c = static_cast<Check*>(user);
                      std::string why;
                      if (frame.Size != frame.Width * frame.Height || frame.Bits != 8 || frame.PixType != PIX_BAYBG8)
                          why = "record " + std::to_string(frame.Size) + " bits " + std::to_string(frame.Bits);
                      else if (!HoldsACameraFrame(frame, c->bits))
                          why = "pixels of frame " + std::to_string(frame.FrameNumber);
                      if (!why.empty()) {
                          std::lock_guard lock(*c->mutex);
                          c->bad->push_back(why);
                      }
                      ++c->count;
                  },
                  &check, FRAME_CALLBACK_RAW),
              RESULT_OK);
    const bool deepCamera = cameraSpec.bits > 8;
    for (bool streaming : {false, true}) {
        SCOPED_TRACE(streaming ? "streamed" : "idle");
        if (streaming) {
            ASSERT_EQ(KX_CaptureStart(m_handle), RESULT_OK);
        }
        const bool deep = deepCamera && !streaming;
        const uint32_t bytes = 64 * 48 * (deep ? 2 : 1);
        FrameInfo frame{};
        ASSERT_EQ(KX_SingleFrameCapture(m_handle, &frame, 0, 1000, 1), RESULT_OK);
        EXPECT_EQ(frame.Size, bytes);
        EXPECT_EQ(frame.Bits, deep ? cameraSpec.bits : 8);
        EXPECT_EQ(frame.PixType, streaming ? uint32_t(PIX_BAYBG8) : GrabFormat(cameraSpec.bits));
        ASSERT_NE(frame.Buffer, nullptr);
        EXPECT_TRUE(HoldsACameraFrame(frame, cameraSpec.bits, deep));
        // A caller's buffer of exactly the frame's bytes is used and filled, and nothing beyond.
        std::vector<uint8_t> mine(bytes + kGuardBytes, 0xAB);
        FrameInfo exact{};
        exact.Buffer = mine.data();
        exact.Size = bytes;
        ASSERT_EQ(KX_SingleFrameCapture(m_handle, &exact, 0, 1000, 1), RESULT_OK);
        EXPECT_EQ(exact.Buffer, mine.data());
        EXPECT_TRUE(HoldsACameraFrame(exact, cameraSpec.bits, deep));
        EXPECT_EQ(std::count(mine.begin() + bytes, mine.end(), 0xAB), ptrdiff_t(kGuardBytes));
        if (deep) {
            // One byte a pixel is too small for a deep grab: the plug-in's own buffer is used.
            std::vector<uint8_t> small(64 * 48 + kGuardBytes, 0xAB);
            FrameInfo tooSmall{};
            tooSmall.Buffer = small.data();
            tooSmall.Size = 64 * 48;
            ASSERT_EQ(KX_SingleFrameCapture(m_handle, &tooSmall, 0, 1000, 1), RESULT_OK);
            EXPECT_NE(tooSmall.Buffer, small.data());
            EXPECT_EQ(tooSmall.Size, bytes);
            EXPECT_EQ(std::count(small.begin(), small.end(), 0xAB), ptrdiff_t(small.size()));
        }
    }
    ASSERT_TRUE(WaitUntil([&] { return check.count >= 3; }));
    EXPECT_EQ(KX_CaptureStop(m_handle), RESULT_OK);
    ASSERT_EQ(KX_SetFrameCallback(m_handle, nullptr, nullptr, FRAME_CALLBACK_RAW), RESULT_OK);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(bad.empty()) << bad.front();
}

INSTANTIATE_TEST_SUITE_P(Bits, BitDepthTest, ::testing::Values(6, 8, 9, 11, 12, 16));

TEST_F(CaptureTest, FailedReadsAreSkippedAndIdleGrabFailureIsReported)
{
    ASSERT_EQ(Open(), RESULT_OK);
    zkr::emu::Drn().FailCall(DrnCall::CaptureRawData, -1, 1);
    FrameInfo frame{};
    EXPECT_EQ(Device()->CaptureSingleFrame(&frame, 0, 0, 0), RESULT_CAPTURE_FAILED);

    Register(raw);
    zkr::emu::Drn().FailCall(DrnCall::CaptureRawData, -1, 3);
    ASSERT_EQ(KX_CaptureStart(m_handle), RESULT_OK);
    ASSERT_TRUE(WaitUntil([&] { return raw.count >= 4; }));
    ASSERT_EQ(KX_CaptureStop(m_handle), RESULT_OK);
    const auto frames = raw.Frames();
    EXPECT_EQ(frames[0].FrameNumber, 1u) << "failed reads are not counted as frames";
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].FrameNumber, frames[i - 1].FrameNumber + 1);
    EXPECT_EQ(raw.badPattern, 0);
}

TEST_F(CaptureTest, StreamedSingleFrameTimesOutAndIsNeverWrittenLate)
{
    ASSERT_EQ(Open(), RESULT_OK);
    Register(raw);
    zkr::emu::Drn().FailCall(DrnCall::CaptureRawData);
    ASSERT_EQ(KX_CaptureStart(m_handle), RESULT_OK);
    std::vector<uint8_t> mine(64 * 48, 0xAB);
    FrameInfo frame{};
    frame.Buffer = mine.data();
    frame.Size = uint32_t(mine.size());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Device()->CaptureSingleFrame(&frame, 0, 100, 1), RESULT_FAILED);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
    zkr::emu::Drn().ClearFailures();
    ASSERT_TRUE(WaitUntil([&] { return raw.count >= 3; }));
    EXPECT_EQ(std::count(mine.begin(), mine.end(), 0xAB), ptrdiff_t(mine.size())) << "a late frame was copied";
    EXPECT_EQ(KX_CaptureStop(m_handle), RESULT_OK);
}

TEST_F(CaptureTest, FieldOfViewChangeWhileStreamingPausesAndResumes)
{
    ASSERT_EQ(Open(), RESULT_OK);
    Register(raw);
    ASSERT_EQ(Set(0x1111, 32), RESULT_OK);
    ASSERT_EQ(KX_CaptureStart(m_handle), RESULT_OK);
    ASSERT_TRUE(WaitUntil([&] { return raw.count >= 2; }));
    // Enlarged while streaming: the next single frame is sized for the new width, so a buffer
    // that fitted the old frame is not written past.
    ASSERT_EQ(Set(0x1111, 64), RESULT_OK);
    EXPECT_EQ(Get(0x1111), 64);
    std::vector<uint8_t> old(32 * 48 + 64, 0xAB);
    FrameInfo frame{};
    frame.Buffer = old.data();
    frame.Size = 32 * 48;
    ASSERT_EQ(Device()->CaptureSingleFrame(&frame, 0, 0, 0), RESULT_OK);
    EXPECT_EQ(frame.Width, 64u);
    EXPECT_NE(frame.Buffer, old.data());
    EXPECT_EQ(std::count(old.begin(), old.end(), 0xAB), ptrdiff_t(old.size()));

    // The change keeps acquisition running: frames of the new width follow, and the
    // application's stop is still accepted.
    const int seen = raw.count;
    ASSERT_TRUE(WaitUntil([&] { return raw.count >= seen + 2; }));
    EXPECT_EQ(raw.Frames().back().Width, 64u);
    EXPECT_EQ(raw.badPattern, 0);
    EXPECT_EQ(KX_CaptureStop(m_handle), RESULT_OK);
    EXPECT_EQ(Set(0x1111, 48), RESULT_OK);
    EXPECT_EQ(KX_CaptureStart(m_handle), RESULT_OK);
    EXPECT_EQ(KX_CaptureStop(m_handle), RESULT_OK);
}

// Bytes after a caller's buffer that a grab must leave alone. Under ASan the buffer has no slack,
// so the sanitizer itself reports the first byte written past it.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kSlack = 0;
#else
constexpr size_t kSlack = 64 * 48;
#endif

// Idle grabs through the export with a buffer for 32 x 48 while another thread switches the
// width between 32 and 64: every grab gets a whole frame of the width it reports, in the
// caller's buffer only when it fits there, and nothing lands past the caller's Size.
TEST_F(CaptureTest, IdleGrabsAgainstWidthChangesNeverWritePastTheCallersSize)
{
    auto cameraSpec = CameraSpec();
    cameraSpec.frameRate = 1000.0f; // grabs wait one frame period
    ASSERT_EQ(Open(cameraSpec), RESULT_OK);
    ASSERT_EQ(Set(0x1111, 32), RESULT_OK);
    constexpr uint32_t kCapacity = 32 * 48;
    std::vector<uint8_t> mine(kCapacity + kSlack, 0xAB);

    std::atomic<bool> stop{false};
    std::thread switcher([&] {
        PARAM_ITEM width = Item(0x1111);
        for (int32_t w = 64; !stop; w = w == 64 ? 32 : 64)
            KX_ParamSetValue(m_handle, &width, &w, VALUE_INT);
    });
    int inMine = 0, inPlugin = 0, failures = 0;
    // At least 1500 grabs, and on until both widths have been met (on a loaded machine the
    // switcher may not get between the grabs for a while), within a bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < 1500 || ((inMine == 0 || inPlugin == 0) && std::chrono::steady_clock::now() < deadline); ++i) {
        FrameInfo frame{};
        frame.Buffer = mine.data();
        frame.Size = kCapacity;
        const RESULT_CODE r = KX_SingleFrameCapture(m_handle, &frame, 0, 1000, 1);
        if (r != RESULT_OK) {
            ++failures;
            continue;
        }
        ASSERT_TRUE(frame.Width == 32 || frame.Width == 64) << frame.Width;
        ASSERT_EQ(frame.Size, frame.Width * 48);
        if (frame.Buffer == mine.data()) {
            ++inMine;
            ASSERT_EQ(frame.Width, 32u) << "a 64-wide frame in a buffer for 32";
        } else {
            ++inPlugin;
        }
        for (uint32_t y = 0; y < 48; ++y)
            for (uint32_t x = 0; x < frame.Width; ++x)
                ASSERT_EQ(frame.Buffer[y * frame.Width + x], uint8_t(frame.Buffer[0] + x + 3 * y))
                    << "grab " << i << " at " << x << "," << y;
    }
    stop = true;
    switcher.join();
    EXPECT_EQ(failures, 0);
    EXPECT_GT(inMine, 0);
    EXPECT_GT(inPlugin, 0);
    EXPECT_EQ(std::count(mine.begin() + kCapacity, mine.end(), 0xAB), ptrdiff_t(kSlack)) << "written past Size";
}

// A request taken from the stream is sized when it is made; a frame that has grown since is
// refused whole, and the caller's buffer is left as it was.
TEST_F(CaptureTest, AStreamedFrameThatOutgrewTheRequestIsRefused)
{
    ASSERT_EQ(Open(), RESULT_OK);
    ASSERT_EQ(Set(0x1111, 32), RESULT_OK);
    ASSERT_EQ(SetText(0x120F, "On"), RESULT_OK); // frames only on a software trigger
    ASSERT_EQ(KX_CaptureStart(m_handle), RESULT_OK);
    constexpr uint32_t kCapacity = 32 * 48;
    std::vector<uint8_t> mine(kCapacity + kSlack, 0xAB);
    FrameInfo frame{};
    frame.Buffer = mine.data();
    frame.Size = kCapacity;
    std::atomic<RESULT_CODE> result{RESULT_ERROR};
    std::atomic<pid_t> grabber{0};
    std::thread grab([&] {
        grabber = zkr::test::ThreadId();
        result = KX_SingleFrameCapture(m_handle, &frame, 0, 1000, 1);
    });
    // No early return: the grab thread is joined below.
    EXPECT_TRUE(WaitUntil([&] { return grabber && zkr::test::InTimedWait(grabber); })) << "the request waits for a frame";
    EXPECT_EQ(Set(0x1111, 64), RESULT_OK);
    PARAM_ITEM trigger = Item(0x1210);
    EXPECT_EQ(KX_ParamSetValue(m_handle, &trigger, nullptr, VALUE_INT), RESULT_OK);
    grab.join();
    EXPECT_EQ(result.load(), RESULT_LENGTH_ERROR);
    EXPECT_EQ(frame.Buffer, mine.data());
    EXPECT_EQ(std::count(mine.begin(), mine.end(), 0xAB), ptrdiff_t(mine.size())) << "caller's buffer written";

    // The next request is sized for the new width and gets its frame.
    FrameInfo next{};
    grabber = 0;
    std::thread grab2([&] {
        grabber = zkr::test::ThreadId();
        result = KX_SingleFrameCapture(m_handle, &next, 0, 1000, 1);
    });
    EXPECT_TRUE(WaitUntil([&] { return grabber && zkr::test::InTimedWait(grabber); })) << "the request waits for a frame";
    EXPECT_EQ(KX_ParamSetValue(m_handle, &trigger, nullptr, VALUE_INT), RESULT_OK);
    grab2.join();
    EXPECT_EQ(result.load(), RESULT_OK);
    EXPECT_EQ(next.Width, 64u);
    EXPECT_EQ(next.Size, 64u * 48u);
    EXPECT_EQ(KX_CaptureStop(m_handle), RESULT_OK);
}

// The flips set through the exports mirror the frames the camera delivers.
TEST_F(CaptureTest, ReverseXAndReverseYMirrorTheFrames)
{
    ASSERT_EQ(Open(), RESULT_OK);
    const struct {
        int32_t reverseX, reverseY;
    } cases[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "ReverseX " << c.reverseX << " ReverseY " << c.reverseY);
        PARAM_ITEM reverseX = Item(0x1120), reverseY = Item(0x1121);
        ASSERT_EQ(KX_ParamSetValue(m_handle, &reverseX, &c.reverseX, VALUE_INT), RESULT_OK);
        ASSERT_EQ(KX_ParamSetValue(m_handle, &reverseY, &c.reverseY, VALUE_INT), RESULT_OK);
        FrameInfo frame{};
        ASSERT_EQ(KX_SingleFrameCapture(m_handle, &frame, 0, 1000, 1), RESULT_OK);
        ASSERT_EQ(frame.Width, 64u);
        ASSERT_EQ(frame.Height, 48u);
        const uint32_t number = zkr::emu::Drn().FramesOf(kSerial);
        for (uint32_t y = 0; y < 48; ++y)
            for (uint32_t x = 0; x < 64; ++x)
                ASSERT_EQ(frame.Buffer[y * 64 + x],
                          zkr::emu::DrnPatternPixel(number, c.reverseX ? 63 - x : x, c.reverseY ? 47 - y : y, 8))
                    << x << "," << y;
    }
}

// An exposure longer than the frame period set through the exports slows the stream to one
// frame an exposure; a short one gives the camera's rate back.
TEST_F(CaptureTest, ALongExposureStretchesTheFramePeriod)
{
    ASSERT_EQ(Open(), RESULT_OK); // 100 frames a second
    Register(raw);
    auto medianGap = [&](int32_t exposureUs) {
        PARAM_ITEM exposure = Item(0x121A);
        EXPECT_EQ(KX_ParamSetValue(m_handle, &exposure, &exposureUs, VALUE_INT), RESULT_OK);
        const int first = raw.count;
        EXPECT_TRUE(WaitUntil([&] { return raw.count >= first + 6; }));
        std::lock_guard lock(raw.mutex);
        std::vector<int64_t> gaps;
        for (size_t i = size_t(first) + 2; i < raw.times.size(); ++i) // the first may predate the set
            gaps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(raw.times[i] - raw.times[i - 1]).count());
        std::sort(gaps.begin(), gaps.end());
        return gaps.empty() ? int64_t(0) : gaps[gaps.size() / 2];
    };
    ASSERT_EQ(KX_CaptureStart(m_handle), RESULT_OK);
    const int64_t slow = medianGap(80000);
    const int64_t fast = medianGap(2000);
    EXPECT_EQ(KX_CaptureStop(m_handle), RESULT_OK);
    EXPECT_GE(slow, 75) << "frames an 80 ms exposure apart";
    EXPECT_LT(fast, 40) << "back to the camera's 10 ms period";
    EXPECT_EQ(raw.badPattern, 0);
}

TEST_F(CaptureTest, CloseWhileStreamingEndsEveryThreadPromptly)
{
    ASSERT_EQ(Open(), RESULT_OK);
    Register(raw);
    ASSERT_EQ(KX_CaptureStart(m_handle), RESULT_OK);
    ASSERT_TRUE(WaitUntil([&] { return raw.count >= 3; }));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(KX_DeviceClose(&m_handle), RESULT_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    const int after = raw.count;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(raw.count, after) << "a callback after the close";
}

TEST_F(CaptureTest, CloseWhileWaitingForATriggerIsPrompt)
{
    ASSERT_EQ(Open(), RESULT_OK);
    ASSERT_EQ(SetText(0x120F, "On"), RESULT_OK);
    ASSERT_EQ(KX_CaptureStart(m_handle), RESULT_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(KX_DeviceClose(&m_handle), RESULT_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST_F(CaptureTest, CallbacksChangeSafelyWhileStreaming)
{
    ASSERT_EQ(Open(), RESULT_OK);
    Recorder& a = other;
    Recorder& b = raw;
    a.expectedHandle = b.expectedHandle = m_handle;
    ASSERT_EQ(KX_CaptureStart(m_handle), RESULT_OK);
    for (int i = 0; i < 200; ++i) {
        Recorder& r = (i % 2) ? a : b;
        ASSERT_EQ(KX_SetFrameCallback(m_handle, &Recorder::Callback, &r, FRAME_CALLBACK_RAW), RESULT_OK);
        // The kind-1 buffer is made and freed with its registration; ASan checks it is freed once.
        ASSERT_EQ(KX_SetFrameCallback(m_handle, i % 3 ? &Recorder::Callback : nullptr, &r, FRAME_CALLBACK_RGB),
                  RESULT_OK);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    ASSERT_EQ(KX_SetFrameCallback(m_handle, nullptr, nullptr, FRAME_CALLBACK_RAW), RESULT_OK);
    EXPECT_EQ(KX_CaptureStop(m_handle), RESULT_OK);
    EXPECT_EQ(a.badPattern + b.badPattern, 0);
    EXPECT_EQ(Device()->SingleFrameWaitCompleteEvent(10000), RESULT_OK);
}

} // namespace

// An application may close the device from inside its own frame callback: the capture thread
// that runs the callback cannot be joined, and must not touch the freed object afterwards.
TEST_F(CaptureTest, CloseFromInsideTheFrameCallback)
{
    ASSERT_EQ(Open(), RESULT_OK);
    struct Closer {
        DEVICE_HANDLE* handle;
        std::atomic<int> calls{0};
        std::atomic<RESULT_CODE> result{RESULT_ERROR};
        static void Callback(DEVICE_HANDLE, FrameInfo, void* user)
        {
            auto* self = static_cast<Closer*>(user);
            if (self->calls++ == 0)
                self->result = KX_DeviceClose(self->handle);
        }
    } closer{&m_handle};
    ASSERT_EQ(KX_SetFrameCallback(m_handle, &Closer::Callback, &closer, FRAME_CALLBACK_RAW), RESULT_OK);
    ASSERT_EQ(KX_CaptureStart(m_handle), RESULT_OK);
    ASSERT_TRUE(WaitUntil([&] { return closer.result.load() != RESULT_ERROR; }));
    EXPECT_EQ(closer.result.load(), RESULT_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(closer.calls.load(), 1) << "a callback after the close";
    EXPECT_EQ(m_handle, nullptr);
}
