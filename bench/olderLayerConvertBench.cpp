// olderLayerConvertBench.cpp (benchmarks)
// The converter over the colour-management module against plain Little CMS doing the same
// work: ConvertImage of an sRGB 4096 x 512 8-bit band into the CMYK working space against one
// cmsDoTransform over the same interleaved buffer; one colour through a cached world against
// cmsDoTransform of one pixel in floats (the colour hook converts in floats). "ratio" is ours
// over the plain code's time.

#include "CCMMConvertColor.h"
#include "CStPrefColorSettings.h"
#include "CStProfileList.h"

#include "QorTakeTurns.h"

#include "qorCMM.h"

#include <benchmark/benchmark.h>

#include <lcms2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Only what happens inside the callable is measured. Callers use this to keep the refilling of
// their buffers out of the time.
template <class Work> double timed(Work work)
{
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(work());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

char kSource[] = "Generic sRGB Profile";
char kDestination[] = "Generic CMYK Profile";

// The layer's services and a plain lcms2 transform between the same two profiles.
struct Setting
{
    // Members are built in this order and destroyed in reverse, so the preferences and the lists
    // exist for the whole life of the converter.
    CStPrefColorSettings preferences;
    CStProfileList lists{false};
    CCMMConvertColor converter;
    cmsHPROFILE srgb = nullptr, cmyk = nullptr;

    Setting()
    {
        srgb = cmsCreate_sRGBProfile();
        qorCMMProfile working = qorCMM_LoadProfileFromFile("@EuroscaleCoated");
        int64_t size = 0;
        const void* bytes = nullptr;
        // Selector 2 yields the profile's size in bytes and selector 3 a pointer to the bytes
        // themselves; the last argument is the size of the variable being filled.
        qorCMM_GetProfileInformation(working, 2, &size, sizeof size);
        qorCMM_GetProfileInformation(working, 3, &bytes, sizeof bytes);
        // Little CMS makes its own copy of the block when it opens a profile for reading from
        // memory. The module's profile can therefore be closed on the next line, but not before
        // this one.
        cmyk = cmsOpenProfileFromMem(bytes, static_cast<cmsUInt32Number>(size));
        qorCMM_CloseProfile(&working);
    }
    ~Setting()
    {
        cmsCloseProfile(srgb);
        cmsCloseProfile(cmyk);
    }
    // The caller owns the returned transform and deletes it with cmsDeleteTransform. The direction
    // is fixed, sRGB to CMYK; only the pixel formats vary.
    cmsHTRANSFORM transform(cmsUInt32Number in, cmsUInt32Number out) const
    {
        return cmsCreateTransform(srgb, in, cmyk, out, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    }
};

void BM_ConvertImageOverOneTransform(benchmark::State& state)
{
    Setting setting;
    const int w = 4096, h = 512;
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    // The product with 13 repeats every 256 bytes, and the shifted term adds 1 every 512 bytes so
    // that the pattern drifts: byte 0 is 0 and byte 512 is 6656 + 1, which is 1 after the cast.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    std::vector<uint8_t> band = pixels, plain = pixels;
    qorTypes::TImageRect rect{};
    rect.version = 2;
    rect.bounds = {0, 0, h, w};
    // The index of the last of four channels. The source needs only three, but the result is
    // written over it and needs the fourth byte for black.
    rect.lastChannel = 3;
    // Interleaved layout: 4 bytes to the next pixel, 4 * 4096 = 16384 to the next row and 1 to the
    // next channel.
    rect.stepCols = 4;
    rect.stepRows = 4 * w;
    rect.stepPlanes = 1;
    std::memcpy(rect.planeMap, qorTypes::kNormalPlaneMap, sizeof rect.planeMap);
    rect.data = band.data();
    cmsHTRANSFORM transform = setting.transform(TYPE_RGBA_8, TYPE_CMYK_8);
    auto ours = [&] {
        // The conversion overwrites its input, so each turn restores the RGB pixels first; without
        // this the second turn would convert CMYK bytes as if they were RGB. The copy stays
        // outside the timing.
        std::memcpy(band.data(), pixels.data(), pixels.size());
        return timed([&] {
            return CStConvertColor::ConvertImage(&rect, 0, 2, kSource, kDestination, 0, 0,
                                                 nullptr, 0, 0, false, 0, nullptr);
        });
    };
    auto lcms = [&] {
        std::memcpy(plain.data(), pixels.data(), pixels.size());
        return timed([&] {
            // Input and output are the same buffer, which works because both formats take 4 bytes
            // per pixel.
            cmsDoTransform(transform, plain.data(), plain.data(),
                           static_cast<cmsUInt32Number>(w) * h);
            return plain[5];
        });
    };
    // The first call gives an elapsed time and serves as a warm-up. The second call, on the band
    // as the first left it, gives the converter's own success value. The band's contents don't
    // matter afterwards, as each turn refills it.
    if (ours() <= 0 || !CStConvertColor::ConvertImage(&rect, 0, 2, kSource, kDestination, 0, 0,
                                                      nullptr, 0, 0, false, 0, nullptr)) {
        state.SkipWithError("the band does not convert");
        cmsDeleteTransform(transform);
        return;
    }
    // The plain side gets its untimed run too, so neither side enters the measurement cold.
    lcms();
    const auto totals = takeTurns(state, ours, lcms);
    state.counters["ratio"] = totals.first / std::max(totals.second, 1e-12);
    cmsDeleteTransform(transform);
}

void BM_OneColourOverOnePixel(benchmark::State& state)
{
    Setting setting;
    cmsHTRANSFORM transform = setting.transform(TYPE_RGB_FLT, TYPE_CMYK_FLT);
    const int kColours = 1000;
    unsigned char colour[4] = {10, 200, 30, 0};
    // Besides checking that the colour converts, this call does the first-time setup before the
    // measurement. The array has four bytes because the CMYK result replaces the three RGB ones.
    if (!CStConvertColor::ConvertColor(colour, 0, 2, kSource, kDestination, 0, 0, nullptr, 0, 0,
                                       false, 0, nullptr)) {
        state.SkipWithError("the colour does not convert");
        cmsDeleteTransform(transform);
        return;
    }
    auto ours = [&] {
        return timed([&] {
            unsigned sum = 0;
            for (int i = 0; i < kColours; ++i) {
                // Built anew for each colour because the conversion writes its result over the
                // input. Changing the first channel keeps successive colours different.
                unsigned char c[4] = {static_cast<unsigned char>(i), 200, 30, 0};
                CStConvertColor::ConvertColor(c, 0, 2, kSource, kDestination, 0, 0, nullptr, 0,
                                              0, false, 0, nullptr);
                // Summing a channel of each result ties all 1000 conversions to the returned
                // value.
                sum += c[0];
            }
            return sum;
        });
    };
    auto lcms = [&] {
        return timed([&] {
            float sum = 0;
            for (int i = 0; i < kColours; ++i) {
                // Little CMS takes float RGB on a scale of 0 to 1, so 200 becomes about 0.784.
                const float in[3] = {i / 255.0f, 200 / 255.0f, 30 / 255.0f};
                float out[4];
                cmsDoTransform(transform, in, out, 1);
                sum += out[0];
            }
            return sum;
        });
    };
    const auto totals = takeTurns(state, ours, lcms);
    state.counters["ratio"] = totals.first / std::max(totals.second, 1e-12);
    // Each iteration converts 1000 colours, so 0.5 s over 1000 iterations is 0.5e9 / 1 000 000 =
    // 500 ns per colour.
    state.counters["ns_per_colour"] =
        totals.first * 1e9 / (static_cast<double>(state.iterations()) * kColours);
    cmsDeleteTransform(transform);
}

} // namespace

BENCHMARK(BM_ConvertImageOverOneTransform)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_OneColourOverOnePixel)->Unit(benchmark::kMillisecond);
