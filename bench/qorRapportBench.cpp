// qorRapportBench.cpp (bench)
// The rapport handle's walk over a large area against a plain loop over the same tiles,
// reported as the ratio of their times; the classes' walk beside it shows what the per-piece
// call into the shared library adds.

#include "NRapport.h"
#include "qorRapport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace {

// An 8192 x 8192 area over a 100 x 80 tile whose columns drop by a third of its height.
const int kArea = 8192;
const int kTileWidth = 100;
const int kTileHeight = 80;

// What a caller does with each piece: here, add up its rectangles.
struct Totals
{
    int64_t pieces = 0;
    int64_t pixels = 0;
    int64_t coordinates = 0;

    void add(int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh)
    {
        ++pieces;
        pixels += int64_t(dw) * dh;
        coordinates += int64_t(sx) + sy + sw + sh + dx + dy + dw + dh;
    }
};

Totals walkHandle(qorRappHandle handle)
{
    Totals t;
    int sx, sy, sw, sh, dx, dy, dw, dh;
    int more = qorRapp_InitRepeat(handle, 0, 0, kArea, kArea, &sx, &sy, &sw, &sh, &dx, &dy,
                                  &dw, &dh);
    while (more) {
        t.add(sx, sy, sw, sh, dx, dy, dw, dh);
        more = qorRapp_GetNextRect(handle, &sx, &sy, &sw, &sh, &dx, &dy, &dw, &dh);
    }
    return t;
}

int64_t floorDiv(int64_t a, int64_t b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The straightforward loop: every column of the area, every tile of the column that meets it,
// clipped, with the drop's cycle of three columns (26, 26, then 28 pixels).
Totals plainLoop()
{
    const int64_t drop = kTileHeight / 3;
    const int64_t last = kTileHeight - 2 * drop;
    Totals t;
    for (int64_t i = 0; i * kTileWidth < kArea; ++i) {
        int64_t q = floorDiv(i, 3);
        int64_t shift = (i - q) * drop + q * last;
        int64_t first = shift - floorDiv(shift, kTileHeight) * kTileHeight - kTileHeight;
        int left = int(i * kTileWidth);
        int right = std::min(left + kTileWidth, kArea);
        for (int64_t v = first; v < kArea; v += kTileHeight) {
            int top = int(std::max<int64_t>(v, 0));
            int bottom = int(std::min<int64_t>(v + kTileHeight, kArea));
            if (top >= bottom)
                continue;
            t.add(0, int(top - v), right - left, bottom - top, left, top, right - left,
                  bottom - top);
        }
    }
    return t;
}

// The loop a caller would write from the repeat's parameters alone: every tile of the index
// box that covers the area (the drop moves later columns up by up to 2,200 pixels), each placed
// by the lattice formula and clipped on both axes.
Totals genericLoop()
{
    const int64_t drop = kTileHeight / 3;
    const int64_t last = kTileHeight - 2 * drop;
    const int64_t columns = (kArea + kTileWidth - 1) / kTileWidth;
    const int64_t rise = (columns - 1) * kTileHeight / 3 + kTileHeight;
    Totals t;
    for (int64_t i = -1; i <= columns; ++i) {
        for (int64_t j = -1 - rise / kTileHeight; j <= kArea / kTileHeight + 1; ++j) {
            int64_t q = floorDiv(i, 3);
            int64_t h = i * kTileWidth;
            int64_t v = j * kTileHeight + (i - q) * drop + q * last;
            int64_t top = std::max<int64_t>(v, 0), left = std::max<int64_t>(h, 0);
            int64_t bottom = std::min<int64_t>(v + kTileHeight, kArea);
            int64_t right = std::min<int64_t>(h + kTileWidth, kArea);
            if (top >= bottom || left >= right)
                continue;
            t.add(int(left - h), int(top - v), int(right - left), int(bottom - top), int(left),
                  int(top), int(right - left), int(bottom - top));
        }
    }
    return t;
}

// The same walk on the classes, linked in: the algorithm without the per-piece call into the
// shared library.
Totals walkClasses(NRapport& rapport)
{
    Totals t;
    int sx, sy, sw, sh, dx, dy, dw, dh;
    bool more = rapport.InitRepeater(0, 0, kArea, kArea, &sx, &sy, &sw, &sh, &dx, &dy, &dw, &dh);
    while (more) {
        t.add(sx, sy, sw, sh, dx, dy, dw, dh);
        more = rapport.NRapport::GetNextVRect(&sx, &sy, &sw, &sh, &dx, &dy, &dw, &dh);
    }
    return t;
}

qorRappHandle makeHandle()
{
    return qorRapp_InitRapport(kArea, kArea, kTileWidth, kTileHeight, 0, 1, 3, 0, 0, 0, 0);
}

void BM_RapportWalk(benchmark::State& state)
{
    qorRappHandle handle = makeHandle();
    for (auto _ : state)
        benchmark::DoNotOptimize(walkHandle(handle));
    qorRapp_EndRapport(handle);
}

void BM_PlainTileLoop(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(plainLoop());
}

void BM_GenericTileLoop(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(genericLoop());
}

void BM_ClassWalk(benchmark::State& state)
{
    NRapport rapport(kArea, kArea, kTileWidth, kTileHeight, 0, 1, 3, 0, 0, 0, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(walkClasses(rapport));
}

bool sameTotals(const Totals& a, const Totals& b)
{
    return a.pieces == b.pieces && a.pixels == b.pixels && a.coordinates == b.coordinates;
}

// All in the same run: "ratio" is the handle's walk over the plain loop, "classRatio" the
// walk of the classes over it; "genericRatio" is the handle's walk over the generic loop.
void BM_WalkOverPlainLoop(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    qorRappHandle handle = makeHandle();
    NRapport rapport(kArea, kArea, kTileWidth, kTileHeight, 0, 1, 3, 0, 0, 0, 0);
    Totals a = walkHandle(handle), b = plainLoop(), c = walkClasses(rapport), d = genericLoop();
    if (!sameTotals(a, b) || !sameTotals(a, c) || !sameTotals(a, d)
        || a.pixels != int64_t(kArea) * kArea) {
        state.SkipWithError("the walks and the loop disagree");
        qorRapp_EndRapport(handle);
        return;
    }
    Clock::duration handleTime{}, classTime{}, loopTime{}, genericTime{};
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        benchmark::DoNotOptimize(walkHandle(handle));
        Clock::time_point t1 = Clock::now();
        benchmark::DoNotOptimize(walkClasses(rapport));
        Clock::time_point t2 = Clock::now();
        benchmark::DoNotOptimize(plainLoop());
        Clock::time_point t3 = Clock::now();
        benchmark::DoNotOptimize(genericLoop());
        genericTime += Clock::now() - t3;
        loopTime += t3 - t2;
        classTime += t2 - t1;
        handleTime += t1 - t0;
    }
    qorRapp_EndRapport(handle);
    double loop = double(std::max<Clock::rep>(1, loopTime.count()));
    state.counters["pieces"] = double(a.pieces);
    state.counters["ratio"] = double(handleTime.count()) / loop;
    state.counters["classRatio"] = double(classTime.count()) / loop;
    state.counters["genericRatio"] =
        double(handleTime.count()) / double(std::max<Clock::rep>(1, genericTime.count()));
}

} // namespace

BENCHMARK(BM_RapportWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClassWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainTileLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GenericTileLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalkOverPlainLoop)->Unit(benchmark::kMicrosecond);
