// halftoneBench.cpp (bench)
// Screening 8-bit rows of 10 000 pixels through the libHT_ interface (AM and FM) against a
// plain threshold loop over the same rows, reported as the ratio of their times (AM: at most
// 2); and the time (and peak memory) of building a seamless AM screen, plain screens (45
// degrees, a decimal ruling, an angle near the axis), a 45-degree two-cell supercell, a 1200 dpi
// / 150 lpi supercell and a three-cell supercell at 75 degrees, 50 lpi, 600 dpi, 1200 pixels
// wide (once 3600 x 3918 pixels). BM_A4PageOverPlainLoop screens a whole A4 page at 1200 dpi
// (9921 x 14031 pixels, a ramp across it) with AM screens (round 0 degrees 150 lpi, euclidean
// 15 degrees 133 lpi, square 0 degrees 133.3 lpi) against the plain loop over the same page
// (at most 2, as the rows).

#include "libHT.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace {

const int kWidth = 10000;
const int kRows = 64;
const int kMatrix = 257;

struct Rows
{
    Rows()
        : src(size_t(kWidth) * kRows), dst(size_t(kWidth)), thresholds(size_t(kMatrix) * kMatrix)
    {
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = uint8_t((i * 7 + i / kWidth * 13) % 256);
        for (size_t i = 0; i < thresholds.size(); ++i)
            thresholds[i] = int32_t(i * 40503 % 65536);
    }
    std::vector<uint8_t> src;
    std::vector<uint8_t> dst;
    std::vector<int32_t> thresholds;
};

// The baseline: dst = src >= thr[(x + ox) % W], on 16-bit tones.
int64_t plainRows(Rows& r)
{
    int64_t inked = 0;
    for (int y = 0; y < kRows; ++y) {
        const uint8_t* src = &r.src[size_t(y) * kWidth];
        const int32_t* thr = &r.thresholds[size_t(y % kMatrix) * kMatrix];
        const int ox = y * 31 % kMatrix;
        for (int x = 0; x < kWidth; ++x)
            r.dst[size_t(x)] = uint8_t(src[x] * 257 >= thr[(x + ox) % kMatrix]);
        inked += r.dst[0];
    }
    return inked;
}

int64_t screenRows(CHalftoneDLL* h, Rows& r)
{
    int64_t written = 0;
    for (int y = 0; y < kRows; ++y) {
        std::fill(r.dst.begin(), r.dst.end(), 0);
        written += libHT_ProcessarLiniaEx(h, 0, y, &r.src[size_t(y) * kWidth], r.dst.data(),
                                          kWidth, 1);
    }
    return written;
}

CHalftoneDLL* makeScreen(int kind)
{
    CHalftoneDLL* h = libHT_InitHT(8, kind == 0 ? 2 : 4, kWidth, 4000, 1, 1, 600, 600);
    switch (kind) {
    case 0: libHT_InitAMEx(h, 3, 0, 0, 0, 45, 60); break;         // AM, one cell
    case 1: libHT_InitFM(h, 0, nullptr, 0); break;                  // FM threshold matrix
    default: libHT_InitFM(h, 2, nullptr, 0); break;                 // FM mixed drop sizes
    }
    return h;
}

// Both in the same run; "ratio" is the screen's time over the plain loop's.
void BM_RowsOverPlainLoop(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    CHalftoneDLL* h = makeScreen(int(state.range(0)));
    Rows rows;
    Clock::duration screenTime{}, loopTime{};
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        benchmark::DoNotOptimize(screenRows(h, rows));
        Clock::time_point t1 = Clock::now();
        benchmark::DoNotOptimize(plainRows(rows));
        loopTime += Clock::now() - t1;
        screenTime += t1 - t0;
    }
    libHT_Done(h);
    state.counters["ratio"] =
        double(screenTime.count()) / double(std::max<int64_t>(1, loopTime.count()));
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kRows);
}

const int kPageWidth = 9921, kPageHeight = 14031;

// The plain loop over one page row, as plainRows does.
int64_t plainPageRow(const uint8_t* src, uint8_t* dst, const int32_t* thresholds, int y)
{
    const int32_t* thr = &thresholds[size_t(y % kMatrix) * kMatrix];
    const int ox = y * 31 % kMatrix;
    for (int x = 0; x < kPageWidth; ++x)
        dst[x] = uint8_t(src[x] * 257 >= thr[(x + ox) % kMatrix]);
    return dst[0];
}

// Both over the whole page in the same run; "ratio" is the screen's time over the plain loop's.
// Arguments: shape, angle in tenths of a degree, ruling in tenths of lpi.
void BM_A4PageOverPlainLoop(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    CHalftoneDLL* h = libHT_InitHT(8, 2, kPageWidth, kPageHeight, 1, 1, 1200, 1200);
    libHT_InitAMEx(h, int(state.range(0)), 0, 0, 0, double(state.range(1)) / 10,
                   double(state.range(2)) / 10);
    Rows rows;
    std::vector<uint8_t> src(size_t(kPageWidth) * 16), dst(static_cast<size_t>(kPageWidth));
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t((i % kPageWidth) * 256 / kPageWidth);
    Clock::duration screenTime{}, loopTime{};
    int64_t sum = 0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        for (int y = 0; y < kPageHeight; ++y) {
            std::fill(dst.begin(), dst.end(), 0);
            sum += libHT_ProcessarLiniaEx(h, 0, y, &src[size_t(y % 16) * kPageWidth], dst.data(),
                                          kPageWidth, 1);
        }
        Clock::time_point t1 = Clock::now();
        for (int y = 0; y < kPageHeight; ++y)
            sum += plainPageRow(&src[size_t(y % 16) * kPageWidth], dst.data(),
                                rows.thresholds.data(), y);
        loopTime += Clock::now() - t1;
        screenTime += t1 - t0;
    }
    benchmark::DoNotOptimize(sum);
    libHT_Done(h);
    state.counters["ratio"] =
        double(screenTime.count()) / double(std::max<int64_t>(1, loopTime.count()));
    state.SetItemsProcessed(int64_t(state.iterations()) * kPageWidth * kPageHeight);
}

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// A whole InitAMEx (adaptation, thresholds, measured normalisation); time per build.
void BM_BuildScreen(benchmark::State& state, int mode, double xres, double angle,
                    double frequency, int hiRes, int width)
{
    for (auto _ : state) {
        CHalftoneDLL* h = libHT_InitHT(8, 2, width, 5000, 1, 1, xres, xres);
        if (!libHT_InitAMEx(h, 3, mode, 0, hiRes, angle, frequency))
            state.SkipWithError("screen not built");
        libHT_Done(h);
    }
    state.counters["peakMB"] = peakMegabytes();
}

} // namespace

BENCHMARK_CAPTURE(BM_BuildScreen, Cell45, 0, 600, 45, 60, 0, 8000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);
BENCHMARK_CAPTURE(BM_BuildScreen, CellDecimalRuling, 0, 1200, 0, 133.3, 0, 8000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);
BENCHMARK_CAPTURE(BM_BuildScreen, CellNearAxis, 0, 1200, 0.005, 150, 0, 8000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);
BENCHMARK_CAPTURE(BM_BuildScreen, Supercell45, 2, 600, 45, 60, 0, 8000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);
BENCHMARK_CAPTURE(BM_BuildScreen, Supercell1200, 1, 1200, 15, 150, 1, 8000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_BuildScreen, Supercell3600x3918, 3, 600, 75, 50, 0, 1200)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_BuildScreen, Seamless, 5, 600, 15, 60, 0, 8000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_RowsOverPlainLoop)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_A4PageOverPlainLoop)
    ->Args({0, 0, 1500})
    ->Args({3, 150, 1330})
    ->Args({14, 0, 1333})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
