// colorSamplerBench.cpp (benchmarks)
// The colour sampler and the special-colour composition over a 4096 x 4096 design, in bands of
// 64 rows as the image operations hand them over, against plain code of the same shape: RGB
// "Methods" with 8 items against a loop of 8 table look-ups and multiplies per pixel; the
// special colour with 4 items against a memcpy of the base band, with the loop the processor gets
// and with each build of it. "ratio" is ours over plain.

#include "CColorSamplerIF.h"
#include "CColorSpecialIC.h"

#include "QorTakeTurns.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// kSide is a multiple of kBandRows, so the band loops cover the image in exactly 64 full bands
// with no short one at the end.
constexpr int kSide = 4096;
constexpr int kBandRows = 64;

// The work's result goes through DoNotOptimize, so the compiler cannot drop the work; the clock is
// read again only after it has finished.
template <class Work> double timed(Work work)
{
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(work());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An interleaved image of n channels with its bands of kBandRows rows.
struct Image
{
    int channels;
    std::vector<uint8_t> bytes;

    explicit Image(int n) : channels(n), bytes(static_cast<size_t>(kSide) * kSide * n) {}

    // A view, not a copy: the rectangle points into bytes, so the image must outlive it, and top
    // may be at most kSide - kBandRows.
    qorTypes::TImageRect band(int top)
    {
        qorTypes::TImageRect b{};
        b.version = 2;
        b.bounds = {top, 0, top + kBandRows, kSide};
        // The last channel is inclusive: 8 channels give 7.
        b.lastChannel = static_cast<int16_t>(channels - 1);
        // Steps are in bytes. Samples are interleaved, so the next pixel is channels bytes on, the
        // next row kSide * channels, and the next plane just 1.
        b.stepCols = channels;
        b.stepRows = static_cast<int64_t>(kSide) * channels;
        b.stepPlanes = 1;
        std::memcpy(b.planeMap, qorTypes::kNormalPlaneMap, sizeof b.planeMap);
        b.data = bytes.data() + static_cast<size_t>(top) * b.stepRows;
        return b;
    }

    // Tones with detail everywhere, about a quarter of them paper.
    void design()
    {
        for (size_t i = 0; i < bytes.size(); ++i) {
            // The product is cut to 32 bits and its top byte kept, which scatters neighbouring
            // samples: i = 1 gives 158, i = 2 gives 60, which becomes 255. Values below 64 are 64
            // of 256, hence the quarter of paper.
            const uint32_t v = static_cast<uint32_t>(i * 2654435761u) >> 24;
            bytes[i] = static_cast<uint8_t>(v < 64 ? 255 : v);
        }
    }
};

// One table per item, 256 tones of 4 bytes each, running from the item's full colour at tone 0 up
// to 255 at tone 255. For i = 1, k = 2 the full colour is 125, and tone 51 gives 125 + 130 * 51 /
// 255 = 151.
std::vector<uint8_t> tables(int count)
{
    std::vector<uint8_t> t(static_cast<size_t>(count) * 256 * 4);
    for (int i = 0; i < count; ++i)
        for (int tone = 0; tone < 256; ++tone)
            for (int k = 0; k < 4; ++k) {
                const int full = (i * 67 + k * 29) % 200;
                t[(static_cast<size_t>(i) * 256 + tone) * 4 + k] =
                    static_cast<uint8_t>(full + (255 - full) * tone / 255);
            }
    return t;
}

void BM_SamplerRGBMethodsOverPlainLookups(benchmark::State& state)
{
    const int items = 8;
    Image design(items);
    design.design();
    Image out(3), plainOut(3);
    const std::vector<uint8_t> colours = tables(items);

    CColorSamplerIF filter;
    // The settings are written straight into the filter's own data block, so they must all be in
    // place before the first Filter call.
    auto& d = *reinterpret_cast<TColorSamplerData*>(filter.GetFilterDataAddr());
    d.outputSpace = 0;
    d.simulationType = 0;
    d.itemCount = items;
    d.backPredominance = d.forePredominance = 255;
    d.supportDensity = 255;
    d.maxInk = items * 255;
    for (int i = 0; i < items; ++i) {
        d.sourceChannel[i] = i;
        d.transparency[i] = 255;
        d.method[i] = 3;
        // Only the address is stored, so colours must stay alive and unchanged while the filter
        // runs. 1024 is one table: 256 tones of 4 bytes.
        d.colorTables[i] = colours.data() + static_cast<size_t>(i) * 1024;
    }

    auto ours = [&] {
        return timed([&] {
            int16_t result = 0;
            for (int top = 0; top < kSide; top += kBandRows) {
                qorTypes::TImageRect src = design.band(top), dst = out.band(top);
                qorTypes::VRect r{0, 0, kBandRows, kSide};
                // OR keeps a nonzero answer from any band in the value handed to timed.
                result |= filter.Filter(&src, &dst, &r, &r);
            }
            return result;
        });
    };
    auto plain = [&] {
        return timed([&] {
            const uint8_t* from = design.bytes.data();
            uint8_t* to = plainOut.bytes.data();
            for (size_t p = 0; p < static_cast<size_t>(kSide) * kSide; ++p) {
                int x[3] = {255, 255, 255};
                for (int i = 0; i < items; ++i) {
                    // Same layout as tables() writes: item, then tone, then 4 bytes, of which the
                    // loop below uses the first three.
                    const uint8_t* e =
                        colours.data() + (static_cast<size_t>(i) * 256 + from[i]) * 4;
                    // Adding 255 before the shift keeps white exact: 255 * 255 + 255 = 65280, and
                    // 65280 >> 8 = 255. Starting from white, the first item therefore gives its
                    // table value unchanged.
                    for (int k = 0; k < 3; ++k)
                        x[k] = (x[k] * e[k] + 255) >> 8;
                }
                for (int k = 0; k < 3; ++k)
                    to[k] = static_cast<uint8_t>(x[k]);
                from += items;
                to += 3;
            }
            return plainOut.bytes[7];
        });
    };
    // These untimed runs fill both outputs for the comparison below and keep first-use costs out
    // of the totals.
    ours();
    plain();
    // Multiply items from white are the plain products, paper tones included.
    if (out.bytes != plainOut.bytes) {
        state.SkipWithError("the sampler and the plain loop disagree");
        return;
    }
    // takeTurns runs the benchmark loop itself, so the iteration count is read only after it
    // returns.
    const auto totals = takeTurns(state, ours, plain);
    state.counters["ratio"] = totals.first / std::max(totals.second, 1e-12);
    state.counters["ms_ours"] = totals.first * 1e3 / static_cast<double>(state.iterations());
}

// Shared by both special-colour benchmarks; whichever four-ink loop is selected when it is called
// is the one measured. The baseline only copies the base, so the ratio is the cost of composing
// relative to a copy.
void specialColourOverBaseMemcpy(benchmark::State& state)
{
    const int items = 4;
    Image base(4), tones(items), dst(4), plainDst(4);
    base.design();
    tones.design();

    CColorSpecialIC composition;
    auto& d = *reinterpret_cast<TColorSpecialData*>(composition.GetFilterDataAddr());
    d.itemCount = items;
    const int methods[items] = {2, 4, 3, 5};
    for (int i = 0; i < items; ++i) {
        d.sourceChannel[i] = i;
        d.method[i] = methods[i];
        // Each item gets both zero and nonzero ink levels: item 0 has 0, 80, 120, 0 and item 1 has
        // 41, 82, 0, 163.
        d.inkLevels[i].count = 4;
        for (int k = 0; k < 4; ++k)
            d.inkLevels[i].level[k] = static_cast<uint8_t>((k + i) % 3 ? 40 * (k + 1) + i : 0);
    }

    auto ours = [&] {
        return timed([&] {
            int16_t result = 0;
            for (int top = 0; top < kSide; top += kBandRows) {
                qorTypes::TImageRect b = base.band(top), t = tones.band(top), o = dst.band(top);
                qorTypes::VRect r{0, 0, kBandRows, kSide};
                result |= composition.Filter(&b, &t, &o, &r, &r, &r);
            }
            return result;
        });
    };
    auto plain = [&] {
        return timed([&] {
            // 4096 * 64 * 4 bytes, 1 MiB per copy, in the same bands as the composition.
            const size_t bandBytes = static_cast<size_t>(kSide) * kBandRows * 4;
            for (int top = 0; top < kSide; top += kBandRows) {
                const size_t at = static_cast<size_t>(top) * kSide * 4;
                std::memcpy(plainDst.bytes.data() + at, base.bytes.data() + at, bandBytes);
            }
            return plainDst.bytes[7];
        });
    };
    ours();
    plain();
    const auto totals = takeTurns(state, ours, plain);
    state.counters["ratio"] = totals.first / std::max(totals.second, 1e-12);
    state.counters["ms_ours"] = totals.first * 1e3 / static_cast<double>(state.iterations());
}

// With the loop the processor gets.
void BM_SpecialColourOverBaseMemcpy(benchmark::State& state)
{
    specialColourOverBaseMemcpy(state);
}

// With each build of the four-ink loop: 0 plain, 1 AVX2, 2 AVX-512.
void BM_SpecialColourLoopOverBaseMemcpy(benchmark::State& state)
{
    // The choice belongs to the class, not to one object, so it would carry over into later
    // benchmarks; the loop in use is remembered here and put back after the run.
    const auto used = CColorSpecialIC::UsedFourInkLoop();
    if (!CColorSpecialIC::UseFourInkLoop(
            static_cast<CColorSpecialIC::FourInkLoop>(state.range(0)))) {
        state.SkipWithError("this processor lacks the loop");
        return;
    }
    specialColourOverBaseMemcpy(state);
    CColorSpecialIC::UseFourInkLoop(used);
}

} // namespace

// The fixed iteration counts are even, so ours and plain each go first equally often: 3 times each
// here, 5 in the two below.
BENCHMARK(BM_SamplerRGBMethodsOverPlainLookups)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_SpecialColourOverBaseMemcpy)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SpecialColourLoopOverBaseMemcpy)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->ArgName("loop")
    ->DenseRange(0, 2);
