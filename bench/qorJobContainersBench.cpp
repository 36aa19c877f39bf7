// qorJobContainersBench.cpp (benchmarks)
// A repetition of 10 000 copies of a placed object (with its white cells) against one of 1 000
// in the same process: expansion time per copy should not grow with the count.

#include "NRipRepetition.h"

#include "NXML.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

std::unique_ptr<NRipRepetition> repetitionOf(int count)
{
    NXML xml;
    xml.SetAsString("<Repetition Count=\"" + std::to_string(count) +
                    "\" List=\"L\" Item=\"c\" MaxItems=\"100\" width=\"10\" height=\"10\">"
                    "<Object Id=\"1\" left=\"0\" top=\"0\" width=\"8\" height=\"8\"/>"
                    "</Repetition>");
    return std::make_unique<NRipRepetition>(&xml, nullptr);
}

// Seconds for one refactor that makes `count` copies; the expansion is dropped afterwards.
double expand(NRipRepetition& repetition)
{
    const Clock::time_point t0 = Clock::now();
    const int result = repetition.Refactor(0, nullptr);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    benchmark::DoNotOptimize(result);
    repetition.Unrefactor(0);
    return seconds;
}

// The small run is the baseline: the ratio of the time per copy, 10 000 against 1 000. Every
// element holds XML documents of its own, so the large run needs gigabytes: one untimed run
// first gives both runs memory the process already holds, and the ratio measures the
// expansion rather than the kernel's first touch of new pages.
void BM_RepetitionExpansionLinear(benchmark::State& state)
{
    auto small = repetitionOf(1000);
    auto large = repetitionOf(10000);
    expand(*large);
    double a = 0, b = 0;
    bool largeFirst = true;
    for (auto _ : state) {
        if (largeFirst) {
            a += expand(*large);
            b += expand(*small);
        } else {
            b += expand(*small);
            a += expand(*large);
        }
        largeFirst = !largeFirst;
    }
    const double n = double(state.iterations());
    state.counters["copies10000_ms"] = a / n * 1e3;
    state.counters["copies1000_ms"] = b / n * 1e3;
    state.counters["per_copy_ratio"] = (a / 10000) / (b / 1000);
}
BENCHMARK(BM_RepetitionExpansionLinear)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
