// qorInkTableBench.cpp (benchmarks)
// The 16-bit smooth ink table from 10 points against the 16-bit linear table of the same points
// in the same run; "ratio" is the smooth table's time over the linear one's. The smooth table
// must stay linear in the table size.

#include "QorTakeTurns.h"
#include "UColorFunc.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <vector>

namespace {

std::list<NItemLUT> tenPoints()
{
    std::list<NItemLUT> points;
    const int outputs[] = {0, 9000, 17000, 24000, 31000, 38000, 45000, 52000, 59000, 65535};
    for (int i = 0; i < 10; ++i)
        points.emplace_back(static_cast<unsigned short>(i * 65535 / 9),
                            static_cast<unsigned short>(outputs[i]));
    return points;
}

double timed(std::list<NItemLUT>& points, int mode, std::vector<unsigned short>& table)
{
    const auto start = std::chrono::steady_clock::now();
    UColorFunc::CalcularTaulaTinta(&points, table.data(), mode, 1.0);
    benchmark::DoNotOptimize(table.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SmoothInkTableOverLinear(benchmark::State& state)
{
    std::list<NItemLUT> points = tenPoints();
    std::vector<unsigned short> smooth(65536), linear(65536);
    const auto totals = takeTurns(
        state, [&] { return timed(points, 1, smooth); }, [&] { return timed(points, 0, linear); });
    // The two tables draw the same curve within the bend of the smooth one.
    int worst = 0;
    for (int k = 0; k < 65536; ++k)
        worst = std::max(worst, std::abs(int(smooth[k]) - int(linear[k])));
    state.counters["maxDifference"] = worst;
    state.counters["ratio"] = totals.first / std::max(totals.second, 1e-12);
}

} // namespace

BENCHMARK(BM_SmoothInkTableOverLinear)->Unit(benchmark::kMicrosecond);
