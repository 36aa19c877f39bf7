// QorTakeTurns.h (benchmarks)
// Ours and a plain baseline timed in one benchmark loop, taking turns going first so that
// neither gains from the other's caching.

#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <utility>

// Each callable answers the seconds it took; the answer is the two totals, ours first.
inline std::pair<double, double> takeTurns(benchmark::State& state,
                                           const std::function<double()>& ours,
                                           const std::function<double()>& plain)
{
    double oursTotal = 0, plainTotal = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        if (oursFirst) {
            oursTotal += ours();
            plainTotal += plain();
        }
        else {
            plainTotal += plain();
            oursTotal += ours();
        }
        oursFirst = !oursFirst;
    }
    return {oursTotal, plainTotal};
}
