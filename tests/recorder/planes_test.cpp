// The encoder's YUV 4:2:0 planes made from the caller's rows: Mono8 through the range table with
// neutral chroma, the other layouts through the threaded scaler, whose rows do not depend on how
// many threads shared them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "FramePlanes.h"

namespace {

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;

// A YUV 4:2:0 frame whose bytes are all `fill`, so that untouched bytes show.
Frame Yuv(int w, int h, uint8_t fill)
{
    Frame f(av_frame_alloc());
    f->format = AV_PIX_FMT_YUV420P;
    f->width = w;
    f->height = h;
    EXPECT_GE(av_frame_get_buffer(f.get(), 0), 0);
    for (int p = 0; p < 3; ++p)
        std::memset(f->data[p], fill, size_t(f->linesize[p]) * size_t(p ? (h + 1) / 2 : h));
    return f;
}

std::vector<uint8_t> Noise(size_t bytes, uint32_t seed)
{
    std::vector<uint8_t> out(bytes);
    for (uint8_t& b : out)
        b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    return out;
}

// The visible bytes of one plane, row after row.
std::vector<uint8_t> Plane(const AVFrame* f, int p)
{
    const int w = p ? (f->width + 1) / 2 : f->width, h = p ? (f->height + 1) / 2 : f->height;
    std::vector<uint8_t> out;
    for (int y = 0; y < h; ++y)
        out.insert(out.end(), f->data[p] + size_t(y) * f->linesize[p], f->data[p] + size_t(y) * f->linesize[p] + w);
    return out;
}

TEST(FramePlanes, Mono8LumaIsTheRangeTableAndChromaIsNeutral)
{
    // Odd sides, so the half-size chroma planes round up; every grey level appears.
    constexpr int kW = 67, kH = 19;
    std::vector<uint8_t> grey(kW * kH);
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = uint8_t(i * 7);
    auto planes = FramePlanes::Create(1, kW, kH, 4);
    ASSERT_TRUE(planes);
    for (const uint8_t fill : {0x00, 0xA5}) {
        Frame out = Yuv(kW, kH, fill);
        ASSERT_TRUE(planes->Fill(grey.data(), out.get()));
        const std::vector<uint8_t> luma = Plane(out.get(), 0);
        for (size_t i = 0; i < grey.size(); ++i) {
            const long want = std::lround(16 + grey[i] * 219.0 / 255.0);
            ASSERT_EQ(luma[i], want) << "grey " << int(grey[i]);
        }
        for (int p : {1, 2})
            for (uint8_t c : Plane(out.get(), p))
                ASSERT_EQ(c, 128);
    }
    EXPECT_EQ(FramePlanes::LimitedLuma(0), 16);
    EXPECT_EQ(FramePlanes::LimitedLuma(255), 235);
    EXPECT_EQ(FramePlanes::LimitedLuma(128), 126);
}

// A smooth picture whose every row differs, in blue, green, red (the grey of Mono16 from its
// green), so that a slice put in the wrong place or left out shows at once.
double Channel(int c, int x, int y) { return 128 + 100 * std::sin(x / 23.0 + c) * std::cos(y / 31.0 - c) + (y % 97) / 4.0 - 12; }

std::vector<uint8_t> Smooth(uint32_t bpp, int w, int h)
{
    std::vector<uint8_t> out(size_t(bpp) * w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &out[(size_t(y) * w + x) * bpp];
            if (bpp == 2) {
                const uint16_t v = uint16_t(Channel(1, x, y) * 256);
                std::memcpy(p, &v, 2);
                continue;
            }
            for (int c = 0; c < 3; ++c)
                p[c] = uint8_t(Channel(c, x, y));
            if (bpp == 4)
                p[3] = uint8_t(x);
        }
    return out;
}

// Limited-range BT.601 of the picture at (x, y): luma, blue and red difference.
void Reference(uint32_t bpp, int x, int y, double yuv[3])
{
    if (bpp == 2) {
        yuv[0] = 16 + 219 * (uint16_t(Channel(1, x, y) * 256) / 65535.0);
        yuv[1] = yuv[2] = 128;
        return;
    }
    const double b = uint8_t(Channel(0, x, y)), g = uint8_t(Channel(1, x, y)), r = uint8_t(Channel(2, x, y));
    yuv[0] = 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255;
    yuv[1] = 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255;
    yuv[2] = 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255;
}

TEST(FramePlanes, ScaledLayoutsFollowTheStandardMatrixOnOneThreadOrMany)
{
    constexpr int kW = 1030, kH = 774;
    for (const uint32_t bpp : {2u, 3u, 4u})
        for (const int threads : {1, 7}) {
            SCOPED_TRACE(testing::Message() << bpp << " bytes a pixel, " << threads << " threads");
            auto planes = FramePlanes::Create(bpp, kW, kH, threads);
            ASSERT_TRUE(planes);
            Frame out = Yuv(kW, kH, 0);
            ASSERT_TRUE(planes->Fill(Noise(size_t(bpp) * kW * kH, bpp).data(), out.get()));
            ASSERT_TRUE(planes->Fill(Smooth(bpp, kW, kH).data(), out.get())) << "the second frame replaces the first";
            double worst[3] = {0, 0, 0};
            for (int p = 0; p < 3; ++p) {
                const int step = p ? 2 : 1;
                const std::vector<uint8_t> got = Plane(out.get(), p);
                const int pw = p ? (kW + 1) / 2 : kW;
                for (int y = 0; y < kH; y += step)
                    for (int x = 0; x < kW; x += step) {
                        double yuv[3];
                        Reference(bpp, x, y, yuv);
                        const double d = std::abs(got[size_t(y / step) * pw + x / step] - yuv[p]);
                        worst[p] = std::max(worst[p], d);
                    }
            }
            // Rounding of the matrix, and chroma taken from a neighbouring pixel of a smooth picture.
            EXPECT_LE(worst[0], 2.0);
            EXPECT_LE(worst[1], 3.0);
            EXPECT_LE(worst[2], 3.0);
        }
}

TEST(FramePlanes, UnknownLayoutsAreRefused)
{
    EXPECT_FALSE(FramePlanes::Create(5, 16, 16, 1));
    EXPECT_FALSE(FramePlanes::Create(0, 16, 16, 1));
}

} // namespace
