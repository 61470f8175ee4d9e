// Demosaic benchmarks: the writer's bilinear and AHD exports and the SDK's BGR8 bilinear against
// OpenCV's bilinear (one thread) and libdc1394's AHD on the same 5 MP mosaic, each with its PSNR.
#include <benchmark/benchmark.h>

#include <dc1394/conversions.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "BenchImages.h"
#include "ZKR_Imscribe.h"
#include "frame/FrameConvertDemosaic.h"

namespace {

constexpr uint32_t kWidth = 2592, kHeight = 1944, kMargin = 6;

struct Scene {
    std::vector<uint8_t> truth = bench::MakeScene(kWidth, kHeight);
    std::vector<uint8_t> mosaic = bench::MosaicRggb(truth, kWidth, kHeight);
};

const Scene& TheScene()
{
    static const Scene scene;
    return scene;
}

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
        DemosaicBilinear8(mosaic, out.data(), kWidth, kHeight, BAYER_RG, lut, lut, lut);
        benchmark::ClobberMemory();
    }
    Finish(state, out.data(), true);
}

void BM_Bilinear_SdkBgr8Gains(benchmark::State& state)
{
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3);
    uint8_t lutR[256], lutG[256], lutB[256];
    for (int i = 0; i < 256; ++i) {
        lutR[i] = uint8_t(std::min(255, i * 5 / 4));
        lutG[i] = uint8_t(i);
        lutB[i] = uint8_t(i * 7 / 8);
    }
    const uint8_t* mosaic = TheScene().mosaic.data();
    for (auto _ : state) {
        DemosaicBilinear8(mosaic, out.data(), kWidth, kHeight, BAYER_RG, lutR, lutG, lutB);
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

BENCHMARK(BM_Bilinear_Imscribe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bilinear_SdkBgr8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bilinear_SdkBgr8Gains)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bilinear_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ahd_Imscribe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ahd_Dc1394)->Unit(benchmark::kMillisecond);
