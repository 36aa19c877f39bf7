// qorGeometricBench.cpp (benchmarks)
// The tiling iterator walking an 8192 x 8192 area in 64 x 64 tiles, with the grid origin off
// the area's corner, against a plain nested loop computing the same rectangles; "ratio" is the
// iterator's time over the loop's.

#include "QorTakeTurns.h"
#include "UVRectIterator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace {

// Both walks feed each rectangle to the same accumulator, so their totals can be compared. The
// benchmark first runs each walk once and stops with an error unless tile counts and pixel sums
// agree and the sum covers the whole area. Only then does it hand takeTurns two callables that
// return the seconds of one walk. Rectangle fields run top, left, bottom, right.
constexpr qorTypes::VRect kArea{5, 7, 5 + 8192, 7 + 8192};
constexpr uint64_t kTile = 64;
constexpr int64_t kOriginH = 3, kOriginV = 1;

struct Sum
{
    int64_t tiles = 0;
    int64_t pixels = 0;
};

void add(Sum& sum, const qorTypes::VRect& t)
{
    ++sum.tiles;
    sum.pixels += int64_t(t.right - t.left) * (t.bottom - t.top);
}

Sum iterate()
{
    Sum sum;
    qorTypes::VRect tile;
    UVRectIterator::InitialVRect(&kArea, &tile, kTile, kTile, kOriginH, kOriginV);
    do
        add(sum, tile);
    while (UVRectIterator::NextVRect(&kArea, &tile, kTile, kTile, kOriginH, kOriginV, 1));
    return sum;
}

Sum plainLoop()
{
    Sum sum;
    const int32_t tile = int32_t(kTile);
    // The first edges fall on the grid lines: 5 + 64 - (5 - 1) % 64 = 65 and 7 + 64 - (7 - 3) % 64
    // = 67, so the first tile is 60 x 60. Later edges add 64 and are clamped to the area, leaving
    // a last strip of 4 and 129 tiles each way.
    const int32_t firstBottom = kArea.top + tile - int32_t((kArea.top - kOriginV) % tile);
    const int32_t firstRight = kArea.left + tile - int32_t((kArea.left - kOriginH) % tile);
    for (int32_t top = kArea.top, bottom = std::min(kArea.bottom, firstBottom); top < kArea.bottom;
         top = bottom, bottom = std::min(kArea.bottom, bottom + tile))
        for (int32_t left = kArea.left, right = std::min(kArea.right, firstRight);
             left < kArea.right; left = right, right = std::min(kArea.right, right + tile))
            add(sum, qorTypes::VRect{top, left, bottom, right});
    return sum;
}

template <class Walk> double timed(Walk walk)
{
    const auto start = std::chrono::steady_clock::now();
    // Handing the result on keeps the compiler from dropping a walk whose sum is not read.
    benchmark::DoNotOptimize(walk());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_TileWalkOverPlainLoop(benchmark::State& state)
{
    const Sum a = iterate(), b = plainLoop();
    if (a.tiles != b.tiles || a.pixels != b.pixels || a.pixels != 8192LL * 8192) {
        state.SkipWithError("the iterator and the loop disagree");
        return;
    }
    const auto totals = takeTurns(
        state, [] { return timed(iterate); }, [] { return timed(plainLoop); });
    state.counters["tiles"] = double(a.tiles);
    state.counters["ratio"] = totals.first / std::max(totals.second, 1e-12);
}

} // namespace

BENCHMARK(BM_TileWalkOverPlainLoop)->Unit(benchmark::kMicrosecond);
