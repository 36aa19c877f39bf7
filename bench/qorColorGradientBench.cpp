// qorColorGradientBench.cpp (bench)
// NGradient::BufferAddr of a three-stop RGB gradient at 65 536 steps (HSB pass and LCH blend),
// against a plain loop interpolating the same stops with the same formulas through one kept
// direct transform. "ratio" is the gradient's time over the loop's, both in the same run;
// "ms" is one gradient table.

#include "NGradient.h"

#include "QorTakeTurns.h"
#include "qorCMM.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const unsigned kSteps = 65536;

struct Stop
{
    int position;
    float rgb[4];
};

// A dark, unsaturated first stop, so the LCH blend runs over the HSB pass.
const Stop kStops[] = {
    {0, {0.05f, 0.05f, 0.07f, 0}}, {30000, {0.9f, 0.3f, 0.1f, 0}}, {65535, {1, 1, 1, 0}},
};

NGradient gradient()
{
    NGradient g(kSteps, 1u);
    for (const Stop& stop : kStops)
        g.SetColor(static_cast<unsigned>(stop.position), NColor(1u, 3u, stop.rgb), 0);
    return g;
}

double ramp(double a, double b, double s, double span)
{
    if (a == 0.0)
        return 0.0;
    return a * (1.0 - static_cast<float>(1.0 - (a - (a - b) * s / span) / a));
}

// One pass of the plain loop: the formulas of one method, each entry converted back to RGB.
void plainPass(qorCMMTransform t, bool hsb, double weight, std::vector<uint16_t>& table)
{
    const int from = hsb ? qorCMM_HSB32 : qorCMM_LCH32;
    const double turn = hsb ? 1.0 : 360.0;
    const unsigned hue = hsb ? 0 : 2, level = hsb ? 2 : 0;
    for (size_t i = 1; i < std::size(kStops); ++i) {
        float a[4] = {}, b[4] = {};
        qorCMM_ConvertColors(t, kStops[i - 1].rgb, qorCMM_RGB32, a, from, 1, nullptr);
        qorCMM_ConvertColors(t, kStops[i].rgb, qorCMM_RGB32, b, from, 1, nullptr);
        const int pa = kStops[i - 1].position, pb = kStops[i].position;
        // An end near white keeps the start hue.
        const double white = hsb ? b[1] * b[1] + (b[2] - 1) * (b[2] - 1)
                                 : (b[0] - 100) * (b[0] - 100) + b[1] * b[1];
        if (white < (hsb ? 2.0 / 255 : 50.0))
            b[hue] = a[hue];
        const double span = pb - pa, d = b[hue] - a[hue];
        for (int k = pa; k <= pb; ++k) {
            const double tt = pb - k, s = k - pa;
            double h;
            if (std::fabs(d) < turn / 2)
                h = b[hue] - d * tt / span;
            else if (a[hue] > b[hue])
                h = (b[hue] + turn) - (b[hue] + turn - a[hue]) * tt / span;
            else
                h = b[hue] - (d - turn) * tt / span;
            h = hsb ? h - std::floor(h) : std::fmod(std::fmod(h, 360.0) + 360.0, 360.0);
            float c[4] = {};
            c[hue] = static_cast<float>(h);
            c[1] = static_cast<float>(ramp(a[1], b[1], s, span));
            c[level] = static_cast<float>(b[level] - (b[level] - a[level]) * tt / span);
            float rgb[4] = {};
            qorCMM_ConvertColors(t, c, from, rgb, qorCMM_RGB32, 1, nullptr);
            for (int n = 0; n < 3; ++n) {
                uint16_t& out = table[static_cast<size_t>(k) * 3 + n];
                const double fresh = std::floor(rgb[n] * 65535.0 + 0.5);
                out = static_cast<uint16_t>(out * (1 - weight) + fresh * weight + 0.5);
            }
        }
    }
}

void BM_GradientTableAgainstPlainLoop(benchmark::State& state)
{
    const NGradient ours = gradient();
    std::vector<uint16_t> mine(kSteps * 3), theirs(kSteps * 3);
    unsigned long size = mine.size() * 2;
    qorCMMTransform kept = qorCMM_CreateDirectColorTrans(nullptr);
    // The mixing weight of the first stop, as the gradient computes it.
    float lch[4] = {};
    qorCMM_ConvertColors(kept, kStops[0].rgb, qorCMM_RGB32, lch, qorCMM_LCH32, 1, nullptr);
    const double w = std::min(lch[0] + lch[1], 25.0f) / 25.0;
    const auto [oursTime, plainTime] = takeTurns(
        state,
        [&] {
            const Clock::time_point t0 = Clock::now();
            if (ours.BufferAddr(mine.data(), &size) != 0)
                std::abort();
            return std::chrono::duration<double>(Clock::now() - t0).count();
        },
        [&] {
            const Clock::time_point t0 = Clock::now();
            std::fill(theirs.begin(), theirs.end(), 0);
            plainPass(kept, true, 1.0, theirs);
            plainPass(kept, false, 1.0 - w, theirs);
            return std::chrono::duration<double>(Clock::now() - t0).count();
        });
    qorCMM_CloseTransform(&kept, nullptr);
    int worst = 0;
    size_t where = 0;
    for (size_t i = 0; i < mine.size(); ++i) {
        const int gap = std::abs(int(mine[i]) - int(theirs[i]));
        if (gap > worst) {
            worst = gap;
            where = i;
        }
    }
    state.counters["where"] = static_cast<double>(where);
    if (worst > 2)
        state.SkipWithError("the gradient and the plain loop disagree");
    state.counters["ratio"] = oursTime / std::max(plainTime, 1e-12);
    state.counters["ms"] = 1000.0 * oursTime / static_cast<double>(state.iterations());
    state.counters["worst"] = worst;
}

}   // namespace

BENCHMARK(BM_GradientTableAgainstPlainLoop)->Unit(benchmark::kMillisecond);
