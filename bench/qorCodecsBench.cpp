// qorCodecsBench.cpp (benchmarks)
// The TIFF loader and saver against libvips' own TIFF reader and writer, and the tile cache
// against vips_tilecache, in the same process; each reports ours / plain as "ratio". The
// memory benchmarks report the growth of peak resident memory in MiB as "peak_MiB".

#include "QorCodecs.h"
#include "QorOperations.h"
#include "QorPeakRss.h"
#include "QorTakeTurns.h"
#include "QorTileCache.h"
#include "QorVips.h"

#include <vips/vips.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace
{

using Clock = std::chrono::steady_clock;

const int kSide = 8000;

std::string folder()
{
    static const std::string path = [] {
        char pattern[] = "/tmp/qorCodecsBench-XXXXXX";
        return std::string(mkdtemp(pattern) ? pattern : "/tmp");
    }();
    return path;
}

void startVips()
{
    static const bool started = [] {
        vips_init("qorCodecs_bench");
        vips_cache_set_max(0);
        qor_codecs_install();
        qor_codecs_register();
        return true;
    }();
    (void) started;
}

// A lazy RGB image with detail everywhere, so that LZW has work to do.
VipsImage* pattern(int side)
{
    VipsImage *xyz = nullptr, *out = nullptr;
    if (vips_xyz(&xyz, side, side, nullptr))
        vips_error_exit("xyz");
    double a[] = {3, 5}, b[] = {0, 0};
    VipsImage *mixed = nullptr, *sum = nullptr, *three[3];
    vips_linear(xyz, &mixed, a, b, 2, nullptr);
    vips_bandmean(mixed, &sum, nullptr);
    for (int i = 0; i < 3; ++i) {
        double m = 1 + i, c = 17.0 * i;
        vips_linear1(sum, &three[i], m, c, nullptr);
    }
    VipsImage* joined = nullptr;
    vips_bandjoin(three, &joined, 3, nullptr);
    vips_cast(joined, &out, VIPS_FORMAT_UCHAR, nullptr);
    out->Type = VIPS_INTERPRETATION_sRGB;
    for (VipsImage* im : {xyz, mixed, sum, three[0], three[1], three[2], joined})
        g_object_unref(im);
    return out;
}

// An LZW TIFF written once by libvips itself.
std::string fixture(const char* name, int side, bool tiled)
{
    const std::string path = folder() + "/" + name;
    if (std::filesystem::exists(path))
        return path;
    VipsImage* image = pattern(side);
    if (vips_tiffsave(image, path.c_str(), "compression", VIPS_FOREIGN_TIFF_COMPRESSION_LZW,
                      "tile", tiled, "tile_width", 256, "tile_height", 256, nullptr))
        vips_error_exit("fixture");
    g_object_unref(image);
    return path;
}

double seconds(const std::function<void()>& work)
{
    const Clock::time_point t0 = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void readWhole(VipsImage* image)
{
    if (!image)
        vips_error_exit("build failed");
    size_t size = 0;
    void* pixels = vips_image_write_to_memory(image, &size);
    if (!pixels)
        vips_error_exit("evaluation failed");
    benchmark::DoNotOptimize(pixels);
    g_free(pixels);
}

// Both in turn, taking turns going first, with one untimed run of each.
void compare(benchmark::State& state, const std::function<void()>& ours,
             const std::function<void()>& plain)
{
    ours();
    plain();
    const auto [oursTotal, plainTotal] =
        takeTurns(state, [&] { return seconds(ours); }, [&] { return seconds(plain); });
    state.counters["ours_s"] = oursTotal / double(state.iterations());
    state.counters["plain_s"] = plainTotal / double(state.iterations());
    state.counters["ratio"] = oursTotal / plainTotal;
}

void loadWith(const char* loader, const std::string& path)
{
    VipsImage* image = nullptr;
    if (vips_call(loader, path.c_str(), &image, nullptr))
        vips_error_exit(loader);
    readWhole(image);
    g_object_unref(image);
}

void BM_TiffLoad(benchmark::State& state)
{
    startVips();
    const bool tiled = state.range(0) != 0;
    const std::string path = fixture(tiled ? "tiles.tif" : "strips.tif", kSide, tiled);
    // The loader's cache is sized from the budget (0: the default of 700 MiB).
    QorVips::SetMaxMemory((unsigned long)(state.range(1)) * 1024 * 1024);
    compare(state, [&] { loadWith("qortiffload", path); },
            [&] { loadWith("tiffload", path); });
    QorVips::SetMaxMemory(0);
}
BENCHMARK(BM_TiffLoad)->Args({0, 0})->Args({1, 0})->Args({0, 64})->Args({1, 64})
    ->ArgNames({"tiled", "budget_MiB"})->Iterations(3)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_TiffSave(benchmark::State& state)
{
    startVips();
    // The same pixels for both, computed once.
    VipsImage* lazy = pattern(kSide);
    VipsImage* image = vips_image_copy_memory(lazy);
    g_object_unref(lazy);
    const std::string out = folder() + "/saved.tif";
    const bool tiled = state.range(0) != 0;
    auto save = [&](const char* saver) {
        if (vips_call(saver, image, out.c_str(), "compression",
                      VIPS_FOREIGN_TIFF_COMPRESSION_LZW, "tile", tiled, "tile_width", 256,
                      "tile_height", 256, nullptr))
            vips_error_exit(saver);
    };
    compare(state, [&] { save("qortiffsave"); }, [&] { save("tiffsave"); });
    g_object_unref(image);
}
BENCHMARK(BM_TiffSave)->Arg(0)->Arg(1)->ArgNames({"tiled"})->Iterations(3)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

VipsImage* blurred()
{
    VipsImage* source = pattern(kSide);
    VipsImage* blur = nullptr;
    if (vips_gaussblur(source, &blur, 2.0, nullptr))
        vips_error_exit("blur");
    g_object_unref(source);
    return blur;
}

void BM_TileCache(benchmark::State& state)
{
    startVips();
    auto twice = [](VipsImage* cached) {
        readWhole(cached);
        readWhole(cached);
        g_object_unref(cached);
    };
    compare(state,
        [&] {
            VipsImage* in = blurred();
            VipsImage* out = vips_image_new();
            if (qor_tile_cache(in, out, 128, 128, -1, 0))
                vips_error_exit("qor_tile_cache");
            g_object_unref(in);
            twice(out);
        },
        [&] {
            VipsImage* in = blurred();
            VipsImage* out = nullptr;
            if (vips_tilecache(in, &out, "tile_width", 128, "tile_height", 128, "max_tiles",
                               (kSide / 128 + 1) * (kSide / 128 + 1), "persistent", TRUE,
                               nullptr))
                vips_error_exit("vips_tilecache");
            g_object_unref(in);
            twice(out);
        });
}
BENCHMARK(BM_TileCache)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- memory ------------------------------------------------------------------------------

// Streams the image through without keeping it.
void drain(VipsImage* image)
{
    double mean = 0;
    if (vips_avg(image, &mean, nullptr))
        vips_error_exit("avg");
    benchmark::DoNotOptimize(mean);
}

void report(benchmark::State& state, int64_t growth, double target)
{
    state.counters["peak_MiB"] = double(growth) / (1024.0 * 1024.0);
    state.counters["target_MiB"] = target;
}

void BM_PeakLoadStrips(benchmark::State& state)
{
    startVips();
    const std::string path = fixture("huge-strips.tif", int(state.range(0)), false);
    QorVips::SetMaxMemory(256UL * 1024 * 1024);
    for (auto _ : state)
        report(state, qor_peak_rss_growth([&] {
            VipsImage* image = nullptr;
            if (vips_call("qortiffload", path.c_str(), &image, nullptr))
                vips_error_exit("load");
            drain(image);
            g_object_unref(image);
        }), 384);
}
BENCHMARK(BM_PeakLoadStrips)->Arg(32000)->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kSecond);

void BM_PeakSave(benchmark::State& state)
{
    startVips();
    const std::string out = folder() + "/huge-saved.tif";
    const bool pyramid = state.range(1) != 0;
    for (auto _ : state)
        report(state, qor_peak_rss_growth([&] {
            VipsImage* image = pattern(int(state.range(0)));
            if (vips_call("qortiffsave", image, out.c_str(), "compression",
                          VIPS_FOREIGN_TIFF_COMPRESSION_LZW, "pyramid", pyramid, "tile",
                          pyramid, "tile_width", 256, "tile_height", 256, nullptr))
                vips_error_exit("save");
            g_object_unref(image);
        }), pyramid ? 256 : 96);
    std::filesystem::remove(out);
}
BENCHMARK(BM_PeakSave)->Args({32000, 0})->Args({32000, 1})->ArgNames({"side", "pyramid"})
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_PeakCacheSpill(benchmark::State& state)
{
    startVips();
    setenv("TMPDIR", folder().c_str(), 1);
    const int side = int(state.range(0));
    // A source that needs no memory of its own, so that the figure is the cache's.
    auto source = [&] {
        VipsImage* in = nullptr;
        if (vips_black(&in, side, side, "bands", 3, nullptr))
            vips_error_exit("black");
        return in;
    };
    for (auto _ : state) {
        report(state, qor_peak_rss_growth([&] {
            VipsImage* in = source();
            VipsImage* out = vips_image_new();
            if (qor_cache(in, out, side, 128, int(state.range(1))))
                vips_error_exit("qor_cache");
            g_object_unref(in);
            drain(out);
            drain(out);
            g_object_unref(out);
        }), 64);
        state.counters["plain_MiB"] = double(qor_peak_rss_growth([&] {
            VipsImage* in = source();
            drain(in);
            drain(in);
            g_object_unref(in);
        })) / (1024.0 * 1024.0);
    }
}
BENCHMARK(BM_PeakCacheSpill)->Args({16000, 0})->Args({16000, 4})
    ->ArgNames({"side", "memory_tiles"})->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace
