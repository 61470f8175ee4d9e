// The capture and pass-through exports: each reaches its operation with its arguments unchanged
// and returns the operation's answer; the single-frame grab's own rules.
#include <algorithm>
#include <cstring>
#include <memory>
#include <functional>
#include <vector>

#include "TableFixture.h"

namespace {

void OnFrame(DEVICE_HANDLE, FrameInfo, void*) {}
void OnInfo(DEVICE_HANDLE, uint32_t, void*) {}

uint64_t P(const void* p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }

class ExportTest : public TableTest {
protected:
    void SetUp() override
    {
        TableTest::SetUp();
        Drn(4711);
        Scan();
        ASSERT_EQ(OpenBySerial("4711", h), RESULT_OK);
        fake::Get().calls.clear();
    }
    void TearDown() override
    {
        EXPECT_EQ(KX_DeviceClose(&h), RESULT_OK);
        TableTest::TearDown();
    }
    // The one call of `slot` the export made (besides the handle check's GetGlobalIndex).
    fake::Call OnlyCall()
    {
        std::vector<fake::Call> calls;
        for (const fake::Call& c : fake::Get().Calls())
            if (c.slot != 0)
                calls.push_back(c);
        EXPECT_EQ(calls.size(), 1u);
        return calls.empty() ? fake::Call{-99, {}} : calls[0];
    }

    DEVICE_HANDLE h = nullptr;
};

TEST_F(ExportTest, EachExportReachesItsSlotWithItsArgumentsUnchanged)
{
    FrameInfo frame{};
    uint8_t data[4] = {};
    uint32_t length = 4, value = 0;
    int user = 0;
    const char* file = "camera.xml";
    struct Row {
        const char* name;
        std::function<RESULT_CODE()> call;
        int32_t slot;
        std::vector<uint64_t> args;
    };
    const std::vector<Row> rows = {
        {"KX_CaptureStart", [&] { return KX_CaptureStart(h); }, 1, {}},
        {"KX_CaptureStop", [&] { return KX_CaptureStop(h); }, 2, {}},
        {"KX_SingleFrameCapture", [&] { return KX_SingleFrameCapture(h, &frame, 0, 1234, 1); }, 12, {P(&frame), 0, 1234, 1}},
        {"KX_SingleFrameWaitCompleteEvent", [&] { return KX_SingleFrameWaitCompleteEvent(h, 777); }, 13, {777}},
        {"KX_SetFrameCallback", [&] { return KX_SetFrameCallback(h, OnFrame, &user, 2); }, 20,
         {P(h), P(reinterpret_cast<const void*>(&OnFrame)), P(&user), 2}},
        {"KX_SetInfoCallback", [&] { return KX_SetInfoCallback(h, OnInfo, &user); }, 21,
         {P(h), P(reinterpret_cast<const void*>(&OnInfo)), P(&user)}},
        {"KX_RegValueSet", [&] { return KX_RegValueSet(h, 0xAB, 0x12345678, 0xCAFEBABE); }, 16, {0xAB, 0x12345678, 0xCAFEBABE}},
        {"KX_RegValueGet", [&] { return KX_RegValueGet(h, 7, 0xFFFFFFFF, &value); }, 17, {7, 0xFFFFFFFF, P(&value)}},
        {"KX_DataBufSend", [&] { return KX_DataBufSend(h, 0x80000001, data, 3); }, 14, {0x80000001, P(data), 3}},
        {"KX_DataBufRecv", [&] { return KX_DataBufRecv(h, 5, data, &length); }, 15, {5, P(data), P(&length)}},
        {"KX_SaveConfigFile", [&] { return KX_SaveConfigFile(h, file); }, 18, {P(file)}},
        {"KX_LoadConfigFile", [&] { return KX_LoadConfigFile(h, file); }, 19, {P(file)}},
    };
    for (const Row& row : rows) {
        fake::Get().calls.clear();
        fake::Get().results[row.slot] = 0x7000 + RESULT_CODE(row.slot);
        EXPECT_EQ(row.call(), 0x7000 + RESULT_CODE(row.slot)) << row.name;
        const fake::Call c = OnlyCall();
        EXPECT_EQ(c.slot, row.slot) << row.name;
        for (size_t i = 0; i < row.args.size(); ++i)
            EXPECT_EQ(c.args[i], row.args[i]) << row.name << " argument " << i;
        fake::Get().results[row.slot] = RESULT_OK;
    }
}

TEST_F(ExportTest, SingleFrameCaptureChecksItsArgumentsBeforeTheDevice)
{
    FrameInfo frame{};
    EXPECT_EQ(KX_SingleFrameCapture(nullptr, nullptr, 0, 10, 1), RESULT_INVALID_HANDLE);
    EXPECT_EQ(KX_SingleFrameCapture(h, nullptr, 0, 10, 1), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(KX_SingleFrameCapture(h, &frame, 2, 10, 1), RESULT_FAILED);
    EXPECT_TRUE(fake::Get().CallsOf(12).empty());
}

// A 4x2 BayerRG8 frame that the fake delivers into the caller's buffer.
struct RawFrame {
    std::vector<uint8_t> caller = std::vector<uint8_t>(4 * 2 * 3, 0);
    FrameInfo frame{};
    RawFrame(uint32_t pixType, uint32_t rawBytes)
    {
        fake::Control& c = fake::Get();
        c.frame.Width = 4;
        c.frame.Height = 2;
        c.frame.PixType = pixType;
        c.frame.Bits = 8;
        c.frame.FrameNumber = 9;
        c.pixels.assign(rawBytes, 0);
        for (uint32_t i = 0; i < rawBytes; ++i)
            c.pixels[i] = uint8_t(10 * i);
        caller.resize(rawBytes * 3);
        frame.Buffer = caller.data();
        frame.Size = uint32_t(caller.size());
        frame.Status = 0xABCD;
    }
};

TEST_F(ExportTest, ModeOneConvertsOnlyAfterAWaitedFrame)
{
    RawFrame raw(PIX_BAYRG8, 8);
    EXPECT_EQ(KX_SingleFrameCapture(h, &raw.frame, 1, 100, 0), RESULT_OK);
    EXPECT_EQ(raw.frame.PixType, uint32_t(PIX_BAYRG8)); // wait 0: nothing converted
    EXPECT_EQ(raw.frame.Status, 0xABCDu);

    // Wait 1: the frame says BGR8 and Status holds what the conversion answered for the raw copy.
    RawFrame waited(PIX_BAYRG8, 8);
    ASSERT_EQ(KX_SingleFrameCapture(h, &waited.frame, 1, 100, 1), RESULT_OK);
    EXPECT_EQ(waited.frame.PixType, uint32_t(PIX_BGR8));
    EXPECT_EQ(waited.frame.Bits, 24);
    EXPECT_EQ(waited.frame.Width, 4u);
    EXPECT_EQ(waited.frame.FrameNumber, 9u);
    FrameInfo source = fake::Get().frame;
    std::vector<uint8_t> pixels = fake::Get().pixels, out(24);
    source.Buffer = pixels.data();
    source.Size = 8;
    FrameInfo dst = waited.frame;
    dst.Buffer = out.data();
    EXPECT_EQ(waited.frame.Status, KX_SingleFrameConvert(h, &source, &dst, 0));

    // The capture's failure comes back unchanged and nothing is converted.
    fake::Get().results[12] = RESULT_CAPTURE_FAILED;
    RawFrame failed(PIX_BAYRG8, 8);
    EXPECT_EQ(KX_SingleFrameCapture(h, &failed.frame, 1, 100, 1), RESULT_CAPTURE_FAILED);
    EXPECT_EQ(failed.frame.PixType, uint32_t(PIX_BAYRG8));
}

TEST_F(ExportTest, ModeOneNeverReadsPastTheRawFrame)
{
    // A 12-bit frame needs two bytes per pixel; the device claims only one byte's worth.
    RawFrame shortFrame(PIX_BAYRG12, 8);
    ASSERT_EQ(KX_SingleFrameCapture(h, &shortFrame.frame, 1, 100, 1), RESULT_OK);
    EXPECT_EQ(shortFrame.frame.Status, RESULT_LENGTH_ERROR);
    EXPECT_EQ(shortFrame.frame.PixType, uint32_t(PIX_BAYRG12)); // left as delivered

    RawFrame deep(PIX_BAYRG12, 16);
    ASSERT_EQ(KX_SingleFrameCapture(h, &deep.frame, 1, 100, 1), RESULT_OK);
    EXPECT_NE(deep.frame.Status, RESULT_LENGTH_ERROR);
    EXPECT_EQ(deep.frame.PixType, uint32_t(PIX_BGR8));
}

// Each buffer below holds exactly the bytes its record claims, so a write past them is caught.
std::unique_ptr<uint8_t[]> Exactly(size_t bytes, uint8_t fill)
{
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[bytes]);
    std::memset(buffer.get(), fill, bytes);
    return buffer;
}

// A conversion into a caller's record writes only when the record's Size holds the whole image.
TEST_F(ExportTest, ConversionWritesOnlyIntoTheRoomTheDestinationClaims)
{
    const struct {
        const char* what;
        uint32_t srcType, dstType;
        uint8_t bits;
        uint32_t srcBytesPerPixel, claimed;
        RESULT_CODE expected;
    } cases[] = {
        {"Bayer8 into 100 bytes", PIX_BAYRG8, PIX_BGR8, 8, 1, 100, RESULT_INVALID_PARAMETER},
        {"Bayer8 into 0 bytes", PIX_BAYRG8, PIX_BGR8, 8, 1, 0, RESULT_INVALID_PARAMETER},
        {"Bayer8 into one byte less than BGR8", PIX_BAYRG8, PIX_BGR8, 8, 1, 64 * 64 * 3 - 1, RESULT_INVALID_PARAMETER},
        {"Bayer8 into exactly BGR8", PIX_BAYRG8, PIX_BGR8, 8, 1, 64 * 64 * 3, RESULT_OK},
        {"Bayer12 into one byte less than RGB16", PIX_BAYGB12, PIX_RGB16, 12, 2, 64 * 64 * 6 - 1,
         RESULT_INVALID_PARAMETER},
        {"Bayer12 into exactly RGB16", PIX_BAYGB12, PIX_RGB16, 12, 2, 64 * 64 * 6, RESULT_OK},
        {"Mono12 into the size of BGR8 less one", PIX_MONO12, PIX_BGR8, 12, 2, 64 * 64 * 3 - 1,
         RESULT_INVALID_PARAMETER},
        {"Mono12 into exactly BGR8", PIX_MONO12, PIX_BGR8, 12, 2, 64 * 64 * 3, RESULT_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t srcBytes = size_t(64) * 64 * c.srcBytesPerPixel;
        const auto pixels = Exactly(srcBytes, 0x21);
        FrameInfo src{};
        src.Width = src.Height = 64;
        src.Bits = c.bits;
        src.PixType = c.srcType;
        src.Buffer = pixels.get();
        src.Size = uint32_t(srcBytes);
        const auto out = Exactly(c.claimed, 0xEE);
        FrameInfo dst = src;
        dst.PixType = c.dstType;
        dst.Buffer = out.get();
        dst.Size = c.claimed;
        EXPECT_EQ(KX_SingleFrameConvert(h, &src, &dst, 0), c.expected);
        if (c.expected != RESULT_OK) {
            EXPECT_EQ(std::count(out.get(), out.get() + c.claimed, 0xEE), ptrdiff_t(c.claimed));
        }
    }
}

// Mode 1 converts into the caller's buffer only when the record the device answered gives room
// for the BGR8 image; otherwise Status says so and the raw frame stays as delivered.
TEST_F(ExportTest, ModeOneConvertsOnlyIntoTheRoomTheRecordGives)
{
    fake::Control& c = fake::Get();
    c.frame.Width = 4;
    c.frame.Height = 4;
    c.frame.PixType = PIX_BAYRG8;
    c.frame.Bits = 8;
    c.pixels.assign(16, 0x30);
    for (const uint32_t room : {16u, 47u, 48u}) {
        SCOPED_TRACE(room);
        c.frame.Size = room;
        const auto caller = Exactly(room, 0);
        FrameInfo frame{};
        frame.Buffer = caller.get();
        frame.Size = room;
        ASSERT_EQ(KX_SingleFrameCapture(h, &frame, 1, 100, 1), RESULT_OK);
        if (room < 48) {
            EXPECT_EQ(frame.Status, RESULT_INVALID_PARAMETER);
            EXPECT_EQ(std::count(caller.get(), caller.get() + 16, 0x30), 16);
        } else {
            EXPECT_EQ(frame.Status, RESULT_OK);
            EXPECT_EQ(std::count(caller.get(), caller.get() + 48, 0x30), 48); // uniform grey stays grey
        }
    }
}

} // namespace
