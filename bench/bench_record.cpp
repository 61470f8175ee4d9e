// Recording: what KX_VideoRecordAddFrame costs the calling thread (a frame callback, usually),
// beside a bare memcpy of the same frame, both paced so that the encoder keeps up as it does with
// a camera. Runs from a folder of its own that holds the fake device plug-in, through which it
// opens an emulated DRN camera; frames go to the real video-record library.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "KX_SDK.h"
#include "zkr/emu/drn.h"

namespace {

DEVICE_HANDLE g_device = nullptr;
std::string g_folder;

std::vector<uint8_t> Frame(size_t bytes)
{
    std::vector<uint8_t> frame(bytes);
    for (size_t i = 0; i < bytes; ++i)
        frame[i] = uint8_t((i % 640) / 3 + i / 64000);
    return frame;
}

// Long enough for the writer thread to encode the frame before the next one comes.
std::chrono::milliseconds Pace(size_t bytes) { return std::chrono::milliseconds(2 + bytes / 150000); }

void BM_Record_AddFrame(benchmark::State& state)
{
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1)), bpp = uint32_t(state.range(2));
    const std::vector<uint8_t> frame = Frame(size_t(w) * h * bpp);
    const std::string file = g_folder + "/bench.avi";
    if (KX_VideoRecordInit(g_device, 0, file.c_str(), bpp, w, h, 25.0f, 0) != RESULT_OK) {
        state.SkipWithError("recording did not start");
        return;
    }
    for (int k = 0; k < 4; ++k) { // the recorder's buffers exist from here on
        KX_VideoRecordAddFrame(g_device, 0, frame.data(), 0xFFFFFFFFu);
        std::this_thread::sleep_for(Pace(frame.size()));
    }
    for (auto _ : state) {
        if (KX_VideoRecordAddFrame(g_device, 0, frame.data(), 0xFFFFFFFFu) != RESULT_OK)
            state.SkipWithError("frame refused");
        state.PauseTiming();
        std::this_thread::sleep_for(Pace(frame.size()));
        state.ResumeTiming();
    }
    if (KX_VideoRecordFini(g_device, 0) != RESULT_OK)
        state.SkipWithError("recording did not finish");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}

void BM_Record_Memcpy(benchmark::State& state)
{
    const size_t bytes = size_t(state.range(0)) * size_t(state.range(1)) * size_t(state.range(2));
    const std::vector<uint8_t> frame = Frame(bytes);
    std::vector<std::vector<uint8_t>> targets(4, std::vector<uint8_t>(bytes, 1));
    size_t next = 0;
    for (auto _ : state) {
        std::memcpy(targets[next].data(), frame.data(), bytes);
        benchmark::DoNotOptimize(targets[next].data());
        benchmark::ClobberMemory();
        next = (next + 1) % targets.size();
        state.PauseTiming();
        std::this_thread::sleep_for(Pace(bytes));
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void Sizes(benchmark::internal::Benchmark* b)
{
    b->Args({640, 480, 3})->Args({1920, 1080, 1})->Args({2592, 1944, 1})->Iterations(60)->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_Record_AddFrame)->Apply(Sizes);
BENCHMARK(BM_Record_Memcpy)->Apply(Sizes);

// Prints each size's AddFrame time as a ratio to the memcpy of the same run (median over the
// repetitions; 1 means the add costs only the copy).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                m_times[run.run_name.function_name][run.run_name.args].push_back(run.GetAdjustedRealTime());
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-40s %10s\n", "KX_VideoRecordAddFrame / memcpy", "time");
        for (auto& [args, ours] : m_times["BM_Record_AddFrame"]) {
            auto& reference = m_times["BM_Record_Memcpy"][args];
            if (!ours.empty() && !reference.empty())
                std::printf("%-40s %10.3f\n", args.c_str(), Median(ours) / Median(reference));
        }
    }

private:
    static double Median(std::vector<double> t)
    {
        std::sort(t.begin(), t.end());
        return t[t.size() / 2];
    }
    std::map<std::string, std::map<std::string, std::vector<double>>> m_times;
};

} // namespace

int main(int argc, char** argv)
{
    // A table, settings folder and video folder of the benchmark's own.
    char folder[] = "/tmp/zkr_bench_record_XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    g_folder = folder;
    setenv("ZKR_SHM_NAME", "/zkr_bench_record", 1);
    setenv("ZKR_SETTINGS_DIR", (g_folder + "/settings").c_str(), 1);
    zkr::emu::DrnCameraSpec camera;
    camera.serial = 4711;
    zkr::emu::Drn().AddCamera(camera);
    uint8_t count = 0;
    if (KX_DeviceScan(&count, FAMILY_ANY) != RESULT_OK || KX_DeviceOpen("4711", &g_device, DEVICE_SN, FAMILY_ANY) != RESULT_OK) {
        std::fprintf(stderr, "no device to record from\n");
        return 1;
    }

    std::vector<char*> args{argv[0], const_cast<char*>("--benchmark_repetitions=5"),
                            const_cast<char*>("--benchmark_enable_random_interleaving=true")};
    args.insert(args.end(), argv + 1, argv + argc);
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    KX_DeviceClose(&g_device);
    std::remove((g_folder + "/bench.avi").c_str());
    return 0;
}
