// qorMatchSceneBench.cpp (benchmarks)
// One frame of the 3D Lab view's gamut at depth 0 (the filled and the wireframe pass over an
// RGB printing profile) against a plain loop of the same qorCMM conversions for the same
// corners. "ratio" is ours over the plain loop, both timed in one process; "ms" one frame.

#include "ColorMath.h"
#include "LabScene.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const std::string& profilePath()
{
    static const std::string path = [] {
        char pattern[] = "/tmp/qorMatchSceneBench-XXXXXX";
        const std::string folder = mkdtemp(pattern) ? pattern : "/tmp";
        const std::string file = folder + "/printer.icc";
        cmsHPROFILE profile = cmsCreate_sRGBProfile();
        cmsSaveProfileToFile(profile, file.c_str());
        cmsCloseProfile(profile);
        return file;
    }();
    return path;
}

double frame(qorCMMTransform toLab)
{
    const auto start = Clock::now();
    auto filled = LabScene::gamut(toLab, 0, 0.6, false);
    auto wire = LabScene::gamut(toLab, 0, 0.6, true);
    benchmark::DoNotOptimize(filled);
    benchmark::DoNotOptimize(wire);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double plain(qorCMMTransform toLab, const std::vector<std::array<double, 3>>& corners)
{
    const auto start = Clock::now();
    double sum = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& c : corners) {
            const Color lab = ColorMath::convertRGB2LabWithTransform(
                Color(Color::Space::sRGB, c[0], c[1], c[2], 1.0), toLab);
            sum += ColorMath::qorCMMsRGBColor(lab).component(0);
        }
    benchmark::DoNotOptimize(sum);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_LabSceneGamutFrame(benchmark::State& state)
{
    OwnedTransform toLab = ColorMath::profile2LabTransform(profilePath());
    const auto corners = LabScene::gamutCorners(0);
    frame(toLab.get());         // caches warmed for both sides
    plain(toLab.get(), corners);
    double ours = 0, base = 0;
    for (auto _ : state) {
        ours += frame(toLab.get());
        base += plain(toLab.get(), corners);
    }
    state.counters["ratio"] = ours / base;
    state.counters["ms"] = 1000 * ours / double(state.iterations());
}

} // namespace

BENCHMARK(BM_LabSceneGamutFrame)->Unit(benchmark::kMillisecond)->Iterations(10);
