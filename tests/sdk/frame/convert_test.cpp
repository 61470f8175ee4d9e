// Frame conversion and save preparation: the pairs converted and refused, frames checked against
// their format and Size, the pixels and bits handed to the image-file writer per file type, and
// real files read back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ZKR_Imscribe.h"
#include "ZKR_SDKDef.h"
#include "frame/FrameConvert.h"
#include "frame/FrameConvertDemosaic.h"
#include "image_readers.h"
#include "reference_demosaic.h"
#include "zkr/imagefile/pixel_layout.h"

namespace {

// Maps each byte to itself, so a frame converted through it shows the bare demosaiced values: an
// average of 61 is stored as 61.
struct Identity {
    uint8_t lut[256];
    Identity()
    {
        for (int i = 0; i < 256; ++i)
            lut[i] = uint8_t(i);
    }
};

const Identity g_identity;
// Red, green and blue all refer to the one table, so a test that must notice swapped colours needs
// three different tables instead.
const ColourTables kIdentity{g_identity.lut, g_identity.lut, g_identity.lut};

// A frame over `bytes` of its own.
struct TestFrame {
    // info.Buffer points into this vector. Resizing it, or using a copied record after the frame
    // has gone, would leave that pointer dangling.
    std::vector<uint8_t> bytes;
    FrameInfo info{};
    // Bits and the bytes per pixel are taken as given and not derived from pixType, which lets a
    // test build a record that contradicts its own format.
    TestFrame(uint32_t pixType, uint32_t w, uint32_t h, uint8_t bits, size_t bytesPerPixel)
        : bytes(size_t(w) * h * bytesPerPixel)
    {
        // 37 is odd, so the pattern runs through all 256 byte values before repeating: 11, 48, 85
        // and so on. Neighbouring bytes differ, and each run sees the same data.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 37 + 11);
        info.Width = w;
        info.Height = h;
        info.Bits = bits;
        info.PixType = pixType;
        info.Buffer = bytes.data();
        info.Size = uint32_t(bytes.size());
    }
    // Views the same bytes as 16-bit samples in host order, so it suits the formats built with two
    // bytes per pixel.
    uint16_t* Samples() { return reinterpret_cast<uint16_t*>(bytes.data()); }
    // Fills 16-bit samples with values below 2^bits.
    void Deep(int bits)
    {
        // The multiplier is odd, so any 2^bits consecutive indices give each value below 2^bits
        // once. Sample 0 is 0, and with 12 bits sample 1 is 0x9B1 = 2481. The mask keeps samples
        // within the stated depth, as the expected shifts rely on.
        for (size_t i = 0; i < bytes.size() / 2; ++i)
            Samples()[i] = uint16_t((i * 2654435761u) & ((1u << bits) - 1));
    }
};

// A destination whose bytes start as 0xEE, so a refused conversion can be shown to have written
// nothing. Width, Height and Bits stay zero: the dimensions have to come from the source.
struct Target {
    std::vector<uint8_t> bytes;
    FrameInfo info{};
    Target(uint32_t pixType, size_t size) : bytes(size, 0xEE)
    {
        info.PixType = pixType;
        info.Buffer = bytes.data();
        info.Size = uint32_t(size);
    }
};

TEST(ConvertFrame, PairsOutsideTheTableAreNotSupportedAndLeaveTheDestination)
{
    // Each pair is destination first, then source. BGR8 to BGR8 is among them: a plain copy does
    // not count as a conversion and is refused like the rest.
    const std::pair<uint32_t, uint32_t> pairs[] = {
        {PIX_BGR8, PIX_MONO8},     {PIX_BGR8, PIX_BGR8},    {PIX_BGR8, PIX_RGB8},  {PIX_RGB16, PIX_BAYRG8},
        {PIX_RGB16, PIX_MONO14},   {PIX_MONO8, PIX_BAYRG8}, {PIX_RGB8, PIX_BAYGB12}, {PIX_BGRA8, PIX_MONO12},
    };
    for (const auto& [dstType, srcType] : pairs) {
        // Four bytes per pixel is more than any source format listed here needs, so a short source
        // cannot be the cause of the refusal.
        TestFrame src(srcType, 8, 6, 8, 4);
        // 8 x 6 pixels at 6 bytes, the size of an RGB16 image, leaves room for every destination
        // format in the list.
        Target dst(dstType, 8 * 6 * 6);
        EXPECT_EQ(RESULT_NOT_SUPPORTED, ConvertFrame(src.info, dst.info, kIdentity)) << std::hex << dstType << " " << srcType;
        EXPECT_EQ(std::vector<uint8_t>(8 * 6 * 6, 0xEE), dst.bytes);
    }
}

TEST(ConvertFrame, RefusesBadFramesBeforeReadingThem)
{
    // sizeDelta changes only the Size the record claims. For the 8-bit Bayer case, 8 x 6 needs 48
    // bytes and the record says 47. The cases with delta 0 fail on their dimensions or Bits
    // instead. Sizes of 2 fail because a bilinear pixel draws on its 3 x 3 neighbourhood, and a
    // side of 2 has no inner pixel for the border to repeat.
    struct Case {
        const char* what;
        uint32_t srcType, dstType, w, h;
        uint8_t bits;
        int64_t sizeDelta;
    } cases[] = {
        {"short 8-bit Bayer", PIX_BAYRG8, PIX_BGR8, 8, 6, 8, -1},
        {"short 12-bit Bayer", PIX_BAYGR12, PIX_RGB16, 8, 6, 12, -2},
        {"short Mono10", PIX_MONO10, PIX_BGR8, 8, 6, 10, -1},
        {"Bayer of width 2", PIX_BAYRG8, PIX_BGR8, 2, 6, 8, 0},
        {"Bayer of height 2", PIX_BAYBG16, PIX_RGB16, 6, 2, 16, 0},
        {"Mono12 with Bits 7", PIX_MONO12, PIX_BGR8, 8, 6, 7, 0},
        {"Mono16 with Bits 17", PIX_MONO16, PIX_BGR8, 8, 6, 17, 0},
        {"empty frame", PIX_BAYRG8, PIX_BGR8, 0, 6, 8, 0},
    };
    for (const Case& c : cases) {
        // With a width of 0 the vector is empty and its data pointer may be null, so that case can
        // be refused on either ground. Both give the same result code.
        TestFrame src(c.srcType, c.w, c.h, c.bits, PixelFormatBits(c.srcType) / 8);
        src.info.Size = uint32_t(int64_t(src.info.Size) + c.sizeDelta);
        // 288 bytes cover the largest case at 6 bytes per pixel, so the refusals come from the
        // source record and not from lack of room.
        Target dst(c.dstType, 8 * 6 * 6);
        EXPECT_EQ(RESULT_INVALID_PARAMETER, ConvertFrame(src.info, dst.info, kIdentity)) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(8 * 6 * 6, 0xEE), dst.bytes) << c.what;
    }
    // A null buffer on either side.
    TestFrame src(PIX_BAYRG8, 8, 6, 8, 1);
    Target dst(PIX_BGR8, 8 * 6 * 3);
    // A copy of the record still refers to the same pixels, so nulling its Buffer leaves src
    // usable for the second check.
    FrameInfo noBuffer = src.info;
    noBuffer.Buffer = nullptr;
    EXPECT_EQ(RESULT_INVALID_PARAMETER, ConvertFrame(noBuffer, dst.info, kIdentity));
    FrameInfo noTarget = dst.info;
    noTarget.Buffer = nullptr;
    EXPECT_EQ(RESULT_INVALID_PARAMETER, ConvertFrame(src.info, noTarget, kIdentity));
}

TEST(ConvertFrame, DeepBayerGoesThroughItsEightBitMosaic)
{
    // Samples of `bits` bits in a record whose Bits field says `recordBits`: Bits from 9 up to the
    // format's depth say how deep the samples are (a 9-bit camera's frame in a 10-bit format);
    // other values say no more than the format.
    const struct {
        uint32_t pixType;
        int bits;
        uint8_t recordBits;
        // The expected shift is the effective depth less 8. BAYRG10 with Bits 9 is within 9 to 10,
        // so the depth is 9 and the shift 1. BAYBG12 with Bits 0 or 8 is outside 9 to 12, so the
        // format's 12 applies and the shift is 4. BAYRG10 with Bits 16 falls back to 10 and a
        // shift of 2.
        uint32_t shift;
    } cases[] = {{PIX_BAYRG10, 10, 10, 2}, {PIX_BAYGB12, 12, 12, 4}, {PIX_BAYGR16, 16, 16, 8},
                 {PIX_BAYBG12, 12, 12, 4}, {PIX_BAYRG10, 9, 9, 1},    {PIX_BAYGB12, 11, 11, 3},
                 {PIX_BAYGR16, 13, 13, 5}, {PIX_BAYBG12, 12, 0, 4},   {PIX_BAYBG12, 12, 8, 4},
                 {PIX_BAYRG10, 10, 16, 2}};
    // Three unlike tables, so a channel sent through the wrong one changes the result.
    uint8_t lutR[256], lutG[256], lutB[256];
    for (int i = 0; i < 256; ++i) {
        lutR[i] = uint8_t(255 - i);
        lutG[i] = uint8_t(i / 2);
        lutB[i] = uint8_t(i ^ 0x55);
    }
    for (const auto& c : cases) {
        const uint32_t w = 11, h = 7;
        TestFrame src(c.pixType, w, h, c.recordBits, 2);
        src.Deep(c.bits);
        std::vector<uint8_t> mosaic(size_t(w) * h);
        // Samples are cut to 8 bits before any averaging, and the order matters. Two 12-bit
        // neighbours 0 and 16 become 0 and 1, which average to (0 + 1 + 1) >> 1 = 1. Averaging
        // first gives (0 + 16 + 1) >> 1 = 8, and 8 >> 4 is 0.
        for (size_t i = 0; i < mosaic.size(); ++i)
            mosaic[i] = uint8_t(src.Samples()[i] >> c.shift);
        Target dst(PIX_BGR8, size_t(w) * h * 3);
        ASSERT_EQ(RESULT_OK, ConvertFrame(src.info, dst.info, {lutR, lutG, lutB})) << c.bits << " " << int(c.recordBits);
        EXPECT_EQ(reference::Bgr8(mosaic, w, h, BayerFilterOfPixType(c.pixType), lutR, lutG, lutB), dst.bytes)
            << c.bits << " bits, Bits " << int(c.recordBits);
    }
}

TEST(ConvertFrame, DeepBayerToRgb16KeepsTheSampleScaleInBlueGreenRedOrder)
{
    const uint32_t w = 9, h = 6;
    TestFrame src(PIX_BAYRG12, w, h, 12, 2);
    src.Deep(12);
    // Three 16-bit channels make 6 bytes per pixel.
    Target dst(PIX_RGB16, size_t(w) * h * 6);
    ASSERT_EQ(RESULT_OK, ConvertFrame(src.info, dst.info, kIdentity));
    // The samples go to the reference unshifted, so a full-scale 12-bit 4095 is expected to stay
    // 4095 and not be stretched to 16 bits.
    const std::vector<uint16_t> mosaic(src.Samples(), src.Samples() + w * h);
    const std::vector<uint16_t> expected = reference::Bgr16(mosaic, w, h, BAYER_RG);
    EXPECT_EQ(0, memcmp(expected.data(), dst.bytes.data(), dst.bytes.size()));
}

TEST(ConvertFrame, DeepMonoBecomesGreyWithoutTables)
{
    TestFrame src(PIX_MONO10, 4, 2, 10, 2);
    // Values on both sides of a step in the shift by 2: 3 gives 0 and 4 gives 1, while 1020 and
    // 1023 both give 255. In the middle, 512 gives 128.
    const uint16_t samples[8] = {1023, 0, 512, 4, 3, 1020, 100, 256};
    memcpy(src.bytes.data(), samples, sizeof samples);
    uint8_t red[256] = {}; // tables that would blacken everything: they must not apply
    Target dst(PIX_BGR8, 4 * 2 * 3);
    ASSERT_EQ(RESULT_OK, ConvertFrame(src.info, dst.info, {red, red, red}));
    for (int i = 0; i < 8; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(uint8_t(samples[i] >> 2), dst.bytes[3 * i + c]) << i;
}

// Frames large enough to be shared out in bands come out as the rules say, with and without
// gains in the tables: every 8-bit phase, deep Bayer through its 8-bit mosaic, deep mono, and
// deep Bayer to RGB16.
TEST(ConvertFrame, LargeFramesMatchTheRulesWhicheverThreadsWorkedThem)
{
    // The red gain reaches 255 at 204 (204 * 5 / 4) and the green one at 227 (227 * 9 / 8 = 255),
    // so clamped values occur too. Blue is reduced and ends at 223.
    uint8_t gainR[256], gainG[256], gainB[256];
    for (int i = 0; i < 256; ++i) {
        gainR[i] = uint8_t(std::min(255, i * 5 / 4));
        gainG[i] = uint8_t(std::min(255, i * 9 / 8));
        gainB[i] = uint8_t(i * 7 / 8);
    }
    const ColourTables gains{gainR, gainG, gainB};
    const struct {
        uint32_t srcType, dstType;
        int bits;
    } cases[] = {{PIX_BAYRG8, PIX_BGR8, 8},    {PIX_BAYGB8, PIX_BGR8, 8},    {PIX_BAYGR8, PIX_BGR8, 8},
                 {PIX_BAYBG8, PIX_BGR8, 8},    {PIX_BAYGR10, PIX_BGR8, 10},  {PIX_BAYBG12, PIX_BGR8, 12},
                 {PIX_BAYRG16, PIX_BGR8, 16},  {PIX_MONO12, PIX_BGR8, 12},   {PIX_BAYGB12, PIX_RGB16, 12}};
    // 1283 is 20 * 64 + 3, so a mosaic row leaves three bytes over after steps of 16, 32 or 64.
    const uint32_t w = 1283, h = 1031; // about ten bands, an odd width for the vector tails
    for (const auto& c : cases)
        for (const ColourTables* tables : {&kIdentity, &gains}) {
            SCOPED_TRACE(testing::Message() << std::hex << c.srcType << " to " << c.dstType
                                            << (tables == &gains ? " with gains" : " identity"));
            const bool deep = c.bits > 8;
            TestFrame src(c.srcType, w, h, uint8_t(c.bits), deep ? 2 : 1);
            if (deep)
                src.Deep(c.bits);
            const size_t pixels = size_t(w) * h;
            Target dst(c.dstType, pixels * (c.dstType == PIX_RGB16 ? 6 : 3));
            ASSERT_EQ(RESULT_OK, ConvertFrame(src.info, dst.info, *tables));
            // Negative for a format that is not Bayer, which is how the mono case finds its branch
            // below. RGB16 is tested first because its source is Bayer as well and would otherwise
            // be checked as an 8-bit result.
            const int filter = BayerFilterOfPixType(c.srcType);
            if (c.dstType == PIX_RGB16) {
                const std::vector<uint16_t> mosaic(src.Samples(), src.Samples() + pixels);
                const std::vector<uint16_t> expected = reference::Bgr16(mosaic, w, h, filter);
                EXPECT_EQ(0, memcmp(expected.data(), dst.bytes.data(), dst.bytes.size()));
            } else if (filter < 0) {
                std::vector<uint8_t> expected(pixels * 3);
                // The expected grey ignores the tables, so the run with gains has to give the same
                // bytes as the identity run.
                for (size_t i = 0; i < pixels; ++i)
                    memset(&expected[3 * i], uint8_t(src.Samples()[i] >> (c.bits - 8)), 3);
                EXPECT_TRUE(expected == dst.bytes);
            } else {
                // For an 8-bit source these bytes are the mosaic itself. For a deep one they only
                // set the vector's length, and the loop below replaces every element with its
                // shifted sample.
                std::vector<uint8_t> mosaic(src.bytes.begin(), src.bytes.begin() + pixels);
                if (deep)
                    for (size_t i = 0; i < pixels; ++i)
                        mosaic[i] = uint8_t(src.Samples()[i] >> (c.bits == 16 ? 8 : c.bits - 8));
                EXPECT_TRUE(reference::Bgr8(mosaic, w, h, filter, tables->lutR, tables->lutG, tables->lutB) ==
                            dst.bytes);
            }
        }
}

TEST(ConvertFrame, DestinationRecordIsNotChanged)
{
    TestFrame src(PIX_BAYGB8, 6, 4, 8, 1);
    Target dst(PIX_BGR8, 6 * 4 * 3);
    // Width, Size and Bits are given values that do not fit the 6 x 4 image of 72 bytes. The
    // conversion must neither refuse the record for them nor correct them.
    dst.info.Width = 99;
    dst.info.Size = 6 * 4 * 3 + 5;
    dst.info.Bits = 3;
    const FrameInfo before = dst.info;
    ASSERT_EQ(RESULT_OK, ConvertFrame(src.info, dst.info, kIdentity));
    // Compares the whole record, so a changed Buffer pointer or PixType would show as well.
    EXPECT_EQ(0, memcmp(&before, &dst.info, sizeof before));
}

// What SaveFrame hands to the writer.
struct Handed {
    int calls = 0;
    // index and type start at -1 so that a real 0 handed over can be told from a value never set.
    int32_t index = -1, type = -1, width = 0, height = 0, bits = 0, quality = 0;
    // Kept for comparing addresses only. A prepared buffer may be freed once SaveFrame returns, so
    // pixel checks read the copy in bytes.
    const void* data = nullptr;
    std::vector<uint8_t> bytes;
    std::string name;
};
Handed g_handed;
// What FakeSave returns: 1 stands for a written file, 0 for a refusal that SaveFrame must report
// as RESULT_SAVE_FAILED.
int32_t g_saveResult = 1;

// Takes the place of ZKR_SaveFile and has the same parameters. It is a plain function with no
// state of its own, so it records the call in g_handed.
int32_t FakeSave(int32_t index, const void* data, const char* name, int32_t type, int32_t width, int32_t height,
                 int32_t bits, int32_t quality)
{
    Handed& h = g_handed;
    ++h.calls;
    h.index = index, h.type = type, h.width = width, h.height = height, h.bits = bits, h.quality = quality;
    h.data = data;
    h.name = name;
    // The length follows from the bits handed over and not from the source format, so wrong bits
    // show as a wrong byte count in the tests that check bytes.size().
    const size_t bytes = size_t(width) * height * zkr::imagefile::InputBytesPerPixel(bits);
    // The pixels must be copied during the call, while a prepared buffer is still alive.
    h.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
    return g_saveResult;
}

class SaveFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The recorder and result are globals, so each test starts from a clean state here. Tests
        // that save in a loop also reset g_handed per case, or a call from an earlier case would
        // still be counted.
        g_handed = Handed{};
        g_saveResult = 1;
    }
    RESULT_CODE Save(const FrameInfo& frame, uint32_t type, int32_t quality = 80)
    {
        // Passes the capacity on as a 64-bit number next to the record, since a converted image
        // can need more bytes than a 32-bit size can express.
        const ConvertFunction convert = [](const FrameInfo& src, FrameInfo& dst, uint64_t capacity) {
            return ConvertFrame(src, dst, kIdentity, capacity);
        };
        // Index 7 and the name are arbitrary but recognisable, and are expected unchanged at the
        // writer.
        return SaveFrame(7, frame, type, "name.img", quality, convert, FakeSave);
    }
};

TEST_F(SaveFrameTest, BitsAndPixelsHandedPerFileTypeAndFormat)
{
    struct Case {
        uint32_t type, pixType;
        uint8_t bits;
        size_t bytesPerPixel;
        int32_t handedBits;
        // True when the writer must receive the frame's own buffer without a copy, false when
        // SaveFrame has to prepare another image.
        bool ownBuffer;
    } cases[] = {
        {SAVE_FILE_RAW, PIX_BAYRG12, 12, 2, 12, true},   {SAVE_FILE_RAW, PIX_RGBA8, 32, 4, 32, true},
        {SAVE_FILE_RAW, PIX_RGB16, 48, 6, 48, true},     {SAVE_FILE_BMP, PIX_MONO8, 8, 1, 8, true},
        {SAVE_FILE_JPEG, PIX_BGR8, 24, 3, 24, true},     {SAVE_FILE_BMP, PIX_MONO12, 12, 2, 8, false},
        {SAVE_FILE_JPEG, PIX_RGB8, 24, 3, 24, false},    {SAVE_FILE_JPEG, PIX_BAYRG8, 8, 1, 24, false},
        {SAVE_FILE_BMP, PIX_BAYBG16, 16, 2, 24, false},  {SAVE_FILE_TIFF, PIX_MONO12, 12, 2, 12, true},
        {SAVE_FILE_TIFF, PIX_MONO8, 8, 1, 8, true},      {SAVE_FILE_TIFF, PIX_BGR8, 24, 3, 24, true},
        {SAVE_FILE_TIFF, PIX_RGB16, 48, 6, 48, true},    {SAVE_FILE_TIFF, PIX_BAYGR8, 8, 1, 24, false},
        {SAVE_FILE_TIFF, PIX_BAYRG12, 12, 2, 36, false}, {SAVE_FILE_TIFF, PIX_BAYGB16, 16, 2, 48, false},
        {SAVE_FILE_TIFF, PIX_BAYBG10, 10, 2, 30, false},
    };
    for (const Case& c : cases) {
        g_handed = Handed{};
        // Width and height differ so that an exchange of the two would be noticed.
        TestFrame frame(c.pixType, 6, 4, c.bits, c.bytesPerPixel);
        ASSERT_EQ(RESULT_OK, Save(frame.info, c.type, 33)) << c.type << " " << std::hex << c.pixType;
        EXPECT_EQ(1, g_handed.calls);
        EXPECT_EQ(7, g_handed.index);
        EXPECT_EQ(int32_t(c.type), g_handed.type);
        EXPECT_EQ(6, g_handed.width);
        EXPECT_EQ(4, g_handed.height);
        EXPECT_EQ(33, g_handed.quality);
        EXPECT_EQ("name.img", g_handed.name);
        EXPECT_EQ(c.handedBits, g_handed.bits) << c.type << " " << std::hex << c.pixType;
        EXPECT_EQ(c.ownBuffer, g_handed.data == frame.bytes.data()) << c.type << " " << std::hex << c.pixType;
    }
}

TEST_F(SaveFrameTest, PreparedPixels)
{
    // Mono12 for BMP: each sample >> 4.
    TestFrame mono(PIX_MONO12, 5, 3, 12, 2);
    mono.Deep(12);
    // The generated sample 0 is 0, so full scale is put there by hand: 4095 >> 4 = 255.
    mono.Samples()[0] = 4095;
    ASSERT_EQ(RESULT_OK, Save(mono.info, SAVE_FILE_BMP));
    // 5 x 3 pixels at one byte each, which also shows that 8 bits were handed over and not the
    // source's 12.
    ASSERT_EQ(15u, g_handed.bytes.size());
    EXPECT_EQ(255, g_handed.bytes[0]);
    for (size_t i = 0; i < 15; ++i)
        EXPECT_EQ(uint8_t(mono.Samples()[i] >> 4), g_handed.bytes[i]);
    // RGB8 for JPEG: first and third byte of each pixel exchanged.
    TestFrame rgb(PIX_RGB8, 5, 3, 24, 3);
    // The second pixel holds 122, 159, 196 in the source and must arrive as 196, 159, 122.
    ASSERT_EQ(RESULT_OK, Save(rgb.info, SAVE_FILE_JPEG));
    for (size_t p = 0; p < 15; ++p)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(rgb.bytes[3 * p + 2 - c], g_handed.bytes[3 * p + c]);
    // BayerRG12 for TIFF: the RGB16 conversion, blue first.
    TestFrame bayer(PIX_BAYRG12, 6, 5, 12, 2);
    bayer.Deep(12);
    ASSERT_EQ(RESULT_OK, Save(bayer.info, SAVE_FILE_TIFF));
    const std::vector<uint16_t> expected =
        reference::Bgr16(std::vector<uint16_t>(bayer.Samples(), bayer.Samples() + 30), 6, 5, BAYER_RG);
    // 30 pixels of three 16-bit channels are 180 bytes. The 12-bit values still take two bytes
    // each at this stage.
    ASSERT_EQ(expected.size() * 2, g_handed.bytes.size());
    EXPECT_EQ(0, memcmp(expected.data(), g_handed.bytes.data(), g_handed.bytes.size()));
}

TEST_F(SaveFrameTest, RefusedRequestsWriteNothing)
{
    // The result code depends on the file type: a pixel format TIFF cannot take is an invalid
    // parameter, while for BMP and JPEG it is not supported. Bits that contradict the format are
    // always an invalid parameter here. Mono8 with Bits 24 would have the writer read 72 bytes
    // from a 24-byte buffer.
    struct Case {
        const char* what;
        uint32_t type, pixType;
        uint8_t bits;
        size_t bytesPerPixel;
        RESULT_CODE expected;
    } cases[] = {
        {"TIFF of RGB8", SAVE_FILE_TIFF, PIX_RGB8, 24, 3, RESULT_INVALID_PARAMETER},
        {"TIFF of RGBa8", SAVE_FILE_TIFF, PIX_RGBA8, 32, 4, RESULT_INVALID_PARAMETER},
        {"file type 4", 4, PIX_MONO8, 8, 1, RESULT_INVALID_PARAMETER},
        {"BMP of RGB16", SAVE_FILE_BMP, PIX_RGB16, 48, 6, RESULT_NOT_SUPPORTED},
        {"BMP of BGRa8", SAVE_FILE_BMP, PIX_BGRA8, 32, 4, RESULT_NOT_SUPPORTED},
        {"JPEG of RGBa8", SAVE_FILE_JPEG, PIX_RGBA8, 32, 4, RESULT_NOT_SUPPORTED},
        {"BMP of Mono8 with Bits 24", SAVE_FILE_BMP, PIX_MONO8, 24, 1, RESULT_INVALID_PARAMETER},
        {"RAW of Mono8 with Bits 48", SAVE_FILE_RAW, PIX_MONO8, 48, 1, RESULT_INVALID_PARAMETER},
        {"BMP of Mono14 with Bits 6", SAVE_FILE_BMP, PIX_MONO14, 6, 2, RESULT_INVALID_PARAMETER},
        {"TIFF of RGB16 with Bits 16", SAVE_FILE_TIFF, PIX_RGB16, 16, 6, RESULT_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        g_handed = Handed{};
        // The buffer has the full size for its format, so the refusal cannot come from the Size
        // check.
        TestFrame frame(c.pixType, 6, 4, c.bits, c.bytesPerPixel);
        EXPECT_EQ(c.expected, Save(frame.info, c.type)) << c.what;
        EXPECT_EQ(0, g_handed.calls) << c.what;
    }
}

// A record whose sizes claim terabytes over a small buffer is refused from its Size before any
// image is allocated or converted for it.
TEST_F(SaveFrameTest, FramesClaimingMoreThanTheyHoldAreRefusedBeforeAllocating)
{
    struct Case {
        const char* what;
        uint32_t type, pixType;
        uint8_t bits;
        RESULT_CODE expected;
    } cases[] = {
        {"BMP of BayerRG8", SAVE_FILE_BMP, PIX_BAYRG8, 8, RESULT_INVALID_PARAMETER},
        {"JPEG of BayerGB10", SAVE_FILE_JPEG, PIX_BAYGB10, 10, RESULT_INVALID_PARAMETER},
        {"TIFF of BayerGR8", SAVE_FILE_TIFF, PIX_BAYGR8, 8, RESULT_INVALID_PARAMETER},
        {"TIFF of BayerBG12", SAVE_FILE_TIFF, PIX_BAYBG12, 12, RESULT_INVALID_PARAMETER},
        {"BMP of Mono16", SAVE_FILE_BMP, PIX_MONO16, 16, RESULT_INVALID_PARAMETER},
        {"JPEG of RGB8", SAVE_FILE_JPEG, PIX_RGB8, 24, RESULT_INVALID_PARAMETER},
        {"BMP of BGRa8", SAVE_FILE_BMP, PIX_BGRA8, 32, RESULT_NOT_SUPPORTED},
    };
    // Counts calls to the converter. ConvertFrame itself refuses a short frame with
    // RESULT_INVALID_PARAMETER, so the result code alone could not tell whether SaveFrame had
    // already allocated the destination.
    int conversions = 0;
    const ConvertFunction convert = [&conversions](const FrameInfo& src, FrameInfo& dst, uint64_t capacity) {
        ++conversions;
        return ConvertFrame(src, dst, kIdentity, capacity);
    };
    for (const Case& c : cases) {
        g_handed = Handed{};
        conversions = 0;
        TestFrame frame(c.pixType, 8, 8, c.bits, 4);
        // The claim is 2^40 pixels over a 256-byte buffer. The low 32 bits of 2^40 are zero, so a
        // needed size worked out in 32 bits would come to 0 and pass the check: the product has to
        // be formed in 64 bits.
        frame.info.Width = frame.info.Height = 1u << 20; // 3 TB as BGR8, 6 TB as RGB16
        EXPECT_EQ(c.expected, SaveFrame(7, frame.info, c.type, "name.img", 80, convert, FakeSave)) << c.what;
        EXPECT_EQ(0, conversions) << c.what;
        EXPECT_EQ(0, g_handed.calls) << c.what;
    }
}

TEST_F(SaveFrameTest, ShortFramesAreRefusedForEveryFileType)
{
    const struct {
        uint32_t pixType;
        uint8_t bits;
        size_t bytesPerPixel;
    } formats[] = {{PIX_MONO8, 8, 1}, {PIX_MONO12, 12, 2}, {PIX_BGR8, 24, 3}, {PIX_RGB8, 24, 3},
                   {PIX_BAYRG8, 8, 1}, {PIX_BAYGB12, 12, 2}, {PIX_RGB16, 48, 6}};
    for (const auto& f : formats)
        for (const uint32_t type : {SAVE_FILE_BMP, SAVE_FILE_RAW, SAVE_FILE_JPEG, SAVE_FILE_TIFF}) {
            g_handed = Handed{};
            TestFrame frame(f.pixType, 6, 4, f.bits, f.bytesPerPixel);
            // Only the claimed Size shrinks and the buffer keeps its last byte, so a frame wrongly
            // accepted fails the expectation and does not read out of bounds.
            frame.info.Size -= 1;
            const RESULT_CODE result = Save(frame.info, type);
            // The exact code is left open because some combinations are refused for another reason
            // first, such as RGB16 as BMP.
            EXPECT_NE(RESULT_OK, result) << type << " " << std::hex << f.pixType;
            EXPECT_EQ(0, g_handed.calls) << type << " " << std::hex << f.pixType;
        }
    TestFrame frame(PIX_MONO8, 6, 4, 8, 1);
    // RAW hands the frame's buffer straight to the writer, with no conversion in between that
    // could catch the null.
    frame.info.Buffer = nullptr;
    EXPECT_EQ(RESULT_INVALID_PARAMETER, Save(frame.info, SAVE_FILE_RAW));
    FrameInfo named = TestFrame(PIX_MONO8, 6, 4, 8, 1).info;
    EXPECT_EQ(RESULT_INVALID_PARAMETER, SaveFrame(0, named, SAVE_FILE_RAW, nullptr, 1, nullptr, FakeSave));
}

TEST_F(SaveFrameTest, WriterRefusalIsSaveFailedAndFreesWhatWasPrepared)
{
    g_saveResult = 0;
    // The two frames take different ways to a prepared buffer: the Bayer one through the convert
    // function to 24 bits, the mono one through the reduction to 8 bits.
    TestFrame bayer(PIX_BAYRG8, 64, 48, 8, 1);
    TestFrame mono(PIX_MONO16, 64, 48, 16, 2);
    // Run under the leak checker: a prepared buffer that outlived a failed save would show.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(RESULT_SAVE_FAILED, Save(bayer.info, SAVE_FILE_JPEG));
        ASSERT_EQ(RESULT_SAVE_FAILED, Save(mono.info, SAVE_FILE_BMP));
    }
}

// Through the real writer: the files read back by independent readers.
TEST(SaveFrameFiles, RoundTripsThroughTheWriter)
{
    readers::TempFolder dir;
    const ConvertFunction convert = [](const FrameInfo& src, FrameInfo& dst, uint64_t capacity) {
        return ConvertFrame(src, dst, kIdentity, capacity);
    };
    // Mono12 as BMP: samples / 16.
    TestFrame mono(PIX_MONO12, 10, 3, 12, 2);
    mono.Deep(12);
    ASSERT_EQ(RESULT_OK, SaveFrame(0, mono.info, SAVE_FILE_BMP, dir.File("m.bmp").c_str(), 1, convert, ZKR_SaveFile));
    const readers::Bmp bmp = readers::ReadBmp(dir.File("m.bmp"));
    ASSERT_TRUE(bmp.ok);
    // BMP rows are padded to a multiple of four bytes, so a row of 10 takes 12 in the file. 30
    // pixels means the reader has dropped the padding.
    ASSERT_EQ(30u, bmp.pixels.size());
    for (size_t i = 0; i < 30; ++i)
        EXPECT_EQ(uint8_t(mono.Samples()[i] >> 4), bmp.pixels[i]);
    // BayerRG12 as TIFF: 16-bit red, green, blue, each the 12-bit demosaic shifted left by 4.
    TestFrame bayer(PIX_BAYRG12, 8, 6, 12, 2);
    bayer.Deep(12);
    ASSERT_EQ(RESULT_OK, SaveFrame(0, bayer.info, SAVE_FILE_TIFF, dir.File("b.tif").c_str(), 1, convert, ZKR_SaveFile));
    const readers::Tiff tif = readers::ReadTiff(dir.File("b.tif"));
    ASSERT_TRUE(tif.ok);
    EXPECT_EQ(3, tif.samples);
    EXPECT_EQ(16, tif.bitsPerSample);
    const std::vector<uint16_t> bgr =
        reference::Bgr16(std::vector<uint16_t>(bayer.Samples(), bayer.Samples() + 48), 8, 6, BAYER_RG);
    // 48 pixels of three 16-bit samples, 288 bytes.
    ASSERT_EQ(bgr.size() * 2, tif.pixels.size());
    const uint16_t* stored = reinterpret_cast<const uint16_t*>(tif.pixels.data());
    // Index 2 - c turns the blue-first reference into the red-first order of the file. The shift
    // by 4 brings 12-bit samples to 16-bit scale, so 4095 is stored as 65520.
    for (size_t p = 0; p < 48; ++p)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(uint16_t(bgr[3 * p + 2 - c] << 4), stored[3 * p + c]) << p;
    // RAW: the frame's bytes.
    TestFrame raw(PIX_BAYGB16, 7, 5, 16, 2);
    ASSERT_EQ(RESULT_OK, SaveFrame(0, raw.info, SAVE_FILE_RAW, dir.File("r.raw").c_str(), 1, convert, ZKR_SaveFile));
    // Equality over the whole file also proves that no header or padding was written around the 70
    // bytes.
    EXPECT_EQ(raw.bytes, readers::ReadAll(dir.File("r.raw")));
    // BayerGR8 as JPEG through the colour conversion.
    TestFrame jpeg(PIX_BAYGR8, 32, 24, 8, 1);
    // A uniform mosaic demosaics to uniform grey, border included, so JPEG compression has almost
    // nothing to lose and a strict limit can be set.
    std::fill(jpeg.bytes.begin(), jpeg.bytes.end(), 128);
    ASSERT_EQ(RESULT_OK, SaveFrame(0, jpeg.info, SAVE_FILE_JPEG, dir.File("j.jpg").c_str(), 90, convert, ZKR_SaveFile));
    const readers::Jpeg j = readers::ReadJpeg(dir.File("j.jpg"));
    ASSERT_TRUE(j.ok);
    EXPECT_EQ(3u, j.components);
    const std::vector<uint8_t> flat(j.pixels.size(), 128);
    // 40 dB corresponds to a mean squared error of about 6.5, or roughly 2.5 levels per sample.
    EXPECT_GT(readers::Psnr(flat.data(), j.pixels.data(), flat.size()), 40.0);
    // An unwritable path: RESULT_SAVE_FAILED.
    EXPECT_EQ(RESULT_SAVE_FAILED,
              SaveFrame(0, raw.info, SAVE_FILE_RAW, dir.File("no/such/r.raw").c_str(), 1, convert, ZKR_SaveFile));
}

} // namespace
