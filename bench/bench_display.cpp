// Display paint cost against frame size: a 5 MP and a 0.3 MP frame, each fitted into an 800 x 600
// window (headless). The paint computes only the window's pixels, so both should cost about the
// same; ShowFrame adds the one copy of the frame that repaints need.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "display/Display.h"
#include "zkr/os/debug_sink.h"
#include "zkr/window/testing.h"

namespace {

struct Fixture {
    Display display;
    std::vector<uint8_t> pixels;
    FrameInfo frame{};
    Fixture(uint32_t width, uint32_t height, uint32_t pixType)
    {
        zkr::window::testing::UseBackend(zkr::window::testing::BackendKind::kHeadless);
        zkr::os::SetDebugSink([](const char*) {});
        display.Create(0, 0, 0);
        pixels.resize(size_t(width) * height);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint8_t(i * 31 + (i >> 11));
        frame.Width = width;
        frame.Height = height;
        frame.Size = uint32_t(pixels.size());
        frame.PixType = pixType;
        frame.Buffer = pixels.data();
        display.ShowFrame(&frame, 0);
    }
};

void Repaint(benchmark::State& state, uint32_t width, uint32_t height, uint32_t pixType)
{
    Fixture f(width, height, pixType);
    for (auto _ : state)
        benchmark::DoNotOptimize(f.display.Paint());
    state.counters["frame_MP"] = double(width) * height / 1e6;
}

void Show(benchmark::State& state, uint32_t width, uint32_t height, uint32_t pixType)
{
    Fixture f(width, height, pixType);
    for (auto _ : state)
        benchmark::DoNotOptimize(f.display.ShowFrame(&f.frame, 0));
    state.counters["frame_MP"] = double(width) * height / 1e6;
}

} // namespace

BENCHMARK_CAPTURE(Repaint, Mono8_0_3MP_reference, 640, 480, PIX_MONO8)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Repaint, Mono8_5MP, 2592, 1944, PIX_MONO8)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Repaint, BayerRG8_0_3MP_reference, 640, 480, PIX_BAYRG8)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Repaint, BayerRG8_5MP, 2592, 1944, PIX_BAYRG8)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Show, Mono8_0_3MP_reference, 640, 480, PIX_MONO8)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Show, Mono8_5MP, 2592, 1944, PIX_MONO8)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
