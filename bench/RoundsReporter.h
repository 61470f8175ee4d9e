// Google Benchmark runs in interleaved rounds: every selected benchmark runs once a round, each
// round in a fresh random order, and each of our paths is set against its reference within each
// round. The summary is a Markdown table: the median of the per-round ratios with the lowest and
// highest round, and each side's time the same way.
#pragma once

#include <vector>

namespace bench {

struct Pair {
    const char* ours;      // benchmark names as Google Benchmark reports them
    const char* reference;
    const char* label;
};

// Runs the benchmarks that the command line selects (Google Benchmark's options, plus
// --rounds=N, default `rounds`), then prints the table, titled `title`, of every pair whose two
// sides ran. Returns the process's exit status.
int RunInRounds(int argc, char** argv, int rounds, const char* title, const std::vector<Pair>& pairs);

} // namespace bench
