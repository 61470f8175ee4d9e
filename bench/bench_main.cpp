// Runs the benchmarks and ends with each of our paths as a ratio to its reference from the
// same run (median time ours / median time reference over the repetitions; below 1 is faster),
// with the spread of each side's repetitions and the PSNR where one was taken.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <map>
#include <string>

#include "zkr/os/debug_sink.h"

namespace {

struct Figure {
    std::vector<double> times; // one per repetition
    double psnr = -1;
    double Median() const
    {
        std::vector<double> t = times;
        std::sort(t.begin(), t.end());
        return t.empty() ? 0 : t[t.size() / 2];
    }
    // Half the range of the repetitions, as a share of the median.
    double Spread() const
    {
        const auto [low, high] = std::minmax_element(times.begin(), times.end());
        return times.empty() || Median() == 0 ? 0 : (*high - *low) / 2 / Median();
    }
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            Figure& f = figures_[run.benchmark_name()];
            f.times.push_back(run.GetAdjustedRealTime());
            const auto psnr = run.counters.find("psnr_db");
            if (psnr != run.counters.end())
                f.psnr = psnr->second.value;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        static const char* const pairs[][3] = {
            {"BM_Convert20_SdkBgr8", "BM_Convert20_OpenCV", "20 MP BGR8, SDK conversion / OpenCV default threads"},
            {"BM_Convert20_SdkBgr8Gains", "BM_Convert20_OpenCVLut", "20 MP BGR8 gains, SDK / OpenCV + LUT, default thr."},
            {"BM_Convert20_SdkBgr8Gains", "BM_Convert20_OpenCV", "20 MP BGR8 gains, SDK / OpenCV without LUT"},
            {"BM_Bilinear20_Imscribe", "BM_Convert20_OpenCV", "20 MP bilinear, writer export / OpenCV default thr."},
            {"BM_Bilinear_Imscribe", "BM_Bilinear_OpenCV", "bilinear 8-bit, writer export (RGB) / OpenCV"},
            {"BM_Bilinear_SdkBgr8", "BM_Bilinear_OpenCV", "bilinear 8-bit, SDK BGR8 identity tables / OpenCV"},
            {"BM_Bilinear_SdkBgr8Gains", "BM_Bilinear_OpenCV", "bilinear 8-bit, SDK BGR8 with gains / OpenCV"},
            {"BM_Bilinear_SdkBgr8Gains", "BM_Bilinear_OpenCVLut", "bilinear 8-bit, SDK BGR8 with gains / OpenCV + LUT"},
            {"BM_Ahd_Imscribe", "BM_Ahd_Dc1394", "AHD, writer export / libdc1394"},
            {"BM_Save_Jpeg_Imscribe", "BM_Save_Jpeg_Bare", "JPEG save / bare libjpeg-turbo"},
            {"BM_Save_Bmp_Imscribe", "BM_Save_Bmp_Writev", "BMP save / bare writev"},
            {"BM_Save_Bmp_Imscribe", "BM_Save_Bmp_Fwrite", "BMP save / bare fwrite"},
            {"BM_Save_Tiff_Imscribe", "BM_Save_Tiff_Bare", "TIFF save / bare libtiff"},
        };
        printf("\n%-52s %8s %18s %12s\n", "ours / reference (same run)", "time", "spread ours, ref", "PSNR dB");
        for (const auto& pair : pairs) {
            const auto ours = figures_.find(pair[0]), ref = figures_.find(pair[1]);
            if (ours == figures_.end() || ref == figures_.end() || ref->second.Median() == 0)
                continue;
            char psnr[64] = "";
            if (ours->second.psnr >= 0 && ref->second.psnr >= 0)
                snprintf(psnr, sizeof psnr, "%.2f vs %.2f", ours->second.psnr, ref->second.psnr);
            printf("%-52s %8.3f     +-%4.1f%%, %4.1f%% %12s\n", pair[2], ours->second.Median() / ref->second.Median(),
                   100 * ours->second.Spread(), 100 * ref->second.Spread(), psnr);
        }
    }

private:
    std::map<std::string, Figure> figures_;
};

} // namespace

int main(int argc, char** argv)
{
    zkr::os::SetDebugSink([](const char*) {}); // the writer's per-save diagnostics are not measured
    // Repetitions in random order by default, so a change of machine load hits ours and the
    // reference alike; arguments given on the command line come later and win.
    std::vector<char*> args{argv[0], const_cast<char*>("--benchmark_repetitions=5"),
                            const_cast<char*>("--benchmark_enable_random_interleaving=true")};
    args.insert(args.end(), argv + 1, argv + argc);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
