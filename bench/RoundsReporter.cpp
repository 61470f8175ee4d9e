// Interleaved rounds of Google Benchmark runs and their summary table.
#include "RoundsReporter.h"

#include "Spread.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <unistd.h>

namespace bench {
namespace {

// One benchmark's times, by round (a round may hold several repetitions).
struct Figure {
    // Indexed by round number; a round in which the benchmark gave no valid time stays an empty
    // vector.
    std::vector<std::vector<double>> rounds;
    benchmark::TimeUnit unit = benchmark::kNanosecond;
    // Negative until a run reports a psnr_db counter; PrintTable tests for that.
    double psnr = -1;

    bool Ran(size_t round) const { return round < rounds.size() && !rounds[round].empty(); }
    // Indexes without a bounds check, so call it only for a round where Ran is true. Repetitions
    // within the round reduce to their median.
    double In(size_t round) const { return SpreadOf(rounds[round]).median; }
};

class RoundsReporter : public benchmark::ConsoleReporter {
public:
    RoundsReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    bool ReportContext(const Context& context) override
    {
        // The library reports its context on each RunSpecifiedBenchmarks call, so later rounds
        // skip the banner. Returning true still matters, since false would keep the benchmarks
        // from running.
        if (m_contextShown)
            return true;
        m_contextShown = true;
        return ConsoleReporter::ReportContext(context);
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Failed runs have no usable time, and aggregate rows such as mean or median would
            // count the same repetitions twice.
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            Figure& f = m_figures[run.benchmark_name()];
            // Growing up to the current round leaves empty vectors for any rounds this benchmark
            // missed, which keeps indexes aligned between benchmarks.
            if (f.rounds.size() <= m_round)
                f.rounds.resize(m_round + 1);
            // Per call and calling thread: a run of several threads reports its wall time over the
            // calls of all of them.
            f.rounds[m_round].push_back(run.GetAdjustedRealTime() * double(run.threads));
            f.unit = run.time_unit;
            const auto psnr = run.counters.find("psnr_db");
            if (psnr != run.counters.end())
                f.psnr = psnr->second.value;
        }
    }

    // Call once after each full run; otherwise the next round's times join the previous round's as
    // if they were repetitions.
    void NextRound() { ++m_round; }

    void PrintTable(const char* title, const std::vector<Pair>& pairs) const
    {
        const auto cell = [](const Spread& s, int decimals) {
            char text[96];
            std::snprintf(text, sizeof text, "%.*f (%.*f..%.*f)", decimals, s.median, decimals, s.low, decimals, s.high);
            return std::string(text);
        };
        std::printf("\n| %s | ratio (median) | spread | ours | reference | PSNR dB, ours / reference |\n", title);
        std::printf("|---|---|---|---|---|---|\n");
        for (const Pair& pair : pairs) {
            // Looked up by the full benchmark name, including any argument or thread suffix. A
            // pair with either side absent, for example through a filter, gets no row.
            const auto ours = m_figures.find(pair.ours), reference = m_figures.find(pair.reference);
            if (ours == m_figures.end() || reference == m_figures.end())
                continue;
            std::vector<double> ratios, a, b;
            for (size_t r = 0; r < std::min(ours->second.rounds.size(), reference->second.rounds.size()); ++r) {
                // Only rounds where both sides ran count, and the test on the reference keeps the
                // division below from dividing by zero.
                if (!ours->second.Ran(r) || !reference->second.Ran(r) || reference->second.In(r) <= 0)
                    continue;
                a.push_back(ours->second.In(r));
                b.push_back(reference->second.In(r));
                // Dividing within a round cancels load common to both sides: 10 against 20 and, in
                // a slower round, 30 against 60 both give 0.5. Nothing converts units here, so
                // both benchmarks of a pair must report in the same time unit.
                ratios.push_back(a.back() / b.back());
            }
            if (ratios.empty())
                continue;
            const Spread ratio = SpreadOf(ratios);
            char psnr[64] = "";
            if (ours->second.psnr >= 0 && reference->second.psnr >= 0)
                std::snprintf(psnr, sizeof psnr, "%.2f / %.2f", ours->second.psnr, reference->second.psnr);
            const char* unit = benchmark::GetTimeUnitString(ours->second.unit);
            std::printf("| %s | %.3f | %.3f..%.3f | %s %s | %s %s | %s |\n", pair.label, ratio.median, ratio.low,
                        ratio.high, cell(SpreadOf(a), 2).c_str(), unit, cell(SpreadOf(b), 2).c_str(),
                        benchmark::GetTimeUnitString(reference->second.unit), psnr);
        }
        std::fflush(stdout);
    }

private:
    std::map<std::string, Figure> m_figures;
    size_t m_round = 0;
    bool m_contextShown = false;
};

} // namespace

int RunInRounds(int argc, char** argv, int rounds, const char* title, const std::vector<Pair>& pairs)
{
    // Each round in another order, so a change of machine load hits ours and the reference alike;
    // options given on the command line come later and win.
    std::vector<char*> args{argv[0], const_cast<char*>("--benchmark_enable_random_interleaving=true")};
    // --rounds= is taken out here because the library does not know it and would report it as
    // unrecognized. Text that is no number reads as 0 and is raised to 1.
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 9));
        else
            args.push_back(argv[i]);
    }
    int count = int(args.size());
    // Removes the options it recognizes and lowers count, so whatever remains beyond the program
    // name is an error for the next check.
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    // One reporter serves all rounds, since the table needs the times collected across them.
    RoundsReporter reporter;
    for (int round = 0; round < rounds; ++round) {
        std::printf("\nround %d/%d\n", round + 1, rounds);
        // Pushes the heading out before a possibly long round, even when stdout is a pipe or a
        // file.
        std::fflush(stdout);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.NextRound();
    }
    std::printf("\nMedians of %d interleaved rounds; each ratio (time ours / reference, below 1 is faster) formed "
                "within a round, with the lowest and highest round; times per call and calling thread\n",
                rounds);
    reporter.PrintTable(title, pairs);
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
