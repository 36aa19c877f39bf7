// qorColorOpsBench.cpp (benchmarks)
// qor_inklimit and qor_hsl evaluated into memory against a plain per-pixel loop over the same
// data, in the same process; each reports ours / plain as "ratio". The argument "threads" is
// libvips' worker count (the plain loop always runs on one thread).

#include "QorBenchSupport.h"
#include "QorColorParams.h"
#include "QorHeader.h"
#include "QorOperations.h"

#include <qorCMM.h>

#include <vips/vips.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace
{

// Times two colour operations on a 3000 x 3000 image, each next to a hand-written loop over the
// same samples. Each benchmark wraps one static buffer as a libvips image and gives compare two
// callables: one sends the operation through evaluate, the other runs the loop into a scratch
// buffer. The operation's parameters and the loop's constants are written separately, so a change
// to one needs the same change in the other or the ratio compares different work.
const char kProgram[] = "qorColorOps_bench";
const int kSide = 3000;

// Builds the operation on a fresh output and evaluates it into a memory image.
void evaluate(const std::function<int(VipsImage*)>& build)
{
    VipsImage* out = vips_image_new();
    VipsImage* memory = vips_image_new_memory();
    if (build(out))
        vips_error_exit("build failed");
    // Writing into the memory image is what pulls every pixel of out through the pipeline; without
    // it only the set-up would run.
    if (vips_image_write(out, memory))
        vips_error_exit("evaluation failed");
    benchmark::DoNotOptimize(memory->data);
    g_object_unref(memory);
    g_object_unref(out);
}

template <class T>
std::unique_ptr<T[]> scratch(size_t n)
{
    // new T[n] leaves numbers uninitialised, whereas make_unique or a vector would zero them first
    // and add that pass to the plain side's time.
    return std::unique_ptr<T[]>(new T[n]);
}

// ---- Ink limit -----------------------------------------------------------------------------

std::vector<uint8_t> cmykSamples()
{
    std::vector<uint8_t> samples(size_t(kSide) * kSide * 4);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint8_t((i * 2654435761u) >> 9);
    return samples;
}

void plainInkLimit(const uint8_t* in, uint8_t* out, size_t pixels, int limit, int locked)
{
    // The limit is a percentage summed over the four inks, in 255ths: 240 gives 612.
    const int units = limit * 255 / 100;
    for (size_t p = 0; p < pixels; ++p, in += 4, out += 4) {
        int total = 0;
        for (int b = 0; b < 4; ++b)
            total += 255 - in[b];
        const int lockedInk = 255 - in[locked];
        // Samples are inverted, 0 being full ink. The second test catches pixels whose only ink is
        // the locked one, where the division below would be by zero.
        if (total <= units || total == lockedInk) {
            std::copy(in, in + 4, out);
            continue;
        }
        // Only the unlocked inks shrink. Inks 250, 250, 250 with 100 locked total 850, so t = 512
        // / 750 = 0.683 and each 250 becomes 170, stored as 85; the new total is 610. The max
        // matters when the locked ink alone exceeds the limit.
        const double t = std::max(0.0, double(units - lockedInk) / double(total - lockedInk));
        for (int b = 0; b < 4; ++b)
            out[b] = b == locked ? in[b] : uint8_t(255 - int(double(255 - in[b]) * t));
    }
}

void BM_InkLimit(benchmark::State& state)
{
    startVips(kProgram);
    vips_concurrency_set(int(state.range(0)));
    // Static because libvips uses the buffer in place without copying it; it also serves both
    // thread counts.
    static const std::vector<uint8_t> samples = cmykSamples();
    VipsImage* in = vips_image_new_from_memory(samples.data(), samples.size(), kSide, kSide, 4,
                                               VIPS_FORMAT_UCHAR);
    in->Type = VIPS_INTERPRETATION_CMYK;
    const size_t pixels = size_t(kSide) * kSide;
    compare(state,
            [&] { evaluate([&](VipsImage* out) { return qor_inklimit(in, out, 240, 3); }); },
            [&] {
                auto out = scratch<uint8_t>(pixels * 4);
                plainInkLimit(samples.data(), out.get(), pixels, 240, 3);
                benchmark::DoNotOptimize(out.get());
            });
    g_object_unref(in);
}
BENCHMARK(BM_InkLimit)->Arg(1)->Arg(8)->ArgNames({"threads"})->Iterations(4)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---- HSL -----------------------------------------------------------------------------------

std::vector<float> hslSamples()
{
    std::vector<float> samples(size_t(kSide) * kSide * 3);
    for (size_t p = 0; p < samples.size(); p += 3) {
        // Hues run from 0 to 0.999 in steps of a thousandth, so some of them wrap once 0.1 is
        // added.
        samples[p] = float((p * 2654435761u >> 7) % 1000) / 1000.0f;
        samples[p + 1] = 0.6f;
        samples[p + 2] = 0.4f;
    }
    return samples;
}

// Every hue: hue + 0.1 wrapped, saturation + 0.1 clamped, RGB scaled by 1.2 and back.
void plainHsl(const float* in, float* out, size_t pixels)
{
    for (size_t p = 0; p < pixels; ++p, in += 3, out += 3) {
        double h = double(in[0] + 0.1f);
        // One subtraction is enough, as the input hue stays below 1: 0.95 becomes 1.05, then 0.05.
        if (h > 1.0)
            h -= 1.0;
        const double s = std::clamp(double(in[1] + 0.1f), 0.0, 1.0);
        const double hsl[3] = {h, s, double(in[2])};
        double rgb[3], result[3];
        qorCMM_ConvertHsl2Rgb(rgb, hsl);
        for (double& v : rgb)
            v = std::clamp(v + v * 0.2, 0.0, 1.0);
        qorCMM_ConvertRgb2Hsl(result, rgb);
        for (int c = 0; c < 3; ++c)
            out[c] = float(result[c]);
    }
}

void BM_Hsl(benchmark::State& state)
{
    startVips(kProgram);
    vips_concurrency_set(int(state.range(0)));
    static const std::vector<float> samples = hslSamples();
    VipsImage* in = vips_image_new_from_memory(samples.data(), samples.size() * sizeof(float),
                                               kSide, kSide, 3, VIPS_FORMAT_FLOAT);
    in->Type = VipsInterpretation(QOR_INTERPRETATION_HSL);
    // The first three values pair with the constants in plainHsl: 36 of 360 degrees is its 0.1 of
    // hue, 10 percent its 0.1 of saturation, 20 percent its 0.2 of RGB gain.
    hslTrnsParams range = {36, 10, 20, -1, -1, -1, -1};
    const size_t pixels = size_t(kSide) * kSide;
    compare(state,
            [&] { evaluate([&](VipsImage* out) { return qor_hsl(in, out, 1, &range); }); },
            [&] {
                auto out = scratch<float>(pixels * 3);
                plainHsl(samples.data(), out.get(), pixels);
                benchmark::DoNotOptimize(out.get());
            });
    g_object_unref(in);
}
BENCHMARK(BM_Hsl)->Arg(1)->Arg(8)->ArgNames({"threads"})->Iterations(4)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
