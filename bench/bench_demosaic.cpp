// Demosaic benchmarks: the writer's bilinear and AHD exports and the SDK's BGR8 bilinear against
// OpenCV's bilinear (one thread) and libdc1394's AHD on the same 5 MP mosaic, each with its PSNR;
// and at 20 MP the SDK's frame conversion and the writer's bilinear export (both sharing rows
// with the row pool) against OpenCV with its default threads, the colour tables against
// cvtColor followed by a three-channel LUT.
#include <benchmark/benchmark.h>

#include <dc1394/conversions.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "BenchImages.h"
#include "ZKR_Imscribe.h"
#include "ZKR_SDKDef.h"
#include "frame/FrameConvert.h"
#include "frame/FrameConvertDemosaic.h"

namespace {

constexpr uint32_t kWidth = 2592, kHeight = 1944, kMargin = 6;

// The members initialise in declaration order, and the mosaic is sampled from `truth`, so `truth`
// has to stay first.
struct Scene {
    std::vector<uint8_t> truth = bench::MakeScene(kWidth, kHeight);
    std::vector<uint8_t> mosaic = bench::MosaicRggb(truth, kWidth, kHeight);
};

// Built on the first call and kept for the whole process, so pointers into it stay valid. Each 5
// MP benchmark calls this before its timed loop, which keeps the building of the scene out of the
// figures.
const Scene& TheScene()
{
    static const Scene scene;
    return scene;
}

// Tables with gains as a white balance gives them: red up, blue down, green as it is.
struct GainTables {
    uint8_t r[256], g[256], b[256];
    GainTables()
    {
        for (int i = 0; i < 256; ++i) {
            // The clamp matters from 205 up: 204 * 5 / 4 is 255, but 205 * 5 / 4 is 256, which
            // would wrap to 0 in a byte. The blue gain is below 1 (255 gives 223) and needs none.
            r[i] = uint8_t(std::min(255, i * 5 / 4));
            g[i] = uint8_t(i);
            b[i] = uint8_t(i * 7 / 8);
        }
    }
};

const GainTables kGains;

// 20 MP (5472 x 3648): the 5 MP mosaic repeated, which keeps its phase (both sizes are even).
constexpr uint32_t kWidth20 = 5472, kHeight20 = 3648;

const std::vector<uint8_t>& Mosaic20()
{
    // One copy of about 20 MB, shared by the 20 MP benchmarks and made before their loops start.
    // Column 2592 wraps to column 0 of the small mosaic; a row holds two whole copies and the
    // first 288 columns of a third.
    static const std::vector<uint8_t> mosaic = [] {
        const std::vector<uint8_t>& small = TheScene().mosaic;
        std::vector<uint8_t> m(size_t(kWidth20) * kHeight20);
        for (uint32_t y = 0; y < kHeight20; ++y)
            for (uint32_t x = 0; x < kWidth20; ++x)
                m[size_t(y) * kWidth20 + x] = small[size_t(y % kHeight) * kWidth + x % kWidth];
        return m;
    }();
    return mosaic;
}

// The product is taken in 64 bits: a frame is 19,961,856 pixels, so 108 iterations already pass
// the 32-bit signed limit. No PSNR is taken at this size.
void Finish20(benchmark::State& state) { state.SetItemsProcessed(int64_t(state.iterations()) * kWidth20 * kHeight20); }

void Convert20(benchmark::State& state, const ColourTables& tables)
{
    std::vector<uint8_t> out(size_t(kWidth20) * kHeight20 * 3);
    FrameInfo src{};
    src.Width = kWidth20;
    src.Height = kHeight20;
    src.Bits = 8;
    src.PixType = PIX_BAYRG8;
    // The cast is there because `Buffer` is not const. The mosaic is shared with the other 20 MP
    // benchmarks, so nothing may write through this pointer.
    src.Buffer = const_cast<uint8_t*>(Mosaic20().data());
    src.Size = uint32_t(Mosaic20().size());
    // Starts as a copy so that both sides agree on width and height; the format, depth, buffer and
    // size are then replaced. `out` holds three bytes a pixel, 59,885,568 in all.
    FrameInfo dst = src;
    dst.PixType = PIX_BGR8;
    dst.Bits = 24;
    dst.Buffer = out.data();
    dst.Size = uint32_t(out.size());
    for (auto _ : state) {
        if (ConvertFrame(src, dst, tables) != RESULT_OK)
            state.SkipWithError("conversion refused");
        // Makes the compiler assume that memory is read here, so the stores of one iteration
        // cannot be dropped in favour of the next.
        benchmark::ClobberMemory();
    }
    Finish20(state);
}

void BM_Convert20_SdkBgr8(benchmark::State& state)
{
    // One table serves all three channels and leaves each value unchanged, which makes this the
    // counterpart of cvtColor alone.
    static uint8_t identity[256];
    for (int i = 0; i < 256; ++i)
        identity[i] = uint8_t(i);
    Convert20(state, {identity, identity, identity});
}

void BM_Convert20_SdkBgr8Gains(benchmark::State& state) { Convert20(state, {kGains.r, kGains.g, kGains.b}); }

void BM_Bilinear20_Imscribe(benchmark::State& state)
{
    std::vector<uint8_t> out(size_t(kWidth20) * kHeight20 * 3);
    const uint8_t* mosaic = Mosaic20().data();
    for (auto _ : state) {
        ZKR_DemosaicConvert(0, mosaic, out.data(), kWidth20, kHeight20, BAYER_RG, BAYER_BILINEAR, 0);
        benchmark::ClobberMemory();
    }
    Finish20(state);
}

// OpenCV with the threads it takes by default.
void BM_Convert20_OpenCV(benchmark::State& state)
{
    // The thread count is global to OpenCV and outlasts this function, while the rounds run in
    // random order. Each OpenCV benchmark therefore sets its own count on entry; a negative one
    // restores the default.
    cv::setNumThreads(-1);
    // Wraps the mosaic without copying it. cv::Mat takes rows before columns, so the height comes
    // first.
    const cv::Mat src(kHeight20, kWidth20, CV_8UC1, const_cast<uint8_t*>(Mosaic20().data()));
    // Already of the size and type cvtColor produces, so the loop reuses this memory and no
    // allocation is timed.
    cv::Mat out(kHeight20, kWidth20, CV_8UC3);
    for (auto _ : state) {
        cv::cvtColor(src, out, cv::COLOR_BayerBG2BGR);
        benchmark::ClobberMemory();
    }
    Finish20(state);
}

// The same, then the gain tables through LUT (one table per channel, blue, green, red).
void BM_Convert20_OpenCVLut(benchmark::State& state)
{
    cv::setNumThreads(-1);
    const cv::Mat src(kHeight20, kWidth20, CV_8UC1, const_cast<uint8_t*>(Mosaic20().data()));
    cv::Mat lut(1, 256, CV_8UC3);
    // Built from the same tables the SDK side gets, so both do the same mapping: entry 200 is
    // (175, 200, 250).
    for (int i = 0; i < 256; ++i)
        lut.at<cv::Vec3b>(0, i) = cv::Vec3b(kGains.b[i], kGains.g[i], kGains.r[i]);
    cv::Mat demosaiced(kHeight20, kWidth20, CV_8UC3), out(kHeight20, kWidth20, CV_8UC3);
    for (auto _ : state) {
        cv::cvtColor(src, demosaiced, cv::COLOR_BayerBG2BGR);
        // A second pass over the whole frame, timed together with the demosaic, since the SDK call
        // it is compared with takes its tables in the same call.
        cv::LUT(demosaiced, lut, out);
        benchmark::ClobberMemory();
    }
    Finish20(state);
}

// Called after the timed loop, so the PSNR costs nothing in the figures; it scores what the last
// iteration left in `out`. `bgr` must match the channel order of `out`, or red would be compared
// with blue.
void Finish(benchmark::State& state, const uint8_t* out, bool bgr)
{
    state.counters["psnr_db"] = bench::Psnr(TheScene().truth, out, kWidth, kHeight, kMargin, bgr);
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void BM_Bilinear_Imscribe(benchmark::State& state)
{
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3);
    const uint8_t* mosaic = TheScene().mosaic.data();
    for (auto _ : state) {
        ZKR_DemosaicConvert(0, mosaic, out.data(), kWidth, kHeight, BAYER_RG, BAYER_BILINEAR, 0);
        benchmark::ClobberMemory();
    }
    Finish(state, out.data(), false);
}

void BM_Bilinear_SdkBgr8(benchmark::State& state)
{
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3);
    uint8_t lut[256];
    for (int i = 0; i < 256; ++i)
        lut[i] = uint8_t(i);
    const uint8_t* mosaic = TheScene().mosaic.data();
    for (auto _ : state) {
        // Calls the demosaic directly, without the FrameInfo descriptions and ConvertFrame that
        // the 20 MP runs go through.
        DemosaicBilinear8(mosaic, out.data(), kWidth, kHeight, BAYER_RG, lut, lut, lut);
        benchmark::ClobberMemory();
    }
    Finish(state, out.data(), true);
}

void BM_Bilinear_SdkBgr8Gains(benchmark::State& state)
{
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3);
    const uint8_t* mosaic = TheScene().mosaic.data();
    for (auto _ : state) {
        DemosaicBilinear8(mosaic, out.data(), kWidth, kHeight, BAYER_RG, kGains.r, kGains.g, kGains.b);
        benchmark::ClobberMemory();
    }
    // Only the rate is reported: the gains move red and blue away from the truth, so a PSNR would
    // score the gains and not the interpolation.
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

// One thread, then the gain tables through LUT.
void BM_Bilinear_OpenCVLut(benchmark::State& state)
{
    // Has to be set here, as a 20 MP benchmark run earlier in the round may have left the default
    // count in force.
    cv::setNumThreads(1);
    const cv::Mat src(kHeight, kWidth, CV_8UC1, const_cast<uint8_t*>(TheScene().mosaic.data()));
    cv::Mat lut(1, 256, CV_8UC3);
    for (int i = 0; i < 256; ++i)
        lut.at<cv::Vec3b>(0, i) = cv::Vec3b(kGains.b[i], kGains.g[i], kGains.r[i]);
    cv::Mat demosaiced(kHeight, kWidth, CV_8UC3), out(kHeight, kWidth, CV_8UC3);
    for (auto _ : state) {
        cv::cvtColor(src, demosaiced, cv::COLOR_BayerBG2BGR);
        cv::LUT(demosaiced, lut, out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void BM_Bilinear_OpenCV(benchmark::State& state)
{
    cv::setNumThreads(1);
    const cv::Mat src(kHeight, kWidth, CV_8UC1, const_cast<uint8_t*>(TheScene().mosaic.data()));
    cv::Mat out(kHeight, kWidth, CV_8UC3);
    for (auto _ : state) {
        // OpenCV names a phase by the second row's second and third pixels: RGGB is "BG".
        cv::cvtColor(src, out, cv::COLOR_BayerBG2RGB);
        benchmark::ClobberMemory();
    }
    // A matrix that cv::Mat allocates itself has no gaps between its rows, so its data can be
    // passed on like the plain buffers of the other benchmarks.
    Finish(state, out.data, false);
}

void BM_Ahd_Imscribe(benchmark::State& state)
{
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3);
    const uint8_t* mosaic = TheScene().mosaic.data();
    for (auto _ : state) {
        ZKR_DemosaicConvert(0, mosaic, out.data(), kWidth, kHeight, BAYER_RG, BAYER_AHD, 0);
        benchmark::ClobberMemory();
    }
    Finish(state, out.data(), false);
}

void BM_Ahd_Dc1394(benchmark::State& state)
{
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3);
    const uint8_t* mosaic = TheScene().mosaic.data();
    for (auto _ : state) {
        dc1394_bayer_decoding_8bit(mosaic, out.data(), kWidth, kHeight, DC1394_COLOR_FILTER_RGGB,
                                   DC1394_BAYER_METHOD_AHD);
        benchmark::ClobberMemory();
    }
    Finish(state, out.data(), false);
}

} // namespace

// The function names become the benchmark names that the pairs in bench_main.cpp spell out as
// strings. Renaming one here, or adding arguments that extend its name, drops its row from the
// table unless the pair changes too.
BENCHMARK(BM_Bilinear_Imscribe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bilinear_SdkBgr8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bilinear_SdkBgr8Gains)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bilinear_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bilinear_OpenCVLut)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert20_SdkBgr8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert20_SdkBgr8Gains)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bilinear20_Imscribe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert20_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert20_OpenCVLut)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ahd_Imscribe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ahd_Dc1394)->Unit(benchmark::kMillisecond);
