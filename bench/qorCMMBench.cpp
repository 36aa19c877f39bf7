// qorCMMBench.cpp (bench)
// qorCMM_ConvertColors against the plain baselines it stands on: sRGB to CMYK of a 4000 x 4000
// 8-bit image against one cmsDoTransform over the same buffer, and RGB to HSB by the direct
// transform against the formula inlined in a loop. "ratio" is the module's time over the
// baseline's, both measured in the same run.

#include "qorCMM.h"

#include <lcms2.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Sixteen million pixels, which still fits the 32-bit pixel count that cmsDoTransform takes.
const long kImagePixels = 4000L * 4000L;
const int kTable = 65536;

// Fills the image from a linear congruential generator with a fixed seed, so every run converts
// the same pixels. The unsigned arithmetic wraps by definition, and the byte is taken from bits 16
// to 23 because the low bits of such a generator repeat after short periods.
std::vector<uint8_t> testImage()
{
    std::vector<uint8_t> rgb(static_cast<size_t>(kImagePixels) * 3);
    uint32_t seed = 12345;
    for (uint8_t& v : rgb) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<uint8_t>(seed >> 16);
    }
    return rgb;
}

// The Little CMS transform the module makes for the same pair, from the same profile bytes.
cmsHTRANSFORM baselineTransform(qorCMMProfile from, qorCMMProfile to)
{
    auto open = [](qorCMMProfile p) {
        int64_t size = 0;
        const void* data = nullptr;
        // Selector 2 asks for the size and selector 3 for the address of the profile's bytes; 8 is
        // the size of each receiving variable on a 64-bit platform.
        qorCMM_GetProfileInformation(p, 2, &size, 8);
        qorCMM_GetProfileInformation(p, 3, &data, 8);
        return cmsOpenProfileFromMem(data, static_cast<cmsUInt32Number>(size));
    };
    cmsHPROFILE a = open(from), b = open(to);
    cmsHTRANSFORM t = cmsCreateTransform(a, TYPE_RGB_8, b, TYPE_CMYK_8, INTENT_PERCEPTUAL,
                                         cmsFLAGS_NOCACHE);
    // A Little CMS transform doesn't need its profiles once it is made, so they are closed here
    // and the caller has only the transform to delete.
    cmsCloseProfile(a);
    cmsCloseProfile(b);
    return t;
}

void BM_SrgbToCmykOverDoTransform(benchmark::State& state)
{
    const std::vector<uint8_t> rgb = testImage();
    std::vector<uint8_t> ours(static_cast<size_t>(kImagePixels) * 4);
    std::vector<uint8_t> theirs(ours.size());
    qorCMMProfile srgb = qorCMM_LoadProfileFromFile("@sRGB");
    qorCMMProfile cmyk = qorCMM_LoadProfileFromFile("@EuroscaleCoated");
    // The order of the chain is the direction of the conversion. Two profiles make one step, hence
    // a single intent; 0 is perceptual, the same as in the baseline.
    const void* chain[2] = {srgb, cmyk};
    const int intents[1] = {0};
    qorCMMTransform transform = qorCMM_CreateProfileColorTrans(chain, intents, 2, 0, 0, nullptr);
    cmsHTRANSFORM baseline = baselineTransform(srgb, cmyk);
    // The first call makes the format pair's transform: outside the measurement.
    qorCMM_ConvertColors(transform, rgb.data(), 8, ours.data(), 11, 1, nullptr);
    Clock::duration moduleTime{}, baselineTime{};
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        qorCMM_ConvertColors(transform, rgb.data(), 8, ours.data(), 11, kImagePixels, nullptr);
        // This one reading ends the module's span and begins the baseline's, so nothing between
        // the two goes unmeasured.
        Clock::time_point t1 = Clock::now();
        cmsDoTransform(baseline, rgb.data(), theirs.data(), static_cast<cmsUInt32Number>(kImagePixels));
        baselineTime += Clock::now() - t1;
        moduleTime += t1 - t0;
        benchmark::DoNotOptimize(ours.data());
        benchmark::DoNotOptimize(theirs.data());
    }
    // A byte-for-byte comparison of the last iteration's output, made after the loop so that it
    // costs no measured time.
    if (ours != theirs)
        state.SkipWithError("the module and Little CMS disagree");
    // Both counts are in the same clock ticks, so their quotient needs no unit. At least one tick
    // is assumed for the baseline to avoid dividing by zero.
    state.counters["ratio"] = double(moduleTime.count()) / double(std::max<int64_t>(1, baselineTime.count()));
    cmsDeleteTransform(baseline);
    qorCMM_CloseTransform(&transform, nullptr);
    qorCMM_CloseProfile(&srgb);
    qorCMM_CloseProfile(&cmyk);
}

// The largest channel picks the sector of the hue circle and the other two give the place within
// it. For 0.2, 0.4, 0.8, blue is largest and delta is 0.6, so the hue is (4 - 0.333) / 6 = 0.611,
// the saturation 0.75 and the brightness 0.8. Greys skip the division and keep hue 0.
inline void inlineHsb(const float* rgb, float* hsb)
{
    const float max = std::max({rgb[0], rgb[1], rgb[2]});
    const float min = std::min({rgb[0], rgb[1], rgb[2]});
    const float delta = max - min;
    float h = 0;
    if (delta > 0) {
        if (max == rgb[0])
            h = (rgb[1] - rgb[2]) / delta;
        else if (max == rgb[1])
            h = 2 + (rgb[2] - rgb[0]) / delta;
        else
            h = 4 + (rgb[0] - rgb[1]) / delta;
        h /= 6;
        // Reds that lean towards blue come out negative and are moved up by one turn: 1, 0, 0.5
        // gives -0.083, which becomes 0.917.
        if (h < 0)
            h += 1;
    }
    hsb[0] = h;
    // Black has no largest channel to divide by, so its saturation is set to 0.
    hsb[1] = max > 0 ? delta / max : 0;
    hsb[2] = max;
}

// Four floats per colour, the fourth left at zero. The low byte of the index drives red and the
// high byte green, so all 65536 pairs of the two occur; index 258 gives 2, 1 and 14 over 255.
std::vector<float> gradientColours()
{
    std::vector<float> rgb(kTable * 4);
    for (int i = 0; i < kTable; ++i) {
        rgb[i * 4] = float(i & 0xFF) / 255.0f;
        rgb[i * 4 + 1] = float(i >> 8) / 255.0f;
        rgb[i * 4 + 2] = float((i * 7) & 0xFF) / 255.0f;
    }
    return rgb;
}

// As a gradient table converts: one colour per call, on a direct transform made for it.
void BM_DirectRgbToHsbPerColourOverInline(benchmark::State& state)
{
    const std::vector<float> rgb = gradientColours();
    std::vector<float> hsb(kTable * 3);
    // Argument 1 makes, uses and closes a transform for each colour; argument 0 sends the whole
    // table through one transform in a single call.
    const bool perCall = state.range(0) == 1;
    Clock::duration moduleTime{}, baselineTime{};
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        if (perCall) {
            for (int i = 0; i < kTable; ++i) {
                qorCMMTransform t = qorCMM_CreateDirectColorTrans(nullptr);
                // The source advances by 4 floats and the target by 3, matching the buffers'
                // layouts.
                qorCMM_ConvertColors(t, &rgb[i * 4], 7, &hsb[i * 3], 30, 1, nullptr);
                qorCMM_CloseTransform(&t, nullptr);
            }
        } else {
            qorCMMTransform t = qorCMM_CreateDirectColorTrans(nullptr);
            qorCMM_ConvertColors(t, rgb.data(), 7, hsb.data(), 30, kTable, nullptr);
            qorCMM_CloseTransform(&t, nullptr);
        }
        // Placed before the clock is read, so the module's writes count as finished within its own
        // span. The baseline then reuses the same target buffer.
        benchmark::DoNotOptimize(hsb.data());
        Clock::time_point t1 = Clock::now();
        for (int i = 0; i < kTable; ++i)
            inlineHsb(&rgb[i * 4], &hsb[i * 3]);
        benchmark::DoNotOptimize(hsb.data());
        baselineTime += Clock::now() - t1;
        moduleTime += t1 - t0;
    }
    state.counters["ratio"] = double(moduleTime.count()) / double(std::max<int64_t>(1, baselineTime.count()));
}

} // namespace

BENCHMARK(BM_SrgbToCmykOverDoTransform)->Unit(benchmark::kMillisecond)->Iterations(5);
// The two arguments are reported separately; the difference between them shows the cost of making
// a transform and calling the module for each colour.
BENCHMARK(BM_DirectRgbToHsbPerColourOverInline)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
