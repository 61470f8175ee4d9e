// ZKR_SaveFile: every file read back by an independent reader and compared with what was saved,
// and the requests it refuses or cannot complete leave nothing behind.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <sys/resource.h>
#include <thread>

#include "ZKR_Imscribe.h"
#include "image_readers.h"
#include "save_targets.h"

namespace {

using readers::TempFolder;

// i * 7 alone repeats every 256 bytes; the i >> 8 term moves each block on by one, so a block
// written in the wrong place is noticed. With seed 3, byte 0 is 39, byte 1 is 46 and byte 256 is
// 40.
std::vector<uint8_t> Pattern(size_t bytes, uint32_t seed)
{
    std::vector<uint8_t> v(bytes);
    for (size_t i = 0; i < bytes; ++i)
        v[i] = uint8_t((i * 7 + seed * 13 + (i >> 8)) & 0xFF);
    return v;
}

// 16-bit samples of `bits` significant bits.
std::vector<uint16_t> Samples(size_t count, int bits, uint32_t seed)
{
    std::vector<uint16_t> v(count);
    // The multiplier is odd, so 2^bits samples in a row are all different before the sequence
    // repeats. The mask keeps each one within its depth: at 12 bits no sample exceeds 4095.
    for (size_t i = 0; i < count; ++i)
        v[i] = uint16_t((i * 2654435761u + seed) & ((1u << bits) - 1));
    return v;
}

struct BmpCase {
    uint32_t width, height;
    int32_t bits;
    // Expected bytes per row in the file, rounded up to a multiple of four: 10 pixels of 8 bits
    // take 12, and 5 pixels of 24 bits take 15 and are stored as 16.
    uint32_t stride;
};

class BmpSave : public ::testing::TestWithParam<BmpCase> {};

TEST_P(BmpSave, ReadsBackWithHeadersPaletteAndPadding)
{
    const BmpCase c = GetParam();
    TempFolder dir;
    const std::string path = dir.File("a.bmp");
    // Source rows are packed without padding, so this differs from c.stride whenever the row
    // length is not a multiple of four.
    const uint32_t row = c.width * uint32_t(c.bits) / 8;
    const std::vector<uint8_t> pixels = Pattern(size_t(row) * c.height, c.width);
    ASSERT_EQ(1, ZKR_SaveFile(0, pixels.data(), path.c_str(), SAVE_FILE_BMP, int32_t(c.width), int32_t(c.height),
                              c.bits, 90));
    const readers::Bmp bmp = readers::ReadBmp(path);
    ASSERT_TRUE(bmp.ok);
    // The file header takes 14 bytes and the info header 40; an 8-bit file adds 256 palette
    // entries of 4 bytes, 54 + 1024 = 1078.
    const uint32_t offset = c.bits == 8 ? 1078 : 54;
    EXPECT_EQ(offset, bmp.offset);
    EXPECT_EQ(offset + c.stride * c.height, bmp.fileSize);
    EXPECT_EQ(c.stride * c.height, bmp.imageSize);
    EXPECT_EQ(c.width, bmp.width);
    EXPECT_EQ(c.height, bmp.height);
    EXPECT_EQ(uint32_t(c.bits), bmp.bits);
    EXPECT_EQ(0u, bmp.compression);
    if (c.bits == 8) {
        ASSERT_EQ(1024u, bmp.palette.size());
        // Grey pixels are stored as palette indices, so entry i must be the grey of level i, or
        // the picture would show other tones than the input.
        for (uint32_t i = 0; i < 256; ++i) {
            const uint8_t expected[4] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
            ASSERT_EQ(0, memcmp(expected, &bmp.palette[4 * i], 4)) << i;
        }
    }
    // The comparison is with the packed input, so the reader has to hand the rows back without
    // padding and in source order.
    EXPECT_EQ(pixels, bmp.pixels);
}

// Rows of 4 x 8, 4 x 24 and 3 x 32 bits fill their stride exactly, while 10 and 1001 bytes and 5 x
// 24 bits need padding, so both ways of writing rows are covered.
INSTANTIATE_TEST_SUITE_P(Layouts, BmpSave,
                         ::testing::Values(BmpCase{10, 2, 8, 12}, BmpCase{4, 2, 8, 4}, BmpCase{4, 3, 24, 12},
                                           BmpCase{5, 3, 24, 16}, BmpCase{3, 2, 32, 12},
                                           // more padded rows than one vectored write takes
                                           BmpCase{1001, 1500, 8, 1004}));

// This reads the raw bytes because a reader that undoes the row order would hide it. The plain
// TEST can share the suite's name since the parameterised one is registered as Layouts/BmpSave.
TEST(BmpSave, SecondSourceRowComesFirstInTheFile)
{
    TempFolder dir;
    const std::string path = dir.File("rows.bmp");
    std::vector<uint8_t> pixels(20);
    for (int i = 0; i < 20; ++i)
        pixels[i] = uint8_t(i < 10 ? 1 : 2);
    ASSERT_EQ(1, ZKR_SaveFile(0, pixels.data(), path.c_str(), SAVE_FILE_BMP, 10, 2, 8, 1));
    const std::vector<uint8_t> f = readers::ReadAll(path);
    // 1078 bytes of headers and palette plus two rows of 12 bytes.
    ASSERT_EQ(1102u, f.size());
    EXPECT_EQ(2, f[1078]);
    // The next row starts 12 bytes on, not 10, because of the two padding bytes.
    EXPECT_EQ(1, f[1078 + 12]);
}

TEST(RawSave, WritesTheInputBytesOfEachDepth)
{
    // bits -> bytes per pixel: 9 to 16 bits are one 16-bit sample (a 9-bit sample does not fit a
    // byte), 27 to 48 bits three.
    const std::pair<int32_t, uint32_t> cases[] = {{8, 1},  {9, 2},  {12, 2}, {16, 2}, {24, 3}, {32, 4},
                                                  {27, 6}, {30, 6}, {36, 6}, {42, 6}, {48, 6}};
    TempFolder dir;
    for (const auto& [bits, bytes] : cases) {
        const std::string path = dir.File("a" + std::to_string(bits) + ".raw");
        // Seven pixels make an odd row length at 8 bits, so any padding or header in the file
        // would break the exact comparison below. At 12 bits the input is 7 * 3 * 2 = 42 bytes.
        const std::vector<uint8_t> pixels = Pattern(size_t(7) * 3 * bytes, uint32_t(bits));
        ASSERT_EQ(1, ZKR_SaveFile(1, pixels.data(), path.c_str(), SAVE_FILE_RAW, 7, 3, bits, 1)) << bits;
        EXPECT_EQ(pixels, readers::ReadAll(path)) << bits;
    }
}

struct TiffCase {
    // The depth asked for in the call; the fields after it are the tags expected in the file. A
    // request for 27 bits gives three samples of 9 significant bits, each stored in 16.
    int32_t bits;
    uint16_t samples, bitsPerSample, photometric;
};

class TiffSave : public ::testing::TestWithParam<TiffCase> {};

TEST_P(TiffSave, TagsAndSamplesReadBackThroughLibtiff)
{
    const TiffCase c = GetParam();
    const uint32_t w = 9, h = 5;
    TempFolder dir;
    const std::string path = dir.File("a.tif");
    std::vector<uint8_t> input;
    std::vector<uint8_t> expected; // as stored: red-green-blue, deep samples scaled to 16 bits
    if (c.bitsPerSample == 16) {
        // Colour depths count all three samples together: 36 bits are three samples of 12.
        const int sampleBits = c.samples == 3 ? c.bits / 3 : c.bits;
        const std::vector<uint16_t> s = Samples(size_t(w) * h * c.samples, sampleBits, 5);
        input.resize(s.size() * 2);
        memcpy(input.data(), s.data(), input.size());
        std::vector<uint16_t> out(s.size());
        // Index 2 - k turns blue-green-red into red-green-blue, and the shift moves the
        // significant bits to the top: a 12-bit 0x0FFF becomes 0xFFF0 and a 9-bit 511 becomes
        // 65408. At 16 bits the shift is 0 and the value stays.
        for (size_t p = 0; p < s.size(); p += c.samples)
            for (int k = 0; k < c.samples; ++k)
                out[p + k] = uint16_t(s[p + (c.samples == 3 ? 2 - k : k)] << (16 - sampleBits));
        expected.resize(out.size() * 2);
        memcpy(expected.data(), out.data(), expected.size());
    } else {
        input = Pattern(size_t(w) * h * c.samples, 3);
        expected = input;
        // Only three-sample pixels change order. Four-sample pixels are expected in the file just
        // as they came in.
        if (c.samples == 3)
            for (size_t p = 0; p < expected.size(); p += 3)
                std::swap(expected[p], expected[p + 2]);
    }
    ASSERT_EQ(1, ZKR_SaveFile(2, input.data(), path.c_str(), SAVE_FILE_TIFF, w, h, c.bits, 1));
    const readers::Tiff t = readers::ReadTiff(path);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(w, t.width);
    EXPECT_EQ(h, t.height);
    EXPECT_EQ(c.samples, t.samples);
    EXPECT_EQ(c.bitsPerSample, t.bitsPerSample);
    EXPECT_EQ(c.photometric, t.photometric);
    EXPECT_EQ(ORIENTATION_TOPLEFT, t.orientation);
    EXPECT_EQ(PLANARCONFIG_CONTIG, t.planar);
    EXPECT_EQ(SAMPLEFORMAT_UINT, t.sampleFormat);
    EXPECT_EQ(COMPRESSION_LZW, t.compression);
    // Together with the strip count of 1, this says that the whole picture lies in a single strip.
    EXPECT_EQ(h, t.rowsPerStrip);
    EXPECT_EQ(1u, t.strips);
    // The RGB photometric accounts for three samples, so the fourth one has to be declared as an
    // extra.
    EXPECT_EQ(c.samples == 4 ? 1 : 0, t.extraSamples);
    EXPECT_EQ(expected, t.pixels);
}

// Each storage form appears at several depths: 9 to 16 bits as one 16-bit sample, 27 to 48 as
// three, and 8, 24 and 32 bits as plain bytes.
INSTANTIATE_TEST_SUITE_P(Layouts, TiffSave,
                         ::testing::Values(TiffCase{8, 1, 8, PHOTOMETRIC_MINISBLACK},
                                           TiffCase{9, 1, 16, PHOTOMETRIC_MINISBLACK},
                                           TiffCase{12, 1, 16, PHOTOMETRIC_MINISBLACK},
                                           TiffCase{14, 1, 16, PHOTOMETRIC_MINISBLACK},
                                           TiffCase{16, 1, 16, PHOTOMETRIC_MINISBLACK},
                                           TiffCase{24, 3, 8, PHOTOMETRIC_RGB}, TiffCase{32, 4, 8, PHOTOMETRIC_RGB},
                                           TiffCase{27, 3, 16, PHOTOMETRIC_RGB}, TiffCase{33, 3, 16, PHOTOMETRIC_RGB},
                                           TiffCase{30, 3, 16, PHOTOMETRIC_RGB}, TiffCase{36, 3, 16, PHOTOMETRIC_RGB},
                                           TiffCase{48, 3, 16, PHOTOMETRIC_RGB}));

// A smooth colour picture (JPEG's favourable case), blue-green-red.
std::vector<uint8_t> SmoothBgr(uint32_t w, uint32_t h)
{
    std::vector<uint8_t> v(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &v[(size_t(y) * w + x) * 3];
            // Since x < w and y < h, blue stays within 40 to 189, green within 60 to 179 and red
            // above 100, so no value wraps in its byte and puts a hard edge into the smooth
            // picture.
            p[0] = uint8_t(40 + x * 150 / w);
            p[1] = uint8_t(60 + y * 120 / h);
            p[2] = uint8_t(200 - (x + y) * 100 / (w + h));
        }
    return v;
}

// The file is decoded twice, by the reader and by djpeg, so a file that only one decoder tolerates
// still fails.
TEST(JpegSave, BaselineColourWithTheCommentSegment)
{
    const uint32_t w = 64, h = 48;
    TempFolder dir;
    const std::string path = dir.File("a.jpg");
    const std::vector<uint8_t> bgr = SmoothBgr(w, h);
    ASSERT_EQ(1, ZKR_SaveFile(3, bgr.data(), path.c_str(), SAVE_FILE_JPEG, w, h, 24, 90));
    const readers::Jpeg j = readers::ReadJpeg(path);
    ASSERT_TRUE(j.ok);
    EXPECT_EQ(w, j.width);
    EXPECT_EQ(h, j.height);
    EXPECT_EQ(3u, j.components);
    EXPECT_EQ(JCS_YCbCr, j.colourSpace);
    // Luma factors of 2 by 2 mean that chroma is kept at half the resolution in both directions.
    EXPECT_EQ(2, j.lumaH);
    EXPECT_EQ(2, j.lumaV);
    EXPECT_FALSE(j.progressive);
    EXPECT_FALSE(j.arithmetic);
    static const char text[] = "Intel(R) JPEG Library, version [2.0.18.50]";
    ASSERT_EQ(1u, j.comments.size());
    EXPECT_EQ(std::vector<uint8_t>(text, text + sizeof text), j.comments[0]); // with its zero byte
    // The input is blue-green-red while the decoders give red-green-blue. Without the swap, blue
    // would be measured against red.
    std::vector<uint8_t> rgb = bgr;
    for (size_t i = 0; i < rgb.size(); i += 3)
        std::swap(rgb[i], rgb[i + 2]);
    // JPEG loses detail, so the pixels are compared by signal-to-noise ratio. With a peak of 255,
    // 35 dB is a root mean square error of about 4.5 levels.
    EXPECT_GT(readers::Psnr(rgb.data(), j.pixels.data(), rgb.size()), 35.0);
    const readers::Pnm pnm = readers::DecodeWithDjpeg(path);
    ASSERT_TRUE(pnm.ok);
    EXPECT_EQ(3u, pnm.channels);
    EXPECT_EQ(w, pnm.width);
    EXPECT_EQ(h, pnm.height);
    EXPECT_GT(readers::Psnr(rgb.data(), pnm.pixels.data(), rgb.size()), 35.0);
}

TEST(JpegSave, GreyInputIsOneGreyComponent)
{
    const uint32_t w = 40, h = 30;
    TempFolder dir;
    const std::string path = dir.File("g.jpg");
    std::vector<uint8_t> grey(size_t(w) * h);
    // Each row is the same ramp from 50 to 50 + 39 * 3 = 167, well inside a byte.
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = uint8_t(50 + (i % w) * 3);
    // Index 254 is accepted here, while the refusal table below has 255 turned down, so the two
    // together pin the upper limit.
    ASSERT_EQ(1, ZKR_SaveFile(254, grey.data(), path.c_str(), SAVE_FILE_JPEG, w, h, 8, 95));
    const readers::Jpeg j = readers::ReadJpeg(path);
    ASSERT_TRUE(j.ok);
    EXPECT_EQ(1u, j.components);
    EXPECT_EQ(JCS_GRAYSCALE, j.colourSpace);
    EXPECT_GT(readers::Psnr(grey.data(), j.pixels.data(), grey.size()), 38.0);
    const readers::Pnm pnm = readers::DecodeWithDjpeg(path);
    ASSERT_TRUE(pnm.ok);
    EXPECT_EQ(1u, pnm.channels);
    EXPECT_GT(readers::Psnr(grey.data(), pnm.pixels.data(), grey.size()), 38.0);
}

// All threads save through index 3 but each to a file of its own, so only what the library shares
// between calls of one index is contended.
TEST(JpegSave, SavesOfOneIndexFromSeveralThreads)
{
    TempFolder dir;
    const std::vector<uint8_t> bgr = SmoothBgr(32, 32);
    std::vector<std::thread> threads;
    std::atomic<int> written{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i)
                written += ZKR_SaveFile(3, bgr.data(), dir.File("t" + std::to_string(t) + ".jpg").c_str(),
                                        SAVE_FILE_JPEG, 32, 32, 24, 80);
        });
    for (std::thread& t : threads)
        t.join();
    // A successful save returns 1, so four threads with five saves each add up to 20; one refused
    // save would lower the sum.
    EXPECT_EQ(20, written.load());
    // Each file has been replaced several times by now, and the last save must have left a
    // complete JPEG.
    for (int t = 0; t < 4; ++t)
        EXPECT_TRUE(readers::ReadJpeg(dir.File("t" + std::to_string(t) + ".jpg")).ok);
}

struct Refusal {
    const char* what;
    int32_t index, type, width, height, bits, quality;
    // When set, the test passes a null pixel pointer in place of its buffer.
    bool nullData;
};

class RefusedSave : public ::testing::TestWithParam<Refusal> {};

// Each refusal gives 0 and leaves an existing file of that name as it was.
TEST_P(RefusedSave, GivesZeroAndLeavesTheFileAlone)
{
    const Refusal r = GetParam();
    TempFolder dir;
    const std::string path = dir.File("keep.img");
    { std::ofstream(path) << "previous"; }
    // 64 * 64 * 6 bytes are more than the 8 x 8 cases could read at any listed depth. The huge
    // sizes go far beyond the buffer, so they must be refused before pixels are read.
    const std::vector<uint8_t> data(64 * 64 * 6, 0x55);
    EXPECT_EQ(0, ZKR_SaveFile(r.index, r.nullData ? nullptr : data.data(), path.c_str(), r.type, r.width, r.height,
                              r.bits, r.quality))
        << r.what;
    const std::vector<uint8_t> after = readers::ReadAll(path);
    EXPECT_EQ(std::string("previous"), std::string(after.begin(), after.end())) << r.what;
    // Only the old file may be in the folder, so a temporary file left by a refused save would be
    // counted here.
    EXPECT_EQ(1u, dir.Entries().size()) << r.what;
}

// Each entry breaks one rule and keeps the other arguments acceptable, so the refusal can be put
// down to that rule. INT32_MAX squared times 6 bytes is about 2.8e19, above 2^64; a 70000 x 70000
// BMP of 24 bits needs about 14.7e9 bytes, above 2^32.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSave,
    ::testing::Values(Refusal{"quality 0", 0, SAVE_FILE_BMP, 8, 8, 8, 0, false},
                      Refusal{"quality -1", 0, SAVE_FILE_JPEG, 8, 8, 24, -1, false},
                      Refusal{"index 255", 255, SAVE_FILE_BMP, 8, 8, 8, 1, false},
                      Refusal{"index -1", -1, SAVE_FILE_RAW, 8, 8, 8, 1, false},
                      Refusal{"null pixels", 0, SAVE_FILE_TIFF, 8, 8, 8, 1, true},
                      Refusal{"width 0", 0, SAVE_FILE_BMP, 0, 8, 8, 1, false},
                      Refusal{"height -3", 0, SAVE_FILE_RAW, 8, -3, 8, 1, false},
                      Refusal{"size beyond 64 bits", 0, SAVE_FILE_RAW, INT32_MAX, INT32_MAX, 48, 1, false},
                      Refusal{"BMP beyond its 32-bit sizes", 0, SAVE_FILE_BMP, 70000, 70000, 24, 1, false},
                      Refusal{"BMP of 16 bits", 0, SAVE_FILE_BMP, 8, 8, 16, 1, false},
                      Refusal{"BMP of 48 bits", 0, SAVE_FILE_BMP, 8, 8, 48, 1, false},
                      Refusal{"JPEG of 12 bits", 0, SAVE_FILE_JPEG, 8, 8, 12, 1, false},
                      Refusal{"JPEG of 32 bits", 0, SAVE_FILE_JPEG, 8, 8, 32, 1, false},
                      Refusal{"TIFF of 7 bits", 0, SAVE_FILE_TIFF, 8, 8, 7, 1, false},
                      Refusal{"TIFF of 26 bits", 0, SAVE_FILE_TIFF, 8, 8, 26, 1, false},
                      Refusal{"TIFF of 40 bits", 0, SAVE_FILE_TIFF, 8, 8, 40, 1, false},
                      Refusal{"RAW of 4 bits", 0, SAVE_FILE_RAW, 8, 8, 4, 1, false},
                      Refusal{"file type 4", 0, 4, 8, 8, 8, 1, false}));

TEST(RefusedSave, NullOrEmptyFileName)
{
    const uint8_t data[16] = {};
    EXPECT_EQ(0, ZKR_SaveFile(0, data, nullptr, SAVE_FILE_RAW, 4, 4, 8, 1));
    EXPECT_EQ(0, ZKR_SaveFile(0, data, "", SAVE_FILE_RAW, 4, 4, 8, 1));
}

TEST(UnwritableSave, EveryWriterGivesZeroAndLeavesNoFile)
{
    TempFolder dir;
    const std::string notAFolder = dir.File("plain");
    { std::ofstream(notAFolder) << "x"; }
    std::filesystem::create_directory(dir.File("sub"));
    const std::vector<uint8_t> data(16 * 16 * 3, 1);
    for (const int32_t type : {SAVE_FILE_BMP, SAVE_FILE_RAW, SAVE_FILE_JPEG, SAVE_FILE_TIFF}) {
        const int32_t bits = type == SAVE_FILE_RAW ? 8 : 24;
        // Three ways for a path to be unusable: its folder does not exist, its folder is really a
        // plain file, or the name itself belongs to a directory.
        for (const std::string& path : {dir.File("missing/a.img"), notAFolder + "/a.img", dir.File("sub")}) {
            EXPECT_EQ(0, ZKR_SaveFile(0, data.data(), path.c_str(), type, 16, 16, bits, 50)) << type << " " << path;
        }
    }
    EXPECT_EQ(2u, dir.Entries().size()); // "plain" and "sub", nothing else
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("sub")));
}

// A write that fails part-way (the file size limit) removes the partial file and keeps the old one.
TEST(UnwritableSave, FailedWriteRemovesThePartialFile)
{
    TempFolder dir;
    const uint32_t w = 200, h = 200;
    const std::vector<uint8_t> data = SmoothBgr(w, h);
    // Writing past the file size limit raises SIGXFSZ, which ends the process by default. When it
    // is ignored, the write fails with an error that the writer can report.
    signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    for (const int32_t type : {SAVE_FILE_BMP, SAVE_FILE_RAW, SAVE_FILE_JPEG, SAVE_FILE_TIFF}) {
        const std::string path = dir.File("big" + std::to_string(type));
        { std::ofstream(path) << "previous"; }
        // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be
        // set again without privileges.
        rlimit limited = old;
        limited.rlim_cur = 4096;
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
        // The file must outgrow 4096 bytes for the write to fail. The pixels alone are 200 * 200 *
        // 3 = 120000 bytes, and quality 100 keeps the JPEG large.
        const int32_t result = ZKR_SaveFile(0, data.data(), path.c_str(), type, w, h, 24, 100);
        // The limit covers the whole process, so it is lifted before the checks and before the
        // next round writes its own file.
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_EQ(0, result) << type;
        const std::vector<uint8_t> after = readers::ReadAll(path);
        EXPECT_EQ(std::string("previous"), std::string(after.begin(), after.end())) << type;
    }
    signal(SIGXFSZ, SIG_DFL);
    // One kept file for each of the four types; a partial file left under any other name would
    // raise the count.
    EXPECT_EQ(4u, dir.Entries().size());
}

// Every kind of name through every writer: links lead to the file replaced (but not another
// user's link in a sticky folder), modes stay, files with two names and files in folders the
// writer may not write are written in place, devices and FIFOs are written in place and stay what
// they are. A TIFF, which libtiff must go back into, is refused by a device or FIFO before
// anything reaches it.
TEST(Save, LinksModesDevicesAndFifosAreWrittenThroughNotReplaced)
{
    const uint32_t w = 16, h = 16; // every file fits a pipe's buffer
    const std::vector<uint8_t> bgr = SmoothBgr(w, h);
    const int32_t types[] = {SAVE_FILE_BMP, SAVE_FILE_RAW, SAVE_FILE_JPEG, SAVE_FILE_TIFF};
    // Reference files, written to ordinary new names, give the bytes that the same picture must
    // produce through every other kind of name.
    TempFolder plain;
    for (const int32_t type : types)
        ASSERT_EQ(1, ZKR_SaveFile(0, bgr.data(), plain.File(std::to_string(type)).c_str(), type, w, h, 24, 90));

    using save_targets::Kind;
    for (const save_targets::Case& c : save_targets::Cases())
        for (const int32_t type : types) {
            SCOPED_TRACE(std::string(c.what) + ", type " + std::to_string(type));
            TempFolder dir;
            save_targets::Target t;
            // A case that cannot be set up here is dropped for the remaining types too, without
            // counting as a failure.
            if (!save_targets::Prepare(c, dir.Path(), t))
                break;
            const bool inPlace = t.kind == Kind::kDevice || t.kind == Kind::kFifo;
            const bool succeeds = save_targets::MustSucceed(t) && !(inPlace && type == SAVE_FILE_TIFF);
            EXPECT_EQ(succeeds ? 1 : 0, ZKR_SaveFile(0, bgr.data(), t.name.c_str(), type, w, h, 24, 90));
            save_targets::ExpectLeftAsRuled(t);
            // The reference is chosen by type, because the four writers give different bytes for
            // the same picture.
            const std::vector<uint8_t> expected = readers::ReadAll(plain.File(std::to_string(type)));
            // Read through t.target rather than t.name, so that the content is checked at the file
            // itself and not through a link. After a refused save there is nothing to compare.
            if (t.kind == Kind::kRegular && succeeds) {
                EXPECT_EQ(expected, readers::ReadAll(t.target));
            }
            if (t.fifoReader >= 0) {
                // Draining comes after the save has returned, which works because the whole file
                // fits in the pipe. For a refused save the pipe must be empty, so even a few
                // header bytes would fail.
                EXPECT_EQ(succeeds ? expected : std::vector<uint8_t>(), t.Drain());
            }
        }
}

TEST(Save, ReplacesAnExistingFile)
{
    TempFolder dir;
    // The old content is longer than the 4 bytes saved, so a writer that overwrote it without
    // cutting the file would leave a tail and fail the comparison.
    const std::string path = dir.File("r.raw");
    { std::ofstream(path) << "a much longer previous content"; }
    const uint8_t data[4] = {1, 2, 3, 4};
    ASSERT_EQ(1, ZKR_SaveFile(0, data, path.c_str(), SAVE_FILE_RAW, 2, 2, 8, 1));
    EXPECT_EQ(std::vector<uint8_t>(data, data + 4), readers::ReadAll(path));
}

} // namespace
