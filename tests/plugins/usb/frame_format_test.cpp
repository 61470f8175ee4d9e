// The frame checks and the bulk time-out rule as pure tables: what a received frame must be, and
// how long a read may wait for an exposure.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "BulkTimeout.h"
#include "FrameFormat.h"

namespace {

using namespace zkr::usbcam;

std::vector<uint8_t> GoodFrame(uint64_t imageBytes)
{
    std::vector<uint8_t> frame(FrameReadLength(imageBytes), 0x11);
    std::memcpy(frame.data(), kLeaderMagic, 4);
    std::memcpy(frame.data() + kLeaderBytes + imageBytes, kTrailerMagic, 4);
    return frame;
}

TEST(FrameFormat, ReadLengthCoversTheFrameRoundedTo1024)
{
    const uint64_t mono8 = StreamImageBytes(8, 1600, 1088);
    EXPECT_EQ(mono8, 1740800u);
    EXPECT_EQ(mono8 + kFrameOverheadBytes, 1740884u);
    EXPECT_EQ(FrameReadLength(mono8), 1741824u);
    EXPECT_EQ(StreamImageBytes(16, 5472, 3648), 39923712u);
    // The largest geometry a leader can carry does not wrap.
    EXPECT_EQ(StreamImageBytes(16, 0xFFFF, 0xFFFF), uint64_t(2) * 0xFFFF * 0xFFFF);
    EXPECT_TRUE(StreamGeometryValid(0xFFFF, 1));
    EXPECT_FALSE(StreamGeometryValid(0x10000, 8));
    EXPECT_FALSE(StreamGeometryValid(0xFFFFFFF8, 8));
    EXPECT_FALSE(StreamGeometryValid(640, 0));
}

TEST(FrameFormat, ChecksRunInOrderAndTheFirstFailureDecides)
{
    constexpr uint64_t image = 64 * 32 * 2;
    const uint64_t complete = image + kFrameOverheadBytes;
    struct Case {
        const char* name;
        bool readOk;
        uint64_t received;
        int corruptAt; // byte offset damaged, -1 none
        FrameFault fault;
        RESULT_CODE result;
    } cases[] = {
        {"good", true, complete, -1, FrameFault::None, RESULT_OK},
        {"read failed", false, complete, 0, FrameFault::ReadFailed, RESULT_FAILED},
        {"one byte short", true, complete - 1, -1, FrameFault::Length, RESULT_LENGTH_ERROR},
        {"one byte long", true, complete + 1, -1, FrameFault::Length, RESULT_LENGTH_ERROR},
        {"nothing", true, 0, -1, FrameFault::Length, RESULT_LENGTH_ERROR},
        {"count before leader", true, complete + 1, 0, FrameFault::Length, RESULT_LENGTH_ERROR},
        {"leader", true, complete, 3, FrameFault::Leader, RESULT_DEVICE_ERROR},
        {"trailer", true, complete, int(kLeaderBytes + image + 2), FrameFault::Trailer, RESULT_DEVICE_ERROR},
        {"leader before trailer", true, complete, 1, FrameFault::Leader, RESULT_DEVICE_ERROR},
        {"image bytes are not judged", true, complete, int(kLeaderBytes + 5), FrameFault::None, RESULT_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> frame = GoodFrame(image);
        if (c.corruptAt >= 0)
            frame[size_t(c.corruptAt)] ^= 0xFF;
        if (std::string(c.name) == "leader before trailer")
            frame[kLeaderBytes + image] ^= 0xFF;
        const FrameFault fault = CheckFrame(c.readOk, frame.data(), image, c.received);
        EXPECT_EQ(fault, c.fault);
        EXPECT_EQ(FrameFaultResult(fault), c.result);
    }
}

TEST(FrameFormat, LeaderFieldsAreLittleEndianAndSizesUseTheLow16Bits)
{
    std::vector<uint8_t> frame = GoodFrame(16);
    const uint8_t stamp[4] = {0x78, 0x56, 0x34, 0x12};
    const uint8_t width[4] = {0x40, 0x06, 0x01, 0x00};  // 0x10640: low 16 bits 1600
    const uint8_t height[4] = {0x40, 0x04, 0x00, 0x00}; // 1088
    std::memcpy(frame.data() + 20, stamp, 4);
    std::memcpy(frame.data() + 32, width, 4);
    std::memcpy(frame.data() + 36, height, 4);
    const LeaderFields leader = ReadLeader(frame.data());
    EXPECT_EQ(leader.timeStamp, 0x12345678u);
    EXPECT_EQ(leader.width, 1600u);
    EXPECT_EQ(leader.height, 1088u);
}

TEST(BulkTimeout, FollowsTheCameraRuleButNeverUndercutsTheExposureOrReachesZero)
{
    struct Case {
        uint32_t requestMs, exposureUs, expectMs;
    } cases[] = {
        {5000, 1000000, 5000},   // the exposure fits the request time-out with a second to spare
        {5000, 10000000, 13000}, // 130 ms per tenth of a second
        {500, 155, 500},         // a request below 1000 ms stays as it is for a short exposure
        {500, 10000000, 13000},  // ... but not below the exposure
        {1100, 199999, 1100},    // the rule would give 130 ms: below the request time-out
        {1020, 50000, 1020},     // the rule would give 0 ms
        {0, 0, kFallbackBulkTimeoutMs},
        {5000, 0xFFFFFFFF, 5583458}, // 1.3 x 4294967.295 ms, rounded up
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.requestMs << " ms, " << c.exposureUs << " us");
        EXPECT_EQ(BulkTimeoutMs(c.requestMs, c.exposureUs), c.expectMs);
    }
}

} // namespace
