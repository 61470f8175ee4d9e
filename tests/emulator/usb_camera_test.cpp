// The emulated USB3 camera seen through platform/usb: the register protocol and its replies,
// sensor windows, user sets, serial channels, the frame stream and its faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "wait_until.h"
#include "zkr/emu/usb_bus.h"
#include "zkr/os/clock.h"
#include "zkr/usb/usb.h"

using namespace zkr;
using emu::ControlFault;
using emu::FrameFault;
using emu::UsbBus;
using emu::UsbCamera;
using emu::UsbRequest;
using usb::RequestType;

namespace {

class EmulatedCamera : public ::testing::Test {
protected:
    void Attach(const char* product, emu::UsbCameraConfig config = {})
    {
        config.serial = "SN1";
        config.product = product;
        camera = UsbBus::Instance().Add(config);
        ASSERT_TRUE(camera);
        device = usb::OpenDevice(0x04B4, 0);
        ASSERT_TRUE(device);
        device->SetBulkTimeout(2000);
    }
    void TearDown() override
    {
        device.reset();
        UsbBus::Instance().RemoveAll();
    }

    bool Send(const std::array<uint8_t, 16>& packet)
    {
        uint32_t n = 16;
        return device->ControlOut({RequestType::Class, 0x01, 0, 0}, packet.data(), n) && n == 16;
    }
    uint32_t Reply(uint8_t* buffer, uint32_t asked)
    {
        uint32_t n = asked;
        return device->ControlIn({RequestType::Class, 0x81, 0, 0}, buffer, n) ? n : 0xFFFFFFFF;
    }
    static std::array<uint8_t, 16> WriteCommand(uint16_t a, uint32_t v)
    {
        return {0xA0, 0, 0, uint8_t(a >> 8), uint8_t(a), 0x0D, 0x0A, 0xA1,
                uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 0x0D, 0x0A, 0, 0};
    }
    static std::array<uint8_t, 16> ReadCommand(uint16_t a)
    {
        return {0xB0, 0, 0, uint8_t(a >> 8), uint8_t(a), 0x1D, 0x1A, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    }
    bool Write(uint16_t a, uint32_t v)
    {
        uint8_t reply[16];
        return Send(WriteCommand(a, v)) && Reply(reply, 16) == 16 && reply[0] == 0xA0 && reply[8] == 0xA1;
    }
    // Sets the image size and starts the stream, as the plug-in does.
    void StartStream(uint32_t width, uint32_t height)
    {
        ASSERT_TRUE(Write(0x0B61, width));
        ASSERT_TRUE(Write(0x0B62, height));
        ASSERT_TRUE(Write(0x0B60, 1));
    }
    std::optional<uint32_t> Read(uint16_t a)
    {
        uint8_t reply[64];
        if (!Send(ReadCommand(a)) || Reply(reply, 64) != 16 || reply[4] != 0x55 || reply[5] != 0xAA)
            return std::nullopt;
        return uint32_t(reply[0]) << 24 | uint32_t(reply[1]) << 16 | uint32_t(reply[2]) << 8 | reply[3];
    }
    // One frame as the plug-in reads it: one bulk read of the rounded length.
    std::vector<uint8_t> ReadFrame(uint32_t imageBytes, bool* ok = nullptr)
    {
        std::vector<uint8_t> buffer((imageBytes + 1107) & ~1023u);
        uint32_t received = 0;
        const bool done = device->BulkIn(buffer.data(), uint32_t(buffer.size()), received);
        if (ok)
            *ok = done;
        buffer.resize(received);
        return buffer;
    }

    std::shared_ptr<UsbCamera> camera;
    std::unique_ptr<usb::Device> device;
};

TEST_F(EmulatedCamera, RegisterCommandsAndExactReplies)
{
    Attach("PX_K0310M");
    EXPECT_EQ(Read(0xFF00), 0xC001u);
    EXPECT_EQ(Read(0xFF01), 0x110Au);
    EXPECT_EQ(Read(0xFF11), 1600u);
    EXPECT_EQ(Read(0xFF12), 1088u);
    EXPECT_TRUE(Write(0xFF17, 0x12345678));
    EXPECT_EQ(camera->Register(0xFF17), 0x12345678u);

    uint8_t reply[64] = {};
    ASSERT_TRUE(Send(WriteCommand(0xFF1C, 0xA1B2C3D4)));
    ASSERT_EQ(Reply(reply, 16), 16u);
    const uint8_t expected[16] = {0xA0, 0, 0xFF, 0x1C, 0x0D, 0x0A, 0, 0, 0xA1, 0xA1, 0xB2, 0xC3, 0xD4, 0x0D, 0x0A, 0};
    EXPECT_EQ(0, memcmp(reply, expected, 16));

    // The log holds the requests with their exact setup fields and data, in wire order.
    const std::vector<UsbRequest> log = camera->Requests();
    ASSERT_GE(log.size(), 2u);
    const UsbRequest& out = log[log.size() - 2];
    const UsbRequest& in = log.back();
    EXPECT_EQ(out.kind, UsbRequest::Kind::ControlOut);
    EXPECT_EQ(out.requestType, 0x20);  // class, to the device
    EXPECT_EQ(out.request, 0x01);
    const auto sent = WriteCommand(0xFF1C, 0xA1B2C3D4);
    EXPECT_EQ(out.data, std::vector<uint8_t>(sent.begin(), sent.end()));
    EXPECT_EQ(in.requestType, 0xA0);
    EXPECT_EQ(in.request, 0x81);
    EXPECT_EQ(in.length, 16u);
    EXPECT_EQ(in.done, 16u);

    // A reply asked for without a command stalls; a second command before the reply is noted.
    EXPECT_EQ(Reply(reply, 16), 0xFFFFFFFFu);
    ASSERT_TRUE(Send(ReadCommand(0xFF00)));
    ASSERT_TRUE(Send(ReadCommand(0xFF01)));
    EXPECT_EQ(camera->InterleaveErrors(), 1u);
}

TEST_F(EmulatedCamera, RefusesMalformedRequests)
{
    Attach("PX_K0310M");
    uint8_t reply[16];
    uint32_t n = 16;
    auto packet = WriteCommand(0xFF17, 1);
    EXPECT_FALSE(device->ControlOut({RequestType::Vendor, 0x01, 0, 0}, packet.data(), n));  // wrong type
    n = 16;
    EXPECT_FALSE(device->ControlOut({RequestType::Class, 0x01, 1, 0}, packet.data(), n));  // wValue set
    n = 15;
    EXPECT_FALSE(device->ControlOut({RequestType::Class, 0x01, 0, 0}, packet.data(), n));  // short packet
    n = 4;
    EXPECT_FALSE(device->ControlOut({RequestType::Vendor, 0x57, 0, 0}, packet.data(), n));  // FIFO reset carries no data
    packet[5] = 0x0E;  // damaged fixed byte: no command, no reply
    ASSERT_TRUE(Send(packet));
    EXPECT_EQ(Reply(reply, 16), 0xFFFFFFFFu);
    EXPECT_EQ(camera->Register(0xFF17), 0u);
    EXPECT_FALSE(Write(0xFF11, 1601));  // beyond the sensor: refused, no ack
    EXPECT_FALSE(Write(0xFF0C, 3));
}

TEST_F(EmulatedCamera, ControlFaults)
{
    Attach("PX_K0860M");
    uint8_t reply[64];
    struct Case {
        ControlFault fault;
        uint32_t asked;
        uint32_t expect;  // bytes received, or ~0 for a failed transfer
    } cases[] = {
        {{ControlFault::Kind::Fail, 0x81}, 64, 0xFFFFFFFF},
        {{ControlFault::Kind::ReplyLength, 0x81, -1, 15}, 64, 15},
        {{ControlFault::Kind::ReplyLength, 0x81, -1, 17}, 64, 17},
        {{ControlFault::Kind::ReplyLength, 0x81, -1, 17}, 16, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        camera->InjectControlFault(c.fault);
        ASSERT_TRUE(Send(ReadCommand(0xFF00)));
        EXPECT_EQ(Reply(reply, c.asked), c.expect);
    }
    camera->InjectControlFault({ControlFault::Kind::BadMagic, 0x81, -1, 4});
    EXPECT_EQ(Read(0xFF00), std::nullopt);
    camera->InjectControlFault({ControlFault::Kind::Refuse, 0x01, 0xFF17});
    EXPECT_FALSE(Write(0xFF17, 5));
    EXPECT_TRUE(Write(0xFF1C, 5));  // other registers pass
    EXPECT_TRUE(Write(0xFF17, 5));  // the fault hit once

    os::ManualClock clock;
    os::ScopedClock scoped(clock);
    camera->InjectControlFault({ControlFault::Kind::Delay, 0x01, -1, 250});
    const uint64_t start = clock.NowMs();
    EXPECT_TRUE(Write(0xFF17, 6));
    EXPECT_GE(clock.NowMs() - start, 250u);
}

TEST_F(EmulatedCamera, NiosDeviceIdMarksTheLaterLargeSensorVariant)
{
    emu::UsbCameraConfig config;
    config.niosDeviceId = 0xC007;
    Attach("PX_K4100M", config);
    EXPECT_EQ(camera->SensorType(), 0xC007u);
    EXPECT_EQ(Read(0xFF00), 0xC007u);
    // This variant streams 8-bit pixels when its pixel-format register says so.
    ASSERT_TRUE(Write(0xFF62, 0));
    ASSERT_NO_FATAL_FAILURE(StartStream(64, 4));
    EXPECT_EQ(ReadFrame(256).size(), 256u + 84);
}

TEST_F(EmulatedCamera, SensorWindowsPackAddressAndValue)
{
    Attach("PX_K4100C");
    // 0xC002: bits 31-24 address low, 23-16 address high, 15-8 value, 7-0 0x81.
    EXPECT_TRUE(Write(0x1000, 0x3412AB81));
    EXPECT_EQ(camera->SensorRegister(0x1234), 0xAB);
    EXPECT_EQ(Read(uint16_t(0x1000 + 0x1234)), 0xABu);
    EXPECT_TRUE(Write(0x1000, 0x34125581));
    EXPECT_EQ(camera->SensorRegister(0x1234), 0x55);
    EXPECT_TRUE(Write(0x1000, 0x341277FF));  // no 0x81 marker: ignored
    EXPECT_EQ(camera->SensorRegister(0x1234), 0x55);
    EXPECT_EQ(Read(0xFF00), 0xC002u);  // NIOS registers win over the window

    TearDown();
    Attach("PX_K0310M");
    // 0xC001: bits 23-16 address low, 15-8 value, 7-0 address high; reads at 0x8000 + address.
    EXPECT_TRUE(Write(0x8000, 0x00003490));
    EXPECT_EQ(camera->SensorRegister(0x9000), 0x34);
    EXPECT_EQ(Read(0x1000), 0x34u);
}

TEST_F(EmulatedCamera, UserSetsAndPowerOn)
{
    Attach("PX_K0860C");
    EXPECT_TRUE(Write(0xFF17, 77));
    EXPECT_TRUE(Write(0xFF0B, 1));   // save into set 1
    EXPECT_TRUE(Write(0xFF17, 5));
    EXPECT_TRUE(Write(0xFF0C, 1));   // load it again
    EXPECT_EQ(Read(0xFF17), 77u);
    EXPECT_TRUE(Write(0xFF0C, 2));   // a set never saved holds the factory values
    EXPECT_EQ(Read(0xFF17), 0u);
    EXPECT_TRUE(Write(0xFF0D, 1));   // power on with set 1
    UsbBus::Instance().Unplug(camera);
    UsbBus::Instance().Replug(camera);
    device = usb::OpenDevice(0x04B4, 0);
    ASSERT_TRUE(device);
    EXPECT_EQ(Read(0xFF17), 77u);
    EXPECT_EQ(Read(0xFF0D), 1u);
}

TEST_F(EmulatedCamera, SerialChannels)
{
    Attach("PX_K0310M");
    const uint8_t hello[] = {'h', 'i', 0, 0xFF};
    uint32_t n = sizeof hello;
    EXPECT_TRUE(device->ControlOut({RequestType::Class, 0x03, 0xC200, 0x0001}, hello, n));
    EXPECT_EQ(camera->SerialSent(1), std::vector<uint8_t>(hello, hello + 4));
    EXPECT_EQ(camera->SerialBaud(1), 115200u);
    std::vector<uint8_t> big(513, 1);
    n = 513;
    EXPECT_FALSE(device->ControlOut({RequestType::Class, 0x02, 0, 0}, big.data(), n));
    n = 512;
    EXPECT_TRUE(device->ControlOut({RequestType::Class, 0x02, 0, 0}, big.data(), n));

    const uint8_t incoming[] = {1, 2, 3, 4, 5};
    camera->SerialArrive(0, incoming);
    uint8_t buffer[8] = {};
    n = 3;
    EXPECT_TRUE(device->ControlIn({RequestType::Class, 0x82, 0, 0}, buffer, n));
    EXPECT_EQ(n, 3u);
    n = 8;
    EXPECT_TRUE(device->ControlIn({RequestType::Class, 0x82, 0, 0}, buffer, n));
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(buffer[0], 4);
    n = 8;
    EXPECT_TRUE(device->ControlIn({RequestType::Class, 0x83, 0, 0}, buffer, n));
    EXPECT_EQ(n, 0u);
}

TEST_F(EmulatedCamera, StreamsFramesWithLeaderPatternAndTrailer)
{
    emu::UsbCameraConfig config;
    config.frameRate = 0;
    config.pixelBits = 8;
    Attach("PX_K0860M", config);
    ASSERT_NO_FATAL_FAILURE(StartStream(640, 480));
    const uint32_t p = 640 * 480;
    for (uint64_t n = 1; n <= 3; ++n) {
        bool ok = false;
        const std::vector<uint8_t> frame = ReadFrame(p, &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(frame.size(), p + 84);
        EXPECT_EQ(0, memcmp(frame.data(), "U3VL", 4));
        uint32_t w, h;
        memcpy(&w, &frame[32], 4);
        memcpy(&h, &frame[36], 4);
        EXPECT_EQ(w, 640u);
        EXPECT_EQ(h, 480u);
        EXPECT_EQ(0, memcmp(&frame[52 + p], "U3VT", 4));
        EXPECT_EQ(emu::CheckPattern(frame.data() + 52, 640, 480, 1, 0xFF), int64_t(n % 256));
    }
    // A 16-bit frame bigger than 4 MiB read in 4 MiB transfers: the last one ends it short.
    ASSERT_TRUE(Write(0xFF62, 1));
    ASSERT_TRUE(Write(0x0B61, 2592));
    ASSERT_TRUE(Write(0x0B62, 2056));
    const uint32_t big = 2592 * 2056 * 2;
    std::vector<uint8_t> buffer((big + 1107) & ~1023u);
    uint32_t got = 0, total = 0;
    // The stream may still hold a frame of the old size: skip it.
    while (true) {
        total = 0;
        ASSERT_TRUE(device->BulkIn(buffer.data(), 0x400000, got));
        total += got;
        if (got == 0x400000) {
            ASSERT_TRUE(device->BulkIn(buffer.data() + total, uint32_t(buffer.size()) - total, got));
            total += got;
        }
        if (total == big + 84)
            break;
    }
    EXPECT_GE(emu::CheckPattern(buffer.data() + 52, 2592, 2056, 2, 0x0FFF), 0);
    EXPECT_EQ(0, memcmp(&buffer[52 + big], "U3VT", 4));
}

// Frames read in pieces that end inside the leader, the image and the trailer, over a whole
// period of the pattern: each image matches the frame number its leader carries.
TEST_F(EmulatedCamera, PatternFollowsTheFrameNumberThroughItsPeriod)
{
    struct Case {
        uint32_t wide16, width, height, mask, frames, piece;
    };
    const Case cases[] = {
        {0, 64, 8, 0xFF, 260, 333},
        {1, 64, 8, 0x0FFF, 4100, 333},
        {0, 640, 480, 0xFF, 3, 100003},
        {1, 2592, 2056, 0x0FFF, 2, 1000003},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " mask " << c.mask);
        emu::UsbCameraConfig config;
        config.frameRate = 0;
        Attach("PX_K0860M", config);
        ASSERT_TRUE(Write(0xFF62, c.wide16));
        ASSERT_NO_FATAL_FAILURE(StartStream(c.width, c.height));
        const uint32_t bytesPerPixel = c.wide16 ? 2 : 1;
        const uint64_t image = uint64_t(c.width) * c.height * bytesPerPixel;
        std::vector<uint8_t> frame(image + 84);
        for (uint32_t k = 0; k < c.frames; ++k) {
            uint64_t total = 0;
            uint32_t got = 0;
            do {
                const uint32_t ask = uint32_t(std::min<uint64_t>(c.piece, frame.size() - total));
                ASSERT_TRUE(device->BulkIn(frame.data() + total, ask, got));
                total += got;
            } while (got > 0 && total < frame.size());
            ASSERT_EQ(total, frame.size());
            uint64_t number;
            memcpy(&number, &frame[8], 8);
            ASSERT_EQ(0, memcmp(frame.data(), "U3VL", 4));
            ASSERT_EQ(0, memcmp(&frame[52 + image], "U3VT", 4));
            ASSERT_EQ(emu::CheckPattern(frame.data() + 52, c.width, c.height, bytesPerPixel, c.mask),
                      int64_t(number % (uint64_t(c.mask) + 1)))
                << "frame " << number;
        }
        device.reset();
        UsbBus::Instance().RemoveAll();
    }
}

TEST_F(EmulatedCamera, TriggersReleaseOneFrameEach)
{
    emu::UsbCameraConfig config;
    config.pixelBits = 8;
    Attach("PX_K0860M", config);
    ASSERT_TRUE(Write(0x0B61, 64));
    ASSERT_TRUE(Write(0x0B62, 8));
    ASSERT_TRUE(Write(0xFF1D, 1));
    ASSERT_TRUE(Write(0x0B60, 1));
    device->SetBulkTimeout(30);
    bool ok = true;
    EXPECT_TRUE(ReadFrame(512, &ok).empty());
    EXPECT_FALSE(ok);  // no trigger: time-out
    ASSERT_TRUE(Write(0xFF41, 1));
    EXPECT_EQ(ReadFrame(512, &ok).size(), 512u + 84);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(ReadFrame(512, &ok).empty());
    ASSERT_TRUE(Write(0xFF1D, 2));
    camera->PulseTriggerLine();
    EXPECT_EQ(ReadFrame(512, &ok).size(), 512u + 84);
}

TEST_F(EmulatedCamera, FrameFaults)
{
    emu::UsbCameraConfig config;
    config.frameRate = 0;
    config.pixelBits = 8;
    Attach("PX_K0860M", config);
    ASSERT_NO_FATAL_FAILURE(StartStream(64, 8));
    const uint32_t p = 512;
    bool ok = false;

    camera->InjectFrameFault({FrameFault::Kind::CorruptLeader});
    auto frame = ReadFrame(p, &ok);
    EXPECT_NE(0, memcmp(frame.data(), "U3VL", 4));
    camera->InjectFrameFault({FrameFault::Kind::CorruptTrailer});
    frame = ReadFrame(p, &ok);
    EXPECT_NE(0, memcmp(&frame[52 + p], "U3VT", 4));
    camera->InjectFrameFault({FrameFault::Kind::Truncate, 10});
    EXPECT_EQ(ReadFrame(p).size(), p + 74);
    camera->InjectFrameFault({FrameFault::Kind::Extend, 1});
    EXPECT_EQ(ReadFrame(p).size(), p + 85);
    camera->InjectFrameFault({FrameFault::Kind::WrongWidth, 8});
    frame = ReadFrame(p);
    EXPECT_EQ(frame[32], 72);

    const uint64_t before = camera->FramesSent();
    camera->InjectFrameFault({FrameFault::Kind::Drop});
    frame = ReadFrame(p);
    EXPECT_EQ(emu::CheckPattern(frame.data() + 52, 64, 8, 1, 0xFF), int64_t((before + 2) % 256));

    camera->InjectFrameFault({FrameFault::Kind::Stall});
    frame = ReadFrame(p, &ok);
    EXPECT_FALSE(ok);
    frame = ReadFrame(p, &ok);
    EXPECT_FALSE(ok);  // halted until the pipe reset
    EXPECT_TRUE(device->ResetPipe());
    EXPECT_EQ(ReadFrame(p, &ok).size(), p + 84);

    // FIFO reset drops the rest of a frame that was read in part.
    uint8_t part[100];
    uint32_t got = 0;
    ASSERT_TRUE(device->BulkIn(part, sizeof part, got));
    uint32_t n = 0;
    ASSERT_TRUE(device->ControlOut({RequestType::Vendor, 0x57, 0, 0}, nullptr, n));
    frame = ReadFrame(p);
    EXPECT_EQ(frame.size(), p + 84);
    EXPECT_EQ(0, memcmp(frame.data(), "U3VL", 4));

    // Unplug after k bytes: the read that crosses them fails with what arrived.
    camera->UnplugAfterBulkBytes(300);
    frame = ReadFrame(p, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(frame.size(), 300u);
    EXPECT_FALSE(camera->Plugged());
}

TEST_F(EmulatedCamera, FreeRunKeepsTheFrameRateOnTheProcessClock)
{
    os::ManualClock clock;
    os::ScopedClock scoped(clock);
    emu::UsbCameraConfig config;
    config.frameRate = 20;
    config.pixelBits = 8;
    Attach("PX_K0860M", config);
    ASSERT_NO_FATAL_FAILURE(StartStream(64, 8));
    std::vector<uint64_t> times;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(ReadFrame(512).size(), 512u + 84);
        times.push_back(clock.NowUs());
    }
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], 49000u);
}

// On the real clock a free-running camera sends on its cadence: a frame that starts a little late
// brings the next one no earlier, so frames do not leave back to back; and an abort ends the wait
// for a frame that is not yet due at once.
TEST_F(EmulatedCamera, FreeRunKeepsItsCadenceOnTheRealClock)
{
    using Steady = std::chrono::steady_clock;
    emu::UsbCameraConfig config;
    config.frameRate = 1000;
    config.pixelBits = 8;
    Attach("PX_K0860M", config);
    ASSERT_NO_FATAL_FAILURE(StartStream(64, 8));
    std::vector<Steady::time_point> ends;
    for (int i = 0; i < 301; ++i) {
        ASSERT_EQ(ReadFrame(512).size(), 512u + 84);
        ends.push_back(Steady::now());
    }
    // The camera waits on this reader's thread, so a late wake of it (a loaded machine) makes one
    // gap long and the next short, as the frame after it is due on the cadence: such a catch-up
    // is right. A pacing that lets lateness pile up sends a frame back to back with the one
    // before after gaps of about one period, every few dozen frames.
    int backToBack = 0;
    for (size_t i = 2; i < ends.size(); ++i)
        backToBack += ends[i] - ends[i - 1] < std::chrono::microseconds(250) &&
                      ends[i - 1] - ends[i - 2] < std::chrono::microseconds(1250);
    EXPECT_LE(backToBack, 3) << "of " << ends.size() - 2 << " gaps";

    ASSERT_TRUE(Write(0xFF1F, 1));
    ReadFrame(512); // the one due on the old cadence; the next is a second away
    bool ok = true;
    Steady::duration waited{};
    std::thread reader([&] {
        const auto t0 = Steady::now();
        ReadFrame(512, &ok);
        waited = Steady::now() - t0;
    });
    EXPECT_TRUE(zkr::test::WaitUntil([&] { return camera->PendingBulkReads() > 0; })) << "the read did not block";
    device->Abort();
    reader.join();
    EXPECT_FALSE(ok);
    EXPECT_LT(waited, std::chrono::milliseconds(500));
}

// The camera must outrun the plug-in, so that the plug-in is what a benchmark measures: frames
// are filled from precomputed rows. Compared with copying the same bytes in the same run.
TEST_F(EmulatedCamera, ProducesFramesFasterThanUsbThreeCarriesThem)
{
    emu::UsbCameraConfig config;
    config.frameRate = 0;
    Attach("PX_K0860M", config);
    ASSERT_TRUE(Write(0x0B60, 1));
    const uint32_t p = 2592 * 2056 * 2;
    const uint32_t length = (p + 1107) & ~1023u;
    std::vector<uint8_t> buffer(length), source(length, 1);
    const auto rate = [&](auto&& work) {
        const auto t0 = std::chrono::steady_clock::now();
        uint64_t bytes = 0;
        while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(300))
            bytes += work();
        return double(bytes) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    const double camera = rate([&] {
        uint32_t offset = 0, got = 0;
        do {
            const uint32_t chunk = std::min<uint32_t>(0x400000, length - offset);
            if (!device->BulkIn(buffer.data() + offset, chunk, got))
                return uint64_t(0);
            offset += got;
            if (got < chunk)
                break;
        } while (offset < length);
        return uint64_t(offset);
    });
    EXPECT_GE(emu::CheckPattern(buffer.data() + 52, 2592, 2056, 2, 0x0FFF), 0);
    const double copy = rate([&] {
        memcpy(buffer.data(), source.data(), length);
        ++source[buffer[7] % length];
        return uint64_t(length);
    });
    RecordProperty("camera_MBps", int(camera / 1e6));
    RecordProperty("memcpy_MBps", int(copy / 1e6));
    std::printf("emulated camera %.0f MB/s, memcpy %.0f MB/s (ratio %.2f)\n", camera / 1e6, copy / 1e6, camera / copy);
    EXPECT_GT(camera, 400e6);
}

} // namespace
