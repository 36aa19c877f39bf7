// qorTransformsBench.cpp (benchmarks)
// A ten-stage flip and rotate chain run by the transform manager against the same calls made
// directly (and against libvips' own flip and rot), built and evaluated over a lazy
// 10000 × 10000 image; and the ordering of a 60-transform list.

#include "NRipFlipTransform.h"
#include "NRipRotateTransform.h"
#include "NRipTransformManager.h"
#include "NRipTransformable.h"

#include "NXML.h"
#include "QorPackage.h"
#include "QorTakeTurns.h"
#include "QorVImage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

const int kSize = 10000;

void startVips()
{
    static const bool started = [] {
        vips_init("qorTransforms_bench");
        qor_load_plugin("ondrel");
        return true;
    }();
    (void) started;
}

// A lazy image: nothing is computed until a sink asks for pixels.
QorVImage lazySource()
{
    VipsImage* black = nullptr;
    VipsImage* shifted = nullptr;
    vips_black(&black, kSize, kSize, nullptr);
    vips_linear1(black, &shifted, 1.0, 17.0, "uchar", TRUE, nullptr);
    g_object_unref(black);
    QorVImage plain(shifted);
    QorVImage owned = plain.copy_set(VIPS_INTERPRETATION_B_W, 1, 1, 0, 0);
    return owned;
}

double evaluate(VipsImage* image)
{
    double average = 0;
    vips_avg(image, &average, nullptr);
    benchmark::DoNotOptimize(average);
    return average;
}

// Ours and the baseline take turns going first; the counters report seconds and the ratio.
void compare(benchmark::State& state, const std::function<double()>& ours,
             const std::function<double()>& theirs)
{
    auto timed = [](const std::function<double()>& f) {
        const Clock::time_point t0 = Clock::now();
        f();
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    const auto [a, b] =
        takeTurns(state, [&] { return timed(ours); }, [&] { return timed(theirs); });
    const double n = double(state.iterations());
    state.counters["ours_ms"] = a / n * 1e3;
    state.counters["libvips_ms"] = b / n * 1e3;
    state.counters["ratio"] = a / b;
}

const char* const kChain = "<Page><Transformations>"
                           "<Flip direction=\"horizontal\"/><Rotate degrees=\"90\"/>"
                           "<Flip direction=\"vertical\"/><Rotate degrees=\"90\"/>"
                           "<Flip direction=\"horizontal\"/><Rotate degrees=\"90\"/>"
                           "<Flip direction=\"vertical\"/><Rotate degrees=\"90\"/>"
                           "<Flip direction=\"horizontal\"/><Rotate degrees=\"90\"/>"
                           "</Transformations></Page>";

// The chain as the manager of a page runs it.
struct Chain
{
    Chain() : page("Page", nullptr)
    {
        manager.SetParent(&page);
        xml.SetAsString(kChain);
        manager.SetData(&xml);
        for (NRipTransform* t : *manager.GetTransformationsPtr())
            t->Refactor(0, nullptr);
    }
    double run(const QorVImage& in)
    {
        QorVImage out;
        manager.Apply(in, out, nullptr);
        return evaluate(out.image());
    }

    NRipTransformable page;
    NRipTransformManager manager;
    NXML xml;
};

// Against the same image-layer calls made directly: the framework's own cost.
void BM_FlipRotateChain(benchmark::State& state)
{
    startVips();
    Chain chain;
    const QorVImage in = lazySource();
    compare(state, [&] { return chain.run(in); },
        [&] {
            QorVImage current = in;
            for (int stage = 0; stage < 10; ++stage) {
                if (stage % 2 == 1) {
                    QorVTransform turn;
                    turn.qorRotate(current.Xsize() / 2, current.Ysize() / 2,
                                   (360 - 90) / 57.29577951308);
                    current = current.qorAffine(turn, 0);
                }
                else
                    current = stage % 4 == 0 ? current.fliphor() : current.flipver();
            }
            return evaluate(current.image());
        });
}
BENCHMARK(BM_FlipRotateChain)->Unit(benchmark::kMillisecond)->Iterations(4);

// Against libvips' own flip and rot, for reference: the image layer's cost included.
void BM_FlipRotateChainPlain(benchmark::State& state)
{
    startVips();
    Chain chain;
    const QorVImage in = lazySource();
    compare(state, [&] { return chain.run(in); },
        [&] {
            VipsImage* current = in.image();
            g_object_ref(current);
            for (int stage = 0; stage < 10; ++stage) {
                VipsImage* next = nullptr;
                if (stage % 2 == 1)
                    vips_rot(current, &next, VIPS_ANGLE_D90, nullptr);
                else
                    vips_flip(current, &next,
                              stage % 4 == 0 ? VIPS_DIRECTION_HORIZONTAL : VIPS_DIRECTION_VERTICAL,
                              nullptr);
                g_object_unref(current);
                current = next;
            }
            const double result = evaluate(current);
            g_object_unref(current);
            return result;
        });
}
BENCHMARK(BM_FlipRotateChainPlain)->Unit(benchmark::kMillisecond)->Iterations(4);

// Plays a kind of the ordering rules: its record carries that kind's class name.
class RoleTransform : public NRipTransform
{
public:
    explicit RoleTransform(const NRuntimeClass* record)
        : NRipTransform("Role", nullptr, nullptr), record(record)
    {
    }
    const NRuntimeClass* GetRuntimeClass() const override { return record; }

    const NRuntimeClass* record;
};

const NRuntimeClass* transformBase()
{
    return NRipTransform::GetThisClass();
}

const NRuntimeClass kRoles[] = {
    {"NRipQorRapportTransform", 0, nullptr, &transformBase},
    {"NRipColorspecialExTransform", 0, nullptr, &transformBase},
    {"NRipBitsPerComponentTransform", 0, nullptr, &transformBase},
    {"NRipVantelTransform", 0, nullptr, &transformBase},
    {"NRipProfileTransform", 0, nullptr, &transformBase},
    {"NRipOtherTransform", 0, nullptr, &transformBase},
};

// 60 transforms in the order that needs the most moves: the rules' late kinds first.
void BM_Sort60(benchmark::State& state)
{
    double worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        NRipTransformManager manager;
        for (int i = 0; i < 60; ++i)
            manager.AddTransform(new RoleTransform(&kRoles[(i * 6 / 60) % 6]), -1);
        state.ResumeTiming();
        const Clock::time_point t0 = Clock::now();
        benchmark::DoNotOptimize(manager.Sort());
        worst = std::max(worst,
                         std::chrono::duration<double>(Clock::now() - t0).count() * 1e3);
    }
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_Sort60)->Unit(benchmark::kMicrosecond);

} // namespace
