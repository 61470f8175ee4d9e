// A figure measured once a round, as the benchmarks report it: the median of the rounds with the
// lowest and the highest.
#pragma once

#include <algorithm>
#include <vector>

namespace bench {

struct Spread {
    double median = 0, low = 0, high = 0;
    bool valid = false; // false when no round gave the figure
};

inline Spread SpreadOf(std::vector<double> v)
{
    Spread s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    s.low = v.front();
    s.high = v.back();
    s.valid = true;
    return s;
}

} // namespace bench
