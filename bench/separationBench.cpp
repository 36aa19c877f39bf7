// separationBench.cpp (bench)
// The settings-text separation engine: 1 Mpx of random 16-bit colours against an lcms2 16-bit
// sRGB to Lab transform of the same pixels (target: at most 4x); a flat image against random
// colours (the memo: at least 20x faster); the 8-bit path with the result cache against
// without (at least 10x faster); and the time to generate a cache (at most 10 s).

#include "CVantelManager.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
const long kPixels = 1 << 20;

std::vector<uint16_t> randomRgb16()
{
    std::mt19937 random(7);
    std::vector<uint16_t> rgb(size_t(kPixels) * 3);
    for (uint16_t& v : rgb)
        v = static_cast<uint16_t>(random());
    return rgb;
}

std::vector<uint8_t> randomRgb8()
{
    std::mt19937 random(9);
    std::vector<uint8_t> rgb(size_t(kPixels) * 3);
    for (uint8_t& v : rgb)
        v = static_cast<uint8_t>(random());
    return rgb;
}

double ratioOf(Clock::duration ours, Clock::duration theirs)
{
    return double(ours.count()) / double(std::max<Clock::rep>(1, theirs.count()));
}

std::string benchFolder()
{
    char pattern[] = "/tmp/sepbenchXXXXXX";
    const char* made = mkdtemp(pattern);
    return made ? std::string(made) + "/" : std::string("/tmp/");
}

// Random colours through the engine's 16-bit core against lcms2's sRGB to Lab.
void BM_RandomAgainstLcms(benchmark::State& state)
{
    const std::vector<uint16_t> rgb = randomRgb16();
    std::vector<uint16_t> inks(size_t(kPixels) * 4), lab(size_t(kPixels) * 3);
    CVantelManager manager;
    manager.SetPreferences("VNT_PARAM_CMYK", nullptr, nullptr, 0);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE labProfile = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM transform = cmsCreateTransform(srgb, TYPE_RGB_16, labProfile, TYPE_Lab_16,
                                                 INTENT_PERCEPTUAL, 0);
    Clock::duration ours{}, theirs{};
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        benchmark::DoNotOptimize(manager.RGB16ToMultichannel(rgb.data(), inks.data(), kPixels));
        const Clock::time_point t1 = Clock::now();
        cmsDoTransform(transform, rgb.data(), lab.data(), kPixels);
        benchmark::DoNotOptimize(lab.data());
        theirs += Clock::now() - t1;
        ours += t1 - t0;
    }
    cmsDeleteTransform(transform);
    cmsCloseProfile(labProfile);
    cmsCloseProfile(srgb);
    state.counters["ratio_vs_lcms2"] = ratioOf(ours, theirs);    // target: at most 4
    state.SetItemsProcessed(int64_t(state.iterations()) * kPixels);
}

// A flat image (one colour) against random colours: the memo's gain.
void BM_FlatAgainstRandom(benchmark::State& state)
{
    const std::vector<uint16_t> rgb = randomRgb16();
    std::vector<uint16_t> flat(rgb.size());
    for (size_t i = 0; i < flat.size(); i += 3) {
        flat[i] = 30000;
        flat[i + 1] = 12000;
        flat[i + 2] = 50000;
    }
    std::vector<uint16_t> inks(size_t(kPixels) * 4);
    CVantelManager manager;
    manager.SetPreferences("VNT_PARAM_CMYK", nullptr, nullptr, 0);
    Clock::duration flatTime{}, randomTime{};
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        benchmark::DoNotOptimize(manager.RGB16ToMultichannel(flat.data(), inks.data(), kPixels));
        const Clock::time_point t1 = Clock::now();
        benchmark::DoNotOptimize(manager.RGB16ToMultichannel(rgb.data(), inks.data(), kPixels));
        randomTime += Clock::now() - t1;
        flatTime += t1 - t0;
    }
    state.counters["speedup_flat"] = ratioOf(randomTime, flatTime);   // target: at least 20
    state.SetItemsProcessed(int64_t(state.iterations()) * kPixels);
}

// The 8-bit path of random colours with the result cache against without it.
void BM_CachedAgainstUncached(benchmark::State& state)
{
    const std::string folder = benchFolder();
    const std::vector<uint8_t> rgb = randomRgb8();
    std::vector<uint8_t> inks(size_t(kPixels) * 4);
    CVantelManager plain, cached;
    plain.SetPreferences("VNT_PARAM_CMYK", nullptr, nullptr, 0);
    cached.SetTemporaryFolder(folder.c_str());
    cached.SetFlags(CVantelManager::kCacheFlag);
    cached.SetPreferences("VNT_PARAM_CMYK", nullptr, nullptr, 0);
    Clock::duration cachedTime{}, plainTime{};
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        benchmark::DoNotOptimize(cached.RGB8ToMultichannel(rgb.data(), inks.data(), kPixels));
        const Clock::time_point t1 = Clock::now();
        benchmark::DoNotOptimize(plain.RGB8ToMultichannel(rgb.data(), inks.data(), kPixels));
        plainTime += Clock::now() - t1;
        cachedTime += t1 - t0;
    }
    unlink(cached.CachePath("VNT_PARAM_CMYK", nullptr).c_str());
    rmdir(folder.c_str());
    state.counters["speedup_cached"] = ratioOf(plainTime, cachedTime);    // target: at least 10
    state.SetItemsProcessed(int64_t(state.iterations()) * kPixels);
}

// Generating and writing the cache of a four-ink setting; target: at most 10 s.
void BM_GenerateCache(benchmark::State& state)
{
    const std::string folder = benchFolder();
    for (auto _ : state) {
        CVantelManager manager;
        manager.SetTemporaryFolder(folder.c_str());
        manager.SetFlags(CVantelManager::kCacheFlag);
        benchmark::DoNotOptimize(manager.SetPreferences("VNT_PARAM_CMYK", nullptr, nullptr, 0));
        state.PauseTiming();
        unlink(manager.CachePath("VNT_PARAM_CMYK", nullptr).c_str());
        state.ResumeTiming();
    }
    rmdir(folder.c_str());
}

} // namespace

BENCHMARK(BM_RandomAgainstLcms)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatAgainstRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CachedAgainstUncached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenerateCache)->Unit(benchmark::kSecond)->Iterations(1);
