// qorColorBench.cpp (bench)
// NColor::Convert RGB to HSB and back for a 65 536-entry table, against the same round trip made
// with qorCMM's direct transform called plainly (create, convert, close per colour and step),
// as a gradient table converts its entries. "ratio" is NColor's time over the baseline's, both
// measured in the same run.

#include "NColor.h"

#include "qorCMM.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const int kColors = 65536;

std::vector<float> testColors()
{
    std::vector<float> rgb(static_cast<size_t>(kColors) * 4);
    uint32_t seed = 2026;
    for (size_t i = 0; i < rgb.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        rgb[i] = i % 4 == 3 ? 0.0f : static_cast<float>(seed >> 8) / 16777216.0f;
    }
    return rgb;
}

// One colour there and back through a direct transform made and closed for each step.
void plainRoundTrip(const float* rgb, float* out)
{
    float hsb[4] = {};
    qorCMMTransform there = qorCMM_CreateDirectColorTrans(nullptr);
    qorCMM_ConvertColors(there, rgb, qorCMM_RGB32, hsb, qorCMM_HSB32, 1, nullptr);
    qorCMM_CloseTransform(&there, nullptr);
    qorCMMTransform back = qorCMM_CreateDirectColorTrans(nullptr);
    qorCMM_ConvertColors(back, hsb, qorCMM_HSB32, out, qorCMM_RGB32, 1, nullptr);
    qorCMM_CloseTransform(&back, nullptr);
}

void BM_NColorRoundTripOverDirectTransforms(benchmark::State& state)
{
    const std::vector<float> rgb = testColors();
    // The colours are made once: a round trip brings each back into RGB for the next one.
    std::vector<NColor> colors;
    colors.reserve(kColors);
    for (int i = 0; i < kColors; ++i)
        colors.emplace_back(1u, 3u, &rgb[static_cast<size_t>(i) * 4]);
    std::vector<float> theirs(static_cast<size_t>(kColors) * 4);
    Clock::duration colorTime{}, baselineTime{};
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        for (NColor& color : colors) {
            color.Convert(6u, nullptr);
            color.Convert(1u, nullptr);
        }
        Clock::time_point t1 = Clock::now();
        for (int i = 0; i < kColors; ++i)
            plainRoundTrip(&rgb[static_cast<size_t>(i) * 4], &theirs[static_cast<size_t>(i) * 4]);
        baselineTime += Clock::now() - t1;
        colorTime += t1 - t0;
        benchmark::DoNotOptimize(colors.data());
        benchmark::DoNotOptimize(theirs.data());
    }
    for (int i = 0; i < kColors; ++i) {
        for (int c = 0; c < 3; ++c) {
            if (std::fabs(colors[size_t(i)][unsigned(c)] - theirs[size_t(i) * 4 + c]) > 1e-5) {
                state.SkipWithError("NColor and the plain transforms disagree");
                return;
            }
        }
    }
    state.counters["ratio"] = double(colorTime.count())
                              / double(std::max<int64_t>(1, baselineTime.count()));
    state.counters["colors"] = kColors;
}

}   // namespace

BENCHMARK(BM_NColorRoundTripOverDirectTransforms)->Unit(benchmark::kMillisecond);
