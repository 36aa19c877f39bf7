// qorVipsLayerBench.cpp (benchmarks)
// The image layer's composition and blank-image operations against the plain libvips pipeline
// doing the same work, in the same process, each evaluated into memory on an 8000 × 8000
// canvas. Each benchmark reports ours / plain as "ratio".

#include "QorOperations.h"
#include "QorTakeTurns.h"

#include <vips/vips.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

const int kSide = 8000;
const int kTiles = 50;
const int kTileSide = 900;

void startVips()
{
    static const bool started = [] {
        vips_init("qorVipsLayer_bench");
        // Every iteration builds its pipeline afresh: nothing may come from the cache.
        vips_cache_set_max(0);
        return true;
    }();
    (void) started;
}

// Evaluates the image into memory; the seconds it took, build included.
double evaluate(const std::function<VipsImage*()>& build)
{
    const Clock::time_point t0 = Clock::now();
    VipsImage* image = build();
    if (!image)
        vips_error_exit("build failed");
    size_t size = 0;
    void* pixels = vips_image_write_to_memory(image, &size);
    if (!pixels)
        vips_error_exit("evaluation failed");
    benchmark::DoNotOptimize(pixels);
    g_free(pixels);
    g_object_unref(image);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Runs both, taking turns going first, and reports the ratio of their totals.
void compare(benchmark::State& state, const std::function<VipsImage*()>& ours,
             const std::function<VipsImage*()>& plain)
{
    startVips();
    // One untimed run of each first: thread pools and memory are set up by then.
    evaluate(ours);
    evaluate(plain);
    const auto [oursTotal, plainTotal] =
        takeTurns(state, [&] { return evaluate(ours); }, [&] { return evaluate(plain); });
    state.counters["ours_s"] = oursTotal / double(state.iterations());
    state.counters["plain_s"] = plainTotal / double(state.iterations());
    state.counters["ratio"] = oursTotal / plainTotal;
}

VipsImage* blackCanvas()
{
    VipsImage* out = nullptr;
    vips_black(&out, kSide, kSide, "bands", 1, nullptr);
    return out;
}

// Tile i of the fixtures: a constant grey, placed on a 10 × 5 grid with overlaps.
VipsImage* tile(int i)
{
    VipsImage* black = nullptr;
    VipsImage* grey = nullptr;
    vips_black(&black, kTileSide, kTileSide, "bands", 1, nullptr);
    vips_linear1(black, &grey, 1.0, double(i * 5), "uchar", TRUE, nullptr);
    g_object_unref(black);
    return grey;
}

int tileX(int i) { return (i % 10) * 780; }
int tileY(int i) { return (i / 10) * 1580; }

void BM_InsertMany(benchmark::State& state)
{
    startVips();
    std::vector<VipsImage*> tiles;
    std::vector<int> xs, ys;
    for (int i = 0; i < kTiles; ++i) {
        tiles.push_back(tile(i));
        xs.push_back(tileX(i));
        ys.push_back(tileY(i));
    }
    auto ours = [&]() -> VipsImage* {
        VipsImage* canvas = blackCanvas();
        VipsImage* out = vips_image_new();
        if (qor_insert_many(canvas, tiles.data(), out, xs.data(), ys.data(), kTiles))
            vips_error_exit("qor_insert_many");
        // Version-7 operations take no reference: the output keeps its input.
        vips_object_local(out, canvas);
        return out;
    };
    auto plain = [&]() -> VipsImage* {
        VipsImage* current = blackCanvas();
        for (int i = 0; i < kTiles; ++i) {
            VipsImage* next = nullptr;
            if (vips_insert(current, tiles[size_t(i)], &next, xs[size_t(i)], ys[size_t(i)],
                            nullptr))
                vips_error_exit("vips_insert");
            g_object_unref(current);
            current = next;
        }
        return current;
    };
    compare(state, ours, plain);
    for (VipsImage* t : tiles)
        g_object_unref(t);
}

void BM_White(benchmark::State& state)
{
    auto ours = []() -> VipsImage* {
        VipsImage* out = vips_image_new();
        if (qor_white(out, kSide, kSide, 1, 1, 1, 8))
            vips_error_exit("qor_white");
        return out;
    };
    auto plain = []() -> VipsImage* {
        VipsImage* black = blackCanvas();
        VipsImage* white = nullptr;
        vips_invert(black, &white, nullptr);
        g_object_unref(black);
        return white;
    };
    compare(state, ours, plain);
}

void BM_Invert(benchmark::State& state)
{
    startVips();
    auto ours = []() -> VipsImage* {
        VipsImage* canvas = blackCanvas();
        VipsImage* out = vips_image_new();
        if (qor_invert(canvas, out, 0, 1))
            vips_error_exit("qor_invert");
        vips_object_local(out, canvas);
        return out;
    };
    auto plain = []() -> VipsImage* {
        VipsImage* canvas = blackCanvas();
        VipsImage* out = nullptr;
        vips_invert(canvas, &out, nullptr);
        g_object_unref(canvas);
        return out;
    };
    compare(state, ours, plain);
}

} // namespace

BENCHMARK(BM_InsertMany)->Unit(benchmark::kMillisecond)->Iterations(12);
BENCHMARK(BM_White)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Invert)->Unit(benchmark::kMillisecond)->Iterations(20);
