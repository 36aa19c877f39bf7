// vantelCMMBench.cpp (bench)
// vntConvertColors of one megapixel against a Little CMS 8-bit sRGB to Lab transform of the same
// pixels: a flat design of 16 colours (cache hits) and random colours (cache misses).

#include "vantelCMM.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Sets up two timed loops over one generated megapixel: vantel converts RGB to four inks with
// kWorkflow, and lcms gives the baseline. Both take their input from pixels() and create their
// transform before the loop, so neither setup nor pixel generation is timed. No ratio is computed
// here; each baseline is to be read against the vantel result registered after it.
const int kWidth = 1024;
const int kHeight = 1024;

const char kWorkflow[] =
    "<VantelWorkflow xmlVersion='2' srcColorspace='rgb' dstColorspace='C,M,Y,K' srcBpc='8' "
    "dstBpc='8'>"
    "<vantelCore srcColorspace='rgb' dstColorspace='C,M,Y,K'/>"
    "<vantelBlack dstColorspace='C,M,Y,K'/>"
    "<vantelInkLimit srcColorspace='C,M,Y,K' dstColorspace='C,M,Y,K' inkLimit='300'/>"
    "</VantelWorkflow>";

std::vector<uint8_t> pixels(bool flat)
{
    // The fixed seed makes every call with the same flag return the same pixels, so both
    // converters work on identical input.
    std::mt19937 random(7);
    std::vector<uint8_t> palette(16 * 3);
    for (uint8_t& v : palette)
        v = uint8_t(random());
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    // Flat pixels come in runs of 64 per palette colour: pixel 1000 takes entry 1000 / 64 = 15,
    // and pixel 1024 wraps to entry 0. Sixteen runs fill exactly one row of 1024, so all rows are
    // equal.
    for (size_t p = 0; p < size_t(kWidth) * kHeight; ++p)
        for (int c = 0; c < 3; ++c)
            rgb[p * 3 + c] = flat ? palette[((p / 64) % 16) * 3 + c] : uint8_t(random());
    return rgb;
}

void vantel(benchmark::State& state, bool flat)
{
    const std::vector<uint8_t> rgb = pixels(flat);
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
    void* transform = vntCreateTransform(kWorkflow, nullptr);
    for (auto _ : state) {
        // One row per call, as the image operation converts.
        for (int y = 0; y < kHeight; ++y)
            vntConvertColors(transform, rgb.data() + size_t(y) * kWidth * 3,
                             out.data() + size_t(y) * kWidth * 4, kWidth, 1, 0, 0);
        benchmark::DoNotOptimize(out.data());
    }
    vntCloseTransform(&transform);
}

void lcms(benchmark::State& state, bool flat)
{
    const std::vector<uint8_t> rgb = pixels(flat);
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM transform =
        cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_8, INTENT_PERCEPTUAL, 0);
    for (auto _ : state) {
        // Row by row like vantel, so both sides carry the cost of 1024 calls per image.
        for (int y = 0; y < kHeight; ++y)
            cmsDoTransform(transform, rgb.data() + size_t(y) * kWidth * 3,
                           out.data() + size_t(y) * kWidth * 3, kWidth);
        benchmark::DoNotOptimize(out.data());
    }
    cmsDeleteTransform(transform);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
}

} // namespace

BENCHMARK_CAPTURE(lcms, flat_baseline, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(vantel, flat, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lcms, random_baseline, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(vantel, random, false)->Unit(benchmark::kMillisecond);
