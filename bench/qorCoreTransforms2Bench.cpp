// qorCoreTransforms2Bench.cpp (benchmarks)
// The halftone, ink-limit and posterize transforms on a lazy 4000 x 4000 image against the same
// image operations called directly, and the hue-saturation transform against its two colour
// conversions alone; each ratio is reported as "ratio". The hue-saturation row's "floor_ratio"
// is the same conversions with libvips' cheapest float stage between them, over the plain ones.

#include "NRipHSLTransform.h"
#include "NRipHalftoneTransform.h"
#include "NRipInkLimitTransform.h"
#include "NRipPosterizeTransform.h"
#include "NRipTransformManager.h"
#include "NRipTransformable.h"

#include "NXML.h"
#include "QorHalftone.h"
#include "QorPackage.h"
#include "QorTakeTurns.h"
#include "QorVImage.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int kSize = 4000;

void startVips()
{
    static const bool started = [] {
        vips_init("qorCoreTransforms2_bench");
        qor_load_plugin("ondrel");
        return true;
    }();
    (void) started;
}

// A lazy image of `bands` bands: nothing is computed until a sink asks for pixels.
QorVImage lazySource(int bands, VipsInterpretation type)
{
    VipsImage* grey = nullptr;
    VipsImage* eight = nullptr;
    vips_xyz(&grey, kSize, kSize, nullptr);
    vips_cast_uchar(grey, &eight, nullptr);
    g_object_unref(grey);
    QorVImage one(eight);
    QorVImage image = one.extract_band(0);
    for (int b = 1; b < bands; ++b)
        image = image.bandjoin(one.extract_band(b % 2));
    return image.copy_set(type, 1, 1, 0, 0);
}

double evaluate(const QorVImage& image)
{
    double average = 0;
    vips_avg(image.image(), &average, nullptr);
    benchmark::DoNotOptimize(average);
    return average;
}

// With `floor`, that pipeline is timed after each plain run too, and its ratio to plain given.
void compare(benchmark::State& state, const std::function<double()>& ours,
             const std::function<double()>& plain, const std::function<double()>& floor = {})
{
    auto timed = [](const std::function<double()>& f) {
        const Clock::time_point t0 = Clock::now();
        f();
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    // One untimed run of each first: the first conversion of a pair of formats builds the
    // colour module's transform, which the other side then finds made.
    ours();
    plain();
    if (floor)
        floor();
    double floorTotal = 0;
    const auto [a, b] = takeTurns(
        state, [&] { return timed(ours); },
        [&] {
            const double seconds = timed(plain);
            if (floor)
                floorTotal += timed(floor);
            return seconds;
        });
    const double n = double(state.iterations());
    state.counters["ours_ms"] = a / n * 1e3;
    state.counters["plain_ms"] = b / n * 1e3;
    state.counters["ratio"] = a / b;
    if (floor) {
        state.counters["floor_ms"] = floorTotal / n * 1e3;
        state.counters["floor_ratio"] = floorTotal / b;
    }
}

// One transform loaded from `element` into the manager of a transformable owner.
template <class Kind>
struct Stage
{
    explicit Stage(const char* element)
    {
        manager.SetParent(&owner);
        NXML xml;
        xml.SetAsString(element);
        transform = new Kind;
        transform->SetData(&xml);
        transform->Refactor(0, nullptr);
        transform->SetParent(&manager);
        manager.AddTransform(transform, -1);
    }
    QorVImage link(const QorVImage& in)
    {
        QorVImage out;
        transform->Link(in, out);
        return out;
    }

    NRipTransformable owner;
    NRipTransformManager manager;
    Kind* transform = nullptr;
};

void BM_Halftone(benchmark::State& state)
{
    startVips();
    const QorVImage in = lazySource(4, VIPS_INTERPRETATION_CMYK);
    Stage<NRipHalftoneTransform> stage("<Halftone type=\"AM\" levels=\"2\" frecuency=\"60\"/>");
    compare(
        state, [&] { return evaluate(stage.link(in)); },
        [&] {
            // The records the transform builds from the same element.
            std::vector<htCfgCh> records(4);
            std::vector<htCfgCh*> pointers;
            for (int b = 0; b < 4; ++b) {
                htCfgCh& c = records[size_t(b)];
                std::memset(&c, 0, sizeof c);
                c.type = 1;
                c.shape = -1;
                c.variant = 1;
                c.frecuency = 60;
                c.angle = 15;
                c.levels = 2;
                c.smoothness = 7;
                c.mtxOffsetX = c.mtxOffsetY = -1;
                c.channel = b;
                pointers.push_back(&c);
            }
            return evaluate(in.qorHalftone(pointers.data(), false).qorEncoder(2, 8, nullptr));
        });
}
BENCHMARK(BM_Halftone)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_InkLimit(benchmark::State& state)
{
    startVips();
    const QorVImage in = lazySource(4, VIPS_INTERPRETATION_CMYK);
    Stage<NRipInkLimitTransform> stage("<InkLimit totalLimit=\"250\" lockedChannelIndex=\"3\"/>");
    compare(
        state, [&] { return evaluate(stage.link(in)); },
        [&] { return evaluate(in.qorInkLimit(250, 3)); });
}
BENCHMARK(BM_InkLimit)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_Posterize(benchmark::State& state)
{
    startVips();
    const QorVImage in = lazySource(3, VIPS_INTERPRETATION_sRGB);
    Stage<NRipPosterizeTransform> stage("<Posterize levels=\"4\"/>");
    compare(
        state, [&] { return evaluate(stage.link(in)); },
        [&] { return evaluate(in.qorPosterize(4)); });
}
BENCHMARK(BM_Posterize)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_HueSaturation(benchmark::State& state)
{
    startVips();
    const QorVImage in = lazySource(3, VIPS_INTERPRETATION_sRGB);
    Stage<NRipHSLTransform> stage(
        "<HueSaturation><Range HueInc=\"30\" SaturationInc=\"10\"/></HueSaturation>");
    // The two conversions, with `between` run on the working image.
    auto conversions = [&](const std::function<QorVImage(const QorVImage&)>& between) {
        char* noProfile[1] = {nullptr};
        unsigned long noSize[1] = {0};
        int intent[1] = {3};
        int hsl[1] = {10};
        int rgb[1] = {0};
        const QorVImage working =
            between(in.qorProfilesCMM(noProfile, noSize, intent, hsl, 1, 0x40000, 0));
        return evaluate(working.qorProfilesCMM(noProfile, noSize, intent, rgb, 1, 0x20000, 0));
    };
    // Floor: any step between the conversions is a pipeline stage with buffers of its own;
    // libvips' cheapest float stage (multiply by one) there costs what the floor row shows.
    compare(
        state, [&] { return evaluate(stage.link(in)); },
        [&] { return conversions([](const QorVImage& working) { return working; }); },
        [&] {
            return conversions([](const QorVImage& working) {
                VipsImage* same = nullptr;
                if (vips_linear1(working.image(), &same, 1.0, 0.0, nullptr) != 0)
                    std::abort();
                return QorVImage(same).copy_set(working.Type(), 1, 1, 0, 0);
            });
        });
}
BENCHMARK(BM_HueSaturation)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
