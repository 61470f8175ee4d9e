// ZKR_DemosaicConvert: refusals leave the destination untouched, every phase and method puts the
// colours where they belong, bilinear matches OpenCV's bilinear in the interior, and AHD beats
// bilinear on a picture full of edges.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ZKR_Imscribe.h"

namespace {

// Colour (0 red, 1 green, 2 blue) at (x, y) of each phase code.
int ColourAt(int filter, uint32_t x, uint32_t y)
{
    static const int cells[4][2][2] = {{{0, 1}, {1, 2}}, {{1, 2}, {0, 1}}, {{1, 0}, {2, 1}}, {{2, 1}, {1, 0}}};
    return cells[filter][y & 1][x & 1];
}

std::vector<uint8_t> Mosaic(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h, int filter)
{
    std::vector<uint8_t> raw(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            raw[size_t(y) * w + x] = rgb[(size_t(y) * w + x) * 3 + ColourAt(filter, x, y)];
    return raw;
}

std::vector<uint8_t> Noise(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v)
        b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    return v;
}

// Discs of several colours over a gradient, and a band of stripes that darken what lies under
// them: sharp edges in every direction, with colours that change together across an edge as in
// real pictures. Red-green-blue.
std::vector<uint8_t> EdgeScene(uint32_t w, uint32_t h)
{
    static const uint8_t colours[5][3] = {{220, 60, 30}, {40, 160, 200}, {250, 230, 90}, {90, 40, 140}, {30, 120, 50}};
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(60 + 120 * x / w);
            p[1] = uint8_t(80 + 100 * y / h);
            p[2] = uint8_t(170 - 100 * (x + y) / (w + h));
            for (int d = 0; d < 5; ++d) {
                const double dx = double(x) - (20.0 + 30.0 * d), dy = double(y) - (25.0 + 17.0 * d);
                if (dx * dx + dy * dy < 18.0 * 18.0)
                    memcpy(p, colours[d], 3);
            }
            if (y > h / 2 && ((x + 2 * y) / 6) % 2 == 0)
                for (int c = 0; c < 3; ++c)
                    p[c] = uint8_t(p[c] / 3);
        }
    return rgb;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t w, uint32_t h, uint32_t margin)
{
    double sum = 0;
    size_t n = 0;
    for (uint32_t y = margin; y < h - margin; ++y)
        for (size_t i = (size_t(y) * w + margin) * 3; i < (size_t(y) * w + w - margin) * 3; ++i, ++n)
            sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

TEST(DemosaicConvert, RefusalsWriteNothing)
{
    const std::vector<uint8_t> src(16 * 16, 100);
    struct Case {
        const char* what;
        int32_t index, width, height, method;
        bool nullSrc, nullDst;
    } cases[] = {
        {"index 256", 256, 8, 8, BAYER_BILINEAR, false, false},
        {"null source", 0, 8, 8, BAYER_BILINEAR, true, false},
        {"null destination", 0, 8, 8, BAYER_AHD, false, true},
        {"bilinear width 1", 0, 1, 8, BAYER_BILINEAR, false, false},
        {"bilinear height 0", 0, 8, 0, BAYER_BILINEAR, false, false},
        {"AHD 4 x 4", 0, 4, 4, BAYER_AHD, false, false},
        {"AHD height 4", 0, 16, 4, 2, false, false},
        {"negative width", 0, -8, 8, BAYER_BILINEAR, false, false},
        {"size beyond the address space", 0, INT32_MAX, INT32_MAX, BAYER_BILINEAR, false, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> dst(16 * 16 * 3, 0xEE);
        EXPECT_EQ(0u, ZKR_DemosaicConvert(c.index, c.nullSrc ? nullptr : src.data(), c.nullDst ? nullptr : dst.data(),
                                          c.width, c.height, BAYER_RG, BAYER_METHOD(c.method), 0))
            << c.what;
        EXPECT_EQ(std::vector<uint8_t>(16 * 16 * 3, 0xEE), dst) << c.what;
    }
}

TEST(DemosaicConvert, IndexLimitAndSmallestImages)
{
    const std::vector<uint8_t> src(5 * 5, 100);
    std::vector<uint8_t> dst(5 * 5 * 3, 0);
    EXPECT_EQ(1u, ZKR_DemosaicConvert(255, src.data(), dst.data(), 5, 5, BAYER_RG, BAYER_BILINEAR, 0));
    EXPECT_EQ(1u, ZKR_DemosaicConvert(-1, src.data(), dst.data(), 5, 5, BAYER_RG, BAYER_AHD, 0));
    EXPECT_EQ(1u, ZKR_DemosaicConvert(0, src.data(), dst.data(), 2, 2, BAYER_RG, BAYER_BILINEAR, 0));
    EXPECT_EQ(1u, ZKR_DemosaicConvert(0, src.data(), dst.data(), 4, 4, BAYER_GB, BAYER_BILINEAR, 0));
    EXPECT_EQ(std::vector<uint8_t>(5 * 5 * 3, 100), dst); // a flat mosaic stays flat, border included
}

// A flat colour comes back exactly everywhere, for each phase, method and an odd size: a wrong
// phase map or a red-blue swap shows at once.
TEST(DemosaicConvert, FlatColourIsExactForEveryPhaseAndMethod)
{
    const uint32_t w = 23, h = 17;
    const uint8_t colour[3] = {200, 90, 30};
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = colour[i % 3];
    for (int filter = 0; filter < 4; ++filter)
        for (const BAYER_METHOD method : {BAYER_BILINEAR, BAYER_AHD}) {
            const std::vector<uint8_t> raw = Mosaic(rgb, w, h, filter);
            std::vector<uint8_t> out(rgb.size(), 0);
            ASSERT_EQ(1u, ZKR_DemosaicConvert(0, raw.data(), out.data(), w, h, BAYER_FILTER(filter), method, 0));
            EXPECT_EQ(rgb, out) << "filter " << filter << " method " << method;
        }
}

TEST(DemosaicConvert, UnknownFilterBehavesAsBlueGreen)
{
    const uint32_t w = 12, h = 10;
    const std::vector<uint8_t> raw = Noise(size_t(w) * h, 7);
    std::vector<uint8_t> bg(size_t(w) * h * 3), seven(bg.size());
    ASSERT_EQ(1u, ZKR_DemosaicConvert(0, raw.data(), bg.data(), w, h, BAYER_BG, BAYER_BILINEAR, 0));
    ASSERT_EQ(1u, ZKR_DemosaicConvert(0, raw.data(), seven.data(), w, h, BAYER_FILTER(7), BAYER_BILINEAR, 0));
    EXPECT_EQ(bg, seven);
}

// The interior equals OpenCV's bilinear demosaic for every phase; OpenCV names a phase by the
// second row's second and third pixels.
TEST(DemosaicConvert, BilinearInteriorMatchesOpenCV)
{
    cv::setNumThreads(1);
    const uint32_t w = 37, h = 21; // odd sizes and a tail beyond the 16-pixel steps
    const int codes[4] = {cv::COLOR_BayerBG2RGB, cv::COLOR_BayerGR2RGB, cv::COLOR_BayerGB2RGB, cv::COLOR_BayerRG2RGB};
    for (int filter = 0; filter < 4; ++filter) {
        std::vector<uint8_t> raw = Noise(size_t(w) * h, 100 + filter);
        std::vector<uint8_t> ours(size_t(w) * h * 3);
        ASSERT_EQ(1u, ZKR_DemosaicConvert(0, raw.data(), ours.data(), w, h, BAYER_FILTER(filter), BAYER_BILINEAR, 0));
        const cv::Mat src(h, w, CV_8UC1, raw.data());
        cv::Mat ref;
        cv::cvtColor(src, ref, codes[filter]);
        for (uint32_t y = 1; y + 1 < h; ++y)
            for (uint32_t x = 1; x + 1 < w; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(ref.at<cv::Vec3b>(int(y), int(x))[c], ours[(size_t(y) * w + x) * 3 + c])
                        << "filter " << filter << " at " << x << "," << y << " colour " << c;
    }
}

// The whole image, edges included, equals OpenCV's bilinear interior of the mosaic with a
// one-pixel mirrored margin (the row or column on the other side); large images are worked in
// bands on several threads and must not show where one band ends.
TEST(DemosaicConvert, BilinearImageIsTheMirroredMosaicsInterior)
{
    cv::setNumThreads(1);
    // With the margin, phase f of the image is phase 3 - f of the larger mosaic.
    const int marginCodes[4] = {cv::COLOR_BayerRG2RGB, cv::COLOR_BayerGB2RGB, cv::COLOR_BayerGR2RGB,
                                cv::COLOR_BayerBG2RGB};
    const std::pair<uint32_t, uint32_t> sizes[] = {{37, 21}, {1283, 1031}, {4001, 300}};
    for (const auto& [w, h] : sizes)
        for (int filter = 0; filter < 4; ++filter) {
            std::vector<uint8_t> raw = Noise(size_t(w) * h, w + filter);
            std::vector<uint8_t> ours(size_t(w) * h * 3);
            ASSERT_EQ(1u, ZKR_DemosaicConvert(0, raw.data(), ours.data(), int32_t(w), int32_t(h), BAYER_FILTER(filter),
                                              BAYER_BILINEAR, 0));
            cv::Mat padded, ref;
            cv::copyMakeBorder(cv::Mat(int(h), int(w), CV_8UC1, raw.data()), padded, 1, 1, 1, 1,
                               cv::BORDER_REFLECT_101);
            cv::cvtColor(padded, ref, marginCodes[filter]);
            for (uint32_t y = 0; y < h; ++y)
                ASSERT_EQ(0, memcmp(ref.ptr(int(y) + 1, 1), &ours[size_t(y) * w * 3], size_t(w) * 3))
                    << w << "x" << h << " filter " << filter << ", row " << y;
        }
}

// At the edges the missing row or column is the one on the other side: at (0, 0) of an RGGB
// mosaic green is (2 x E + 2 x S + 2) / 4 and blue the SE sample.
TEST(DemosaicConvert, BilinearCornerTakesTheMirroredNeighbours)
{
    const uint8_t raw[4 * 3] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    uint8_t out[4 * 3 * 3] = {};
    ASSERT_EQ(1u, ZKR_DemosaicConvert(0, raw, out, 4, 3, BAYER_RG, BAYER_BILINEAR, 0));
    EXPECT_EQ(10, out[0]);
    EXPECT_EQ((2 * 20 + 2 * 50 + 2) / 4, out[1]);
    EXPECT_EQ(60, out[2]);
}

TEST(DemosaicConvert, AhdBeatsBilinearOnEdges)
{
    const uint32_t w = 160, h = 120;
    const std::vector<uint8_t> truth = EdgeScene(w, h);
    for (int filter = 0; filter < 4; ++filter) {
        const std::vector<uint8_t> raw = Mosaic(truth, w, h, filter);
        std::vector<uint8_t> bilinear(truth.size()), ahd(truth.size());
        ASSERT_EQ(1u, ZKR_DemosaicConvert(0, raw.data(), bilinear.data(), w, h, BAYER_FILTER(filter), BAYER_BILINEAR, 0));
        ASSERT_EQ(1u, ZKR_DemosaicConvert(0, raw.data(), ahd.data(), w, h, BAYER_FILTER(filter), BAYER_AHD, 0));
        const double pBilinear = Psnr(truth, bilinear, w, h, 6), pAhd = Psnr(truth, ahd, w, h, 6);
        EXPECT_GT(pAhd, pBilinear + 1.0) << "filter " << filter;
        EXPECT_GT(Psnr(truth, ahd, w, h, 0), Psnr(truth, bilinear, w, h, 0)) << "filter " << filter;
    }
}

TEST(DemosaicConvert, RowsArePackedAtThreeBytesPerPixel)
{
    const uint32_t w = 640, h = 480;
    // Every sample of row y is y % 200, so away from the jumps every byte of output row y is too.
    std::vector<uint8_t> raw(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            raw[size_t(y) * w + x] = uint8_t(y % 200);
    std::vector<uint8_t> out(size_t(w) * h * 3 + 16, 0xEE);
    ASSERT_EQ(1u, ZKR_DemosaicConvert(0, raw.data(), out.data(), w, h, BAYER_GR, BAYER_AHD, 0));
    for (uint32_t y = 1; y + 1 < h; y += 97) {
        if (y % 200 == 0 || y % 200 == 199)
            continue;
        for (uint32_t x = 0; x < w * 3; ++x)
            ASSERT_EQ(uint8_t(y % 200), out[size_t(y) * w * 3 + x]) << x << "," << y;
    }
    EXPECT_EQ(std::vector<uint8_t>(16, 0xEE), std::vector<uint8_t>(out.end() - 16, out.end()));
}

} // namespace
