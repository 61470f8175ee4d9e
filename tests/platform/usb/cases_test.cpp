// The USB3 plug-in through the SDK's exports, over whichever back-end the run drives (bus.h):
// scan and device information, open and close, registers, the serial tunnel, streaming at the
// size and format set, stop during a pending read, single frames, and unplug then replug while
// streaming with the kept settings written back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KX_SDK.h"
#include "bus.h"
#include "emulated_usb_camera.h"
#include "message_pump.h"

namespace libusbtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zkr::emu::UsbCameraConfig;

using zkr::test::Mono12Camera;
using zkr::test::Mono8Camera;
using zkr::test::PumpUntil;
using zkr::test::SmallUsbCamera;

// Reads a fixed-size text field that may lack a terminator: strnlen stops at the first NUL or at
// size, so a field filled to its last byte is still read within its bounds.
std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// The emulated camera fixture on the bus the run drives, with the camera's frames and device
// events recorded.
class Cases : public zkr::test::EmulatedUsbCameraTest {
protected:
    // These overrides send the inherited fixture's plugging and clearing to TheBus(), so the same
    // tests run over either back-end.
    std::shared_ptr<zkr::emu::UsbCamera> Plug(const UsbCameraConfig& config) override { return TheBus().Add(config); }
    void UnplugAll() override { TheBus().RemoveAll(); }
    const char* BusName() const override { return TheBus().Name(); }

    // Opens through the base fixture, with prepare passed on to it, then registers the two
    // recording callbacks. A fatal assertion in here ends only this function, so a test that loops
    // or goes on afterwards has to ask HasFatalFailure itself.
    void Open(const UsbCameraConfig& config, const std::function<void(zkr::emu::UsbCamera&)>& prepare = {})
    {
        EmulatedUsbCameraTest::Open(config, prepare);
        if (HasFatalFailure())
            return;
        // The fixture itself is the user pointer that the static handlers cast back, so it has to
        // stay alive for as long as the callbacks can fire.
        ASSERT_EQ(KX_SetInfoCallback(m_device, OnInfo, this), RESULT_OK);
        ASSERT_EQ(KX_SetFrameCallback(m_device, OnFrame, this, FRAME_CALLBACK_RAW), RESULT_OK);
    }

    // The figures of one delivered frame without its pixels. The tests take a pattern of zero or
    // more as a whole frame and a negative one as a damaged frame.
    struct Seen {
        uint32_t width, height, bits, size;
        int64_t pattern;
    };
    // Returns a copy made under the lock, so a test can walk the frames while the callback goes on
    // appending.
    std::vector<Seen> Frames() const
    {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    // Needed between cameras in one test: frames left from the last one would satisfy the next
    // wait for a frame count at once.
    void ClearFrames()
    {
        std::lock_guard lock(m_mutex);
        m_frames.clear();
    }
    void ClearEvents()
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }
    std::vector<uint32_t> Events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    // Appends every notice, repeats included, so comparing the whole list shows a second notice of
    // the same loss as well as a missing one.
    static void OnInfo(DEVICE_HANDLE, uint32_t event, void* user)
    {
        auto* self = static_cast<Cases*>(user);
        std::lock_guard lock(self->m_mutex);
        self->m_events.push_back(event);
    }
    static void OnFrame(DEVICE_HANDLE, FrameInfo frame, void* user)
    {
        auto* self = static_cast<Cases*>(user);
        // The sensor type goes into the pattern check; 0 stands in while the fixture has no
        // camera.
        const uint32_t sensor = self->m_camera ? self->m_camera->SensorType() : 0;
        // The pixels are checked here, inside the callback and before the lock is taken, so a test
        // polling Frames() does not wait for the check and no buffer pointer is kept.
        const Seen seen{frame.Width, frame.Height, frame.Bits, frame.Size, zkr::test::FramePattern(frame, sensor)};
        std::lock_guard lock(self->m_mutex);
        self->m_frames.push_back(seen);
    }

    // Guards both vectors, which the callbacks fill and the test body reads; mutable so that the
    // const getters can lock it.
    mutable std::mutex m_mutex;
    std::vector<uint32_t> m_events;
    std::vector<Seen> m_frames;
};

TEST_F(Cases, ScanListsEachCameraWithItsIdentity)
{
    const UsbCameraConfig configs[] = {Mono12Camera("LU0000A1"), Mono8Camera("LU0000A2"),
                                       SmallUsbCamera("LU0000A3", "PX_K4100M", 64, 32, 8)};
    // The table keeps the cameras of earlier tests of the program, off-line: each camera here that
    // it does not list yet adds one entry.
    uint8_t before = 0;
    // This first count is the baseline and has to be taken before any camera below is plugged in.
    ASSERT_EQ(KX_DeviceScan(&before, FAMILY_USB), RESULT_OK);
    size_t added = 0;
    for (const UsbCameraConfig& c : configs) {
        DeviceInfo known{};
        // Adds 1 when the serial is still unknown, so it has to be asked before the next scan.
        // With 4 entries before and one of the three serials already listed, added ends at 2 and
        // the second scan must count 6.
        added += KX_DeviceGetInfo(c.serial.c_str(), &known, DEVICE_SN, FAMILY_USB) != RESULT_OK;
        ASSERT_TRUE(Plug(c));
    }
    uint8_t count = 0;
    ASSERT_EQ(KX_DeviceScan(&count, FAMILY_USB), RESULT_OK);
    EXPECT_EQ(count, before + added);
    for (const UsbCameraConfig& c : configs) {
        SCOPED_TRACE(c.serial);
        DeviceInfo info{};
        ASSERT_EQ(KX_DeviceGetInfo(c.serial.c_str(), &info, DEVICE_SN, FAMILY_USB), RESULT_OK);
        EXPECT_EQ(info.Family, uint32_t(FAMILY_USB));
        // A scan alone marks the camera on-line; it must not leave it opened.
        EXPECT_EQ(info.OnLineStatus, 1u);
        EXPECT_EQ(info.Opened, 0u);
        ASSERT_NE(info.FamilyRecord, nullptr);
        const auto* record = static_cast<const UsbDeviceInfo*>(info.FamilyRecord);
        EXPECT_EQ(Field(record->Name, sizeof record->Name), c.product);
        EXPECT_EQ(Field(record->SerialNumber, sizeof record->SerialNumber), c.serial);
        EXPECT_EQ(record->VendorId, 0x04B4);
        // The record's device type is the USB product id, compared with the one the emulator's
        // product table gives for this model name.
        EXPECT_EQ(record->DeviceType, zkr::emu::FindUsbProduct(c.product)->productId);
        EXPECT_EQ(record->Version, c.release);
    }
}

TEST_F(Cases, OpenCloseAndOpenAgain)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 0) {
            Open(Mono12Camera("LU0000B1"));
        } else {
            // The second round opens the same camera, still plugged in, straight through the
            // export. The fixture's Open would plug in another one.
            ASSERT_EQ(KX_DeviceOpen("LU0000B1", &m_device, DEVICE_SN, FAMILY_USB), RESULT_OK);
        }
        if (HasFatalFailure())
            return;
        // The open is checked from both ends: the sessions the camera counts, and the Opened flag
        // the SDK reports.
        EXPECT_EQ(m_camera->OpenSessions(), 1u);
        DeviceInfo info{};
        ASSERT_EQ(KX_DeviceGetInfo("LU0000B1", &info, DEVICE_SN, FAMILY_USB), RESULT_OK);
        EXPECT_EQ(info.Opened, 1u);
        Close();
        EXPECT_EQ(m_camera->OpenSessions(), 0u);
    }
    // Checked after both rounds, so a request sent on the first round's closed session would show
    // here too.
    EXPECT_EQ(m_camera->StaleSessionUses(), 0u);
}

TEST_F(Cases, RegistersReachTheCameraBothWays)
{
    Open(Mono12Camera("LU0000C1"));
    struct Case {
        uint16_t address;
        uint32_t value;
    };
    // The last entry writes 0xFF21 a second time, replacing 5000 by 0xFFFF. Each value is compared
    // right after its own write, so the order of the entries does no harm.
    const Case writes[] = {{0xFF21, 5000}, {0xFF23, 200}, {0xFF4D, 1}, {0xFF21, 0xFFFF}};
    for (const Case& c : writes) {
        SCOPED_TRACE(c.address);
        ASSERT_EQ(KX_RegValueSet(m_device, 0, c.address, c.value), RESULT_OK);
        EXPECT_EQ(m_camera->Register(c.address), c.value);
    }
    const Case reads[] = {{0xFF01, 0x110A}, {0xFF11, 64}, {0xFF12, 32}, {0xFF40, 0x1234}};
    // Set on the camera directly and not through the SDK, so the read below can get 0x1234 only
    // from the camera.
    m_camera->SetRegister(0xFF40, 0x1234);
    for (const Case& c : reads) {
        SCOPED_TRACE(c.address);
        uint32_t value = 0;
        ASSERT_EQ(KX_RegValueGet(m_device, 0, c.address, &value), RESULT_OK);
        EXPECT_EQ(value, c.value);
    }
    EXPECT_EQ(m_camera->InterleaveErrors(), 0u);
}

TEST_F(Cases, SerialTunnelCarriesBytesBothWays)
{
    Open(Mono12Camera("LU0000D1"));
    struct Case {
        uint32_t word;
        int channel;
    };
    // Words 0x1 and 0x101 must both reach channel 1: the higher bit does not change the channel.
    const Case cases[] = {{0x0, 0}, {0x1, 1}, {0x101, 1}};
    // Holds a NUL, 0xFF and a line end, which a path treating the data as text would cut short or
    // alter.
    uint8_t bytes[] = {'A', 0x00, 0xFF, '\r', '\n'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        // The camera's record of sent bytes grows over the test. The third case uses channel 1
        // again and finds 5 bytes there, so it expects 10 and compares from offset 5.
        const size_t before = m_camera->SerialSent(c.channel).size();
        ASSERT_EQ(KX_DataBufSend(m_device, c.word, bytes, sizeof bytes), RESULT_OK);
        const std::vector<uint8_t> sent = m_camera->SerialSent(c.channel);
        ASSERT_EQ(sent.size(), before + sizeof bytes);
        EXPECT_TRUE(std::equal(bytes, bytes + sizeof bytes, sent.begin() + long(before)));

        const std::vector<uint8_t> arrived = {9, 8, 7, 6, 5, 4, 3};
        m_camera->SerialArrive(c.channel, arrived);
        uint8_t buffer[16] = {};
        // Length goes in as the number of bytes wanted and comes back as the number received; here
        // both must be 7, within the 16-byte buffer.
        uint32_t length = uint32_t(arrived.size());
        ASSERT_EQ(KX_DataBufRecv(m_device, c.word, buffer, &length), RESULT_OK);
        ASSERT_EQ(length, arrived.size());
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + length), arrived);
    }
}

TEST_F(Cases, StreamingDeliversWholeFramesAtTheSizeAndFormatSet)
{
    struct Case {
        UsbCameraConfig config;
        uint32_t width, height, bits;
    };
    // The first two sizes are the ones the helper cameras come with; the third camera is given its
    // size explicitly.
    const Case cases[] = {
        {Mono12Camera("LU0000E1"), 64, 32, 12},
        {Mono8Camera("LU0000E2"), 96, 40, 8},
        {SmallUsbCamera("LU0000E3", "PX_K0860M", 480, 384, 8), 480, 384, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config.serial);
        Open(c.config);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
        // Waits for at least five frames; more can arrive before the stop, so the checks below run
        // over whatever was recorded.
        ASSERT_TRUE(PumpUntil([&] { return Frames().size() >= 5; })) << Frames().size() << " frames";
        ASSERT_EQ(KX_CaptureStop(m_device), RESULT_OK);
        for (const Seen& s : Frames()) {
            EXPECT_EQ(s.width, c.width);
            EXPECT_EQ(s.height, c.height);
            EXPECT_EQ(s.bits, c.bits);
            // Pixels deeper than 8 bits take two bytes: 64 x 32 at 12 bits makes 4096 bytes, 96 x
            // 40 at 8 bits makes 3840.
            EXPECT_EQ(s.size, c.width * c.height * (c.bits > 8 ? 2 : 1));
            EXPECT_GE(s.pattern, 0);
        }
        // The handle is closed before the camera leaves the bus, so the removal is no loss of an
        // open device. The frames are cleared last, for the next case's count.
        Close();
        TheBus().RemoveAll();
        ClearFrames();
    }
}

TEST_F(Cases, StopEndsAPendingReadAtOnce)
{
    // External trigger without a pulse: the read waits inside the camera until stop aborts it.
    Open(Mono8Camera("LU0000F1"), [](zkr::emu::UsbCamera& camera) { camera.SetRegister(0xFF1D, 2); });
    ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
    // Without a read already pending, the stop would have nothing to abort and the timing below
    // would prove nothing.
    ASSERT_TRUE(PumpUntil([&] { return m_camera->PendingBulkReads() > 0; }));
    std::this_thread::sleep_for(50ms);
    const auto start = Clock::now();
    ASSERT_EQ(KX_CaptureStop(m_device), RESULT_OK);
    EXPECT_LT(Clock::now() - start, 500ms);
    // The camera may see the abort slightly after the stop has returned, so its pending count gets
    // up to a second to reach zero.
    EXPECT_TRUE(PumpUntil([&] { return m_camera->PendingBulkReads() == 0; }, 1000ms));
    // The stream starts again after the abort.
    m_camera->SetRegister(0xFF1D, 0);
    // The line above changes the register behind the SDK's back; this write takes the same value
    // through the SDK.
    ASSERT_EQ(KX_RegValueSet(m_device, 0, 0xFF1D, 0), RESULT_OK);
    ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
    EXPECT_TRUE(PumpUntil([&] { return Frames().size() >= 3; }));
    EXPECT_EQ(KX_CaptureStop(m_device), RESULT_OK);
}

TEST_F(Cases, SingleFramesIdleAndWhileStreaming)
{
    Open(Mono8Camera("LU0000G1"));
    // Idle comes first, then the same three grabs beside a running stream, which is stopped only
    // after the last of them.
    for (bool streaming : {false, true}) {
        SCOPED_TRACE(streaming);
        if (streaming) {
            ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
        }
        for (int n = 0; n < 3; ++n) {
            // Exactly one 96 x 40 Mono8 frame, 3840 bytes. The frame's Size field tells the call
            // how much room the buffer has.
            std::vector<uint8_t> buffer(96 * 40);
            FrameInfo frame{};
            frame.Buffer = buffer.data();
            frame.Size = uint32_t(buffer.size());
            ASSERT_EQ(KX_SingleFrameCapture(m_device, &frame, 0, 3000, 1), RESULT_OK);
            EXPECT_EQ(frame.Width, 96u);
            EXPECT_EQ(frame.Height, 40u);
            EXPECT_GE(zkr::test::FramePattern(frame, m_camera->SensorType()), 0);
        }
        if (streaming) {
            ASSERT_EQ(KX_CaptureStop(m_device), RESULT_OK);
        }
    }
}

// Control transfers that stall, answer short or long, or come late: the call fails (or, when
// late within the time-out, succeeds) and the next one works.
TEST_F(Cases, ControlFaultsFailTheCallAndLeaveTheCameraUsable)
{
    using zkr::emu::ControlFault;
    Open(Mono8Camera("LU0000M1"));
    // A value that is not zero, so a reply that was never copied out cannot pass for a good read.
    m_camera->SetRegister(0xFF17, 0x11223344);
    // Request 0x01 carries the command and 0x81 fetches the reply. The lengths 15 and 17 lie one
    // byte either side of the 16-byte reply packet.
    const struct {
        const char* what;
        ControlFault fault;
        bool ok;
    } cases[] = {
        {"command stalls", {ControlFault::Kind::Fail, 0x01, -1, 0, 1}, false},
        {"reply stalls", {ControlFault::Kind::Fail, 0x81, -1, 0, 1}, false},
        {"reply short", {ControlFault::Kind::ReplyLength, 0x81, -1, 15, 1}, false},
        {"reply long", {ControlFault::Kind::ReplyLength, 0x81, -1, 17, 1}, false},
        {"reply late", {ControlFault::Kind::Delay, 0x81, -1, 50, 1}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_camera->ClearFaults();
        m_camera->InjectControlFault(c.fault);
        uint32_t value = 0;
        const RESULT_CODE result = KX_RegValueGet(m_device, 0, 0xFF17, &value);
        // Any failure code will do; the actual one is printed when the outcome is not the one
        // expected.
        EXPECT_EQ(result == RESULT_OK, c.ok) << result;
        if (c.ok) {
            EXPECT_EQ(value, 0x11223344u);
        }
        // Removes a fault that was not used up, so the second read runs undisturbed. Value is
        // zeroed as well, or the first read's result could satisfy the check.
        m_camera->ClearFaults();
        value = 0;
        EXPECT_EQ(KX_RegValueGet(m_device, 0, 0xFF17, &value), RESULT_OK);
        EXPECT_EQ(value, 0x11223344u);
    }
}

// The camera drops off the bus while a call runs: the call fails, the application hears of the
// loss once, nothing hangs and the close is clean.
TEST_F(Cases, CameraDroppingOffDuringACallIsLostCleanly)
{
    using zkr::emu::ControlFault;
    const struct {
        const char* what;
        bool streaming;
    } cases[] = {{"during a register read", false}, {"in the middle of a frame", true}};
    // Numbers the serials, LU0000N0 then LU0000N1, so the second case opens a camera of its own.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open(Mono8Camera("LU0000N" + std::to_string(n++)));
        if (HasFatalFailure())
            return;
        if (c.streaming) {
            ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
            ASSERT_TRUE(PumpUntil([&] { return Frames().size() >= 2; }));
            // 1000 bytes is less than the 3840 image bytes of one frame.
            m_camera->UnplugAfterBulkBytes(1000);
        } else {
            // The unplug is tied to the reply request, so the command has already gone out when
            // the camera vanishes.
            m_camera->InjectControlFault({ControlFault::Kind::Unplug, 0x81, -1, 0, 1});
            uint32_t value = 0;
            const auto start = Clock::now();
            EXPECT_NE(KX_RegValueGet(m_device, 0, 0xFF17, &value), RESULT_OK);
            EXPECT_LT(Clock::now() - start, 2000ms);
        }
        ASSERT_TRUE(PumpUntil([&] { return !Events().empty(); }));
        // The condition is never true, so this simply pumps messages for 100 ms, in which a second
        // loss notice would arrive and break the exact comparison below.
        PumpUntil([] { return false; }, 100ms);
        EXPECT_EQ(Events(), std::vector<uint32_t>{INFO_DEVICE_LOST});
        if (c.streaming) {
            // Stopping a stream whose camera is gone still has to succeed.
            EXPECT_EQ(KX_CaptureStop(m_device), RESULT_OK);
        }
        Close();
        EXPECT_EQ(m_camera->StaleSessionUses(), 0u);
        TheBus().RemoveAll();
        ClearFrames();
        // Without this the next case's wait for an event would end at once on the old loss notice.
        ClearEvents();
    }
}

// A stalled bulk-in endpoint: the read fails, the pipe is reset (a clear-halt on the wire) and the
// stream goes on with whole frames.
TEST_F(Cases, StalledStreamIsResetAndGoesOn)
{
    Open(Mono8Camera("LU0000J1"));
    ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
    ASSERT_TRUE(PumpUntil([&] { return Frames().size() >= 2; }));
    // Empties the request log, so that only a reset made after this point can satisfy the wait
    // below.
    m_camera->ClearRequests();
    m_camera->InjectFrameFault({zkr::emu::FrameFault::Kind::Stall, 0, 1});
    const auto reset = [&] {
        const auto log = m_camera->Requests();
        return std::any_of(log.begin(), log.end(), [](const zkr::emu::UsbRequest& r) {
            return r.kind == zkr::emu::UsbRequest::Kind::PipeReset && r.ok;
        });
    };
    // Frames read ahead before the stall may arrive first; then the reset, then the stream again.
    ASSERT_TRUE(PumpUntil(reset));
    // Counted only after the reset was seen, so the five further frames cannot all be ones
    // delivered before the stall.
    const size_t before = Frames().size();
    ASSERT_TRUE(PumpUntil([&] { return Frames().size() >= before + 5; })) << Frames().size() - before;
    EXPECT_EQ(KX_CaptureStop(m_device), RESULT_OK);
    EXPECT_FALSE(m_camera->BulkStalled());
    for (const Seen& s : Frames())
        EXPECT_GE(s.pattern, 0);
}

// A frame that never comes: the grab gives up near its time-out and leaves the camera usable.
TEST_F(Cases, SingleFrameThatNeverComesTimesOut)
{
    // The same register value as in the pending-read test: the camera waits for a trigger that
    // never comes.
    Open(Mono8Camera("LU0000K1"), [](zkr::emu::UsbCamera& camera) { camera.SetRegister(0xFF1D, 2); });
    std::vector<uint8_t> buffer(96 * 40);
    FrameInfo frame{};
    frame.Buffer = buffer.data();
    frame.Size = uint32_t(buffer.size());
    const auto start = Clock::now();
    EXPECT_NE(KX_SingleFrameCapture(m_device, &frame, 0, 300, 1), RESULT_OK);
    EXPECT_LT(Clock::now() - start, 2000ms);
    // Reading the register back shows that control transfers still work and that the failed grab
    // left the trigger setting at 2.
    uint32_t value = 0;
    EXPECT_EQ(KX_RegValueGet(m_device, 0, 0xFF1D, &value), RESULT_OK);
    EXPECT_EQ(value, 2u);
}

// Stop and start in quick turns while frames complete: cancellations race completions.
TEST_F(Cases, StopAndStartInQuickTurnsKeepFramesWhole)
{
    Open(Mono8Camera("LU0000L1"), [](zkr::emu::UsbCamera& camera) { camera.SetRegister(0xFF1F, 0); });
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
        // The pause cycles through 0 to 4 ms, round 7 sleeping 2 ms for instance, so the stops
        // fall at different points of a frame.
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
        ASSERT_EQ(KX_CaptureStop(m_device), RESULT_OK);
    }
    // Starts the count afresh: the five frames waited for have to come from the final start.
    ClearFrames();
    ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
    EXPECT_TRUE(PumpUntil([&] { return Frames().size() >= 5; }));
    EXPECT_EQ(KX_CaptureStop(m_device), RESULT_OK);
    for (const Seen& s : Frames())
        EXPECT_GE(s.pattern, 0);
    EXPECT_EQ(m_camera->PendingBulkReads(), 0u);
}

TEST_F(Cases, UnplugWhileStreamingThenReplugRestoresSettingsAndStream)
{
    // Both values are set on the camera before the open and never written through the SDK by this
    // test, so the SDK can restore them only if it read them from the camera.
    Open(Mono8Camera("LU0000H1"), [](zkr::emu::UsbCamera& camera) {
        camera.SetRegister(0xFF21, 12345);
        camera.SetRegister(0xFF4D, 1);
    });
    ASSERT_EQ(KX_CaptureStart(m_device), RESULT_OK);
    ASSERT_TRUE(PumpUntil([&] { return Frames().size() >= 3; }));

    TheBus().Unplug(m_camera);
    ASSERT_TRUE(PumpUntil([&] { return !Events().empty(); }));
    EXPECT_EQ(Events(), std::vector<uint32_t>{INFO_DEVICE_LOST});
    uint32_t value = 0;
    // While the camera is away the handle stays usable, but register access is answered with this
    // code.
    EXPECT_EQ(KX_RegValueGet(m_device, 0, 0xFF21, &value), RESULT_NOT_SUPPORTED);

    TheBus().Replug(m_camera);
    ASSERT_NE(m_camera->Register(0xFF21), 12345u);  // power-on state
    ASSERT_TRUE(PumpUntil([&] { return Events().size() >= 2; }));
    // The test does not start the capture again: three frames beyond this count show that the
    // stream resumed by itself.
    const size_t framesAtReconnect = Frames().size();
    ASSERT_TRUE(PumpUntil([&] { return Frames().size() >= framesAtReconnect + 3; }));
    PumpUntil([] { return false; }, 100ms);
    // Exactly one loss and one reconnection, in that order, after another 100 ms in which a repeat
    // could have shown up.
    EXPECT_EQ(Events(), (std::vector<uint32_t>{INFO_DEVICE_LOST, INFO_DEVICE_RECONNECTED}));
    EXPECT_EQ(m_camera->Register(0xFF21), 12345u);
    EXPECT_EQ(m_camera->Register(0xFF4D), 1u);
    for (const Seen& s : Frames())
        EXPECT_GE(s.pattern, 0);
    EXPECT_EQ(KX_RegValueGet(m_device, 0, 0xFF21, &value), RESULT_OK);
    EXPECT_EQ(KX_CaptureStop(m_device), RESULT_OK);
    Close();
    // One close has to end the session made by the reconnection, with none left over from before
    // the unplug.
    EXPECT_EQ(m_camera->OpenSessions(), 0u);
    EXPECT_EQ(m_camera->StaleSessionUses(), 0u);
}

} // namespace
} // namespace libusbtest
