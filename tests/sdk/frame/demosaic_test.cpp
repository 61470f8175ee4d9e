// The SDK's bilinear demosaics against the rules written out pixel by pixel: every phase, inner
// values, borders, colour order and the colour tables.
#include <gtest/gtest.h>

#include <vector>

#include "ZKR_SDKDef.h"
#include "frame/FrameConvertDemosaic.h"
#include "reference_demosaic.h"

namespace {

// One 256-entry table per colour, each indexed by the demosaiced 8-bit value.
struct Tables {
    uint8_t r[256], g[256], b[256];
};

// Distinct tables, so a colour stored through the wrong one shows.
Tables Distinct()
{
    Tables t;
    // An average of 100 becomes 155 in red, 50 in green and 49 in blue.
    for (int i = 0; i < 256; ++i) {
        t.r[i] = uint8_t(255 - i);
        t.g[i] = uint8_t(i / 2);
        t.b[i] = uint8_t(i ^ 0x55);
    }
    return t;
}

// With these tables the output is the plain averages, which can be checked by hand.
Tables Identity()
{
    Tables t;
    for (int i = 0; i < 256; ++i)
        t.r[i] = t.g[i] = t.b[i] = uint8_t(i);
    return t;
}

// Repeatable pseudo-random samples: the same size, seed and mask always give the same vector.
template <typename T>
std::vector<T> Noise(size_t n, uint32_t seed, uint32_t mask)
{
    std::vector<T> v(n);
    // The state wraps modulo 2^32. The lowest bits of such a generator repeat quickly, the very
    // lowest merely alternating, so the sample is taken from bit 8 upwards.
    for (T& s : v)
        s = T(((seed = seed * 1664525u + 1013904223u) >> 8) & mask);
    return v;
}

TEST(DemosaicBilinear8, HandWorkedPixelsOfARedGreenMosaic)
{
    // 4 x 3, BAYER_RG:  R G R G / G B G B / R G R G
    const std::vector<uint8_t> m = {10, 21, 30, 41, 50, 61, 70, 81, 90, 101, 110, 121};
    const Tables t = Identity();
    std::vector<uint8_t> out(4 * 3 * 3);
    EXPECT_EQ(0, DemosaicBilinear8(m.data(), out.data(), 4, 3, BAYER_RG, t.r, t.g, t.b));
    // (1, 1) is a blue site: blue 61, green (21 + 101 + 50 + 70 + 2) >> 2 = 61,
    // red (10 + 30 + 90 + 110 + 2) >> 2 = 60.
    const uint8_t p11[3] = {61, 61, 60};
    // Pixels are stored row by row with three bytes each, blue first, so (x, y) starts at (4 * y +
    // x) * 3, here 15.
    EXPECT_EQ(0, memcmp(p11, &out[(4 * 1 + 1) * 3], 3));
    // (2, 1) is a green site in a blue row: blue (61 + 81 + 1) >> 1 = 71, red (30 + 110 + 1) >> 1 = 70.
    const uint8_t p21[3] = {71, 70, 70};
    // The middle value is the site's own green sample, 70, taken over without averaging.
    EXPECT_EQ(0, memcmp(p21, &out[(4 * 1 + 2) * 3], 3));
    // Border: (0, 0) repeats (1, 1), (3, 2) repeats (2, 1).
    EXPECT_EQ(0, memcmp(p11, &out[0], 3));
    // Each border coordinate moves to the nearest inner one: x = 3 becomes 2 and y = 2 becomes 1.
    EXPECT_EQ(0, memcmp(p21, &out[(4 * 2 + 3) * 3], 3));
}

TEST(DemosaicBilinear8, MatchesTheRulesForEveryPhaseThroughTheTables)
{
    const Tables distinct = Distinct(), identity = Identity();
    // 3 x 3 has a single inner pixel that every border pixel repeats. The odd widths, and 1030 =
    // 16 * 64 + 6, leave a remainder after any vector step of 16, 32 or 64 pixels.
    const std::pair<uint32_t, uint32_t> sizes[] = {{3, 3}, {4, 3}, {5, 4}, {37, 21}, {1030, 4}};
    for (const auto& [w, h] : sizes)
        for (int filter = 0; filter < 4; ++filter)
            for (const Tables* t : {&distinct, &identity}) {
                const std::vector<uint8_t> m = Noise<uint8_t>(size_t(w) * h, w * 10 + filter, 0xFF);
                std::vector<uint8_t> out(size_t(w) * h * 3, 0xEE);
                DemosaicBilinear8(m.data(), out.data(), w, h, uint32_t(filter), t->r, t->g, t->b);
                EXPECT_EQ(reference::Bgr8(m, w, h, filter, t->r, t->g, t->b), out)
                    << w << "x" << h << " filter " << filter << (t == &identity ? " identity" : " distinct");
            }
}

TEST(DemosaicBilinear8, UniformMosaicGivesTheTabledValueEverywhere)
{
    Tables t = Identity();
    for (int i = 0; i < 256; ++i)
        t.r[i] = uint8_t(std::min(255, i * 3 / 2));
    // Averaging equal samples must not drift through rounding: (400 + 2) >> 2 and (200 + 1) >> 1
    // are both 100. Only red has a gain, 100 * 3 / 2 = 150.
    const std::vector<uint8_t> m(9 * 7, 100);
    for (int filter = 0; filter < 4; ++filter) {
        std::vector<uint8_t> out(9 * 7 * 3);
        DemosaicBilinear8(m.data(), out.data(), 9, 7, uint32_t(filter), t.r, t.g, t.b);
        for (size_t p = 0; p < 9 * 7; ++p) {
            ASSERT_EQ(100, out[3 * p]) << filter;
            ASSERT_EQ(100, out[3 * p + 1]) << filter;
            ASSERT_EQ(150, out[3 * p + 2]) << filter; // red through LutR, first and last columns too
        }
    }
}

TEST(DemosaicBilinear16, MatchesTheRulesWithAZeroBorder)
{
    const std::pair<uint32_t, uint32_t> sizes[] = {{3, 3}, {6, 5}, {37, 21}};
    for (const auto& [w, h] : sizes)
        for (int filter = 0; filter < 4; ++filter) {
            // Samples use the full 16 bits, so four neighbours plus rounding can reach 4 * 65535 +
            // 2 = 262142 and the sum needs a wider type.
            const std::vector<uint16_t> m = Noise<uint16_t>(size_t(w) * h, w + filter, 0xFFFF);
            // Filled with 0xEEEE so that the zero border must really be written. Unlike the 8-bit
            // demosaic, this one does not repeat inner pixels there.
            std::vector<uint16_t> out(size_t(w) * h * 3, 0xEEEE);
            EXPECT_EQ(0, DemosaicBilinear16(m.data(), out.data(), w, h, uint32_t(filter)));
            EXPECT_EQ(reference::Bgr16(m, w, h, filter), out) << w << "x" << h << " filter " << filter;
        }
}

TEST(MapThroughTable, EveryKernelTheProcessorRunsGivesTheTabledBytes)
{
    // A table with no pattern, lengths around each kernel's step, starts off any alignment, and
    // the map done in place.
    const std::vector<uint8_t> table = Noise<uint8_t>(256, 77, 0xFF);
    const std::vector<uint8_t> input = Noise<uint8_t>(300, 5, 0xFF);
    for (const TableKernel kernel : {TableKernel::kScalar, TableKernel::kAvx2, TableKernel::kAvx512Vbmi}) {
        // A kernel the processor lacks would stop the test with an illegal instruction, so it is
        // skipped. What gets covered therefore depends on the machine.
        if (!TableKernelRuns(kernel))
            continue;
        for (const size_t n : {0, 1, 15, 16, 31, 32, 33, 63, 64, 65, 127, 128, 130, 257})
            for (const size_t start : {0, 1, 7}) {
                // The output has one guard byte on each side and starts at offset 1. The largest
                // read ends at 7 + 257 = 264, within the 300 input bytes.
                std::vector<uint8_t> out(n + 2, 0xEE), inPlace(input.begin() + start, input.begin() + start + n);
                MapThroughTable(kernel, table.data(), input.data() + start, out.data() + 1, n);
                MapThroughTable(kernel, table.data(), inPlace.data(), inPlace.data(), n);
                for (size_t i = 0; i < n; ++i) {
                    ASSERT_EQ(table[input[start + i]], out[1 + i]) << int(kernel) << ": " << n << " bytes, byte " << i;
                    ASSERT_EQ(table[input[start + i]], inPlace[i]) << int(kernel) << " in place: byte " << i;
                }
                // The guards must survive, also for n = 0: a kernel may not round its last step up
                // to a full vector when storing.
                EXPECT_EQ(0xEE, out[0]) << int(kernel) << ": " << n << " bytes";
                EXPECT_EQ(0xEE, out[n + 1]) << int(kernel) << ": " << n << " bytes";
            }
    }
}

TEST(DemosaicBilinear8Rows, AnyBandOfRowsIsTheSameAsInTheWholeImage)
{
    const uint32_t w = 45, h = 9;
    const Tables distinct = Distinct(), identity = Identity();
    for (const Tables* t : {&distinct, &identity}) {
        const std::vector<uint8_t> m = Noise<uint8_t>(size_t(w) * h, 3, 0xFF);
        std::vector<uint8_t> whole(size_t(w) * h * 3);
        DemosaicBilinear8(m.data(), whole.data(), w, h, BAYER_GB, t->r, t->g, t->b);
        // y1 is exclusive. Bands {0, 1} and {8, 9} hold only a border row, whose values repeat an
        // inner row outside the band, so the function has to work them out itself and not copy
        // from output it has not written.
        for (const auto& [y0, y1] : {std::pair{0u, 1u}, {0u, 2u}, {1u, 4u}, {4u, 8u}, {8u, 9u}, {7u, 9u}}) {
            // The band buffer is as large as the image because rows are written at their place in
            // the whole image. Rows outside the band must keep 0xEE, or bands worked side by side
            // would overwrite each other.
            std::vector<uint8_t> band(size_t(w) * h * 3, 0xEE);
            DemosaicBilinear8Rows(m.data(), band.data(), w, h, BAYER_GB, t->r, t->g, t->b, y0, y1);
            for (uint32_t y = 0; y < h; ++y) {
                const auto row = [&](const std::vector<uint8_t>& v) {
                    return std::vector<uint8_t>(v.begin() + y * w * 3, v.begin() + (y + 1) * w * 3);
                };
                EXPECT_EQ(y >= y0 && y < y1 ? row(whole) : std::vector<uint8_t>(w * 3, 0xEE), row(band))
                    << "band " << y0 << "-" << y1 << ", row " << y;
            }
        }
    }
}

TEST(ClearRgbBorder, ZeroesOnlyTheFrame)
{
    // Of the 5 x 4 pixels, the inner 3 x 2 keep their 7 and the 14 around them become zero.
    std::vector<uint8_t> image(5 * 4 * 3, 7);
    ClearRgbBorder(image.data(), 5, 4);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 5; ++x) {
            const bool border = x == 0 || y == 0 || x == 4 || y == 3;
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(border ? 0 : 7, image[(y * 5 + x) * 3 + c]) << x << "," << y;
        }
}

} // namespace
