// qorCodecsBench.cpp (benchmarks)
// The TIFF loader and saver against libvips' own TIFF reader and writer, and the tile cache
// against vips_tilecache, in the same process; each reports ours / plain as "ratio". The
// memory benchmarks report the growth of peak resident memory in MiB as "peak_MiB".

#include "QorBenchSupport.h"
#include "QorCodecs.h"
#include "QorOperations.h"
#include "QorPeakRss.h"
#include "QorTileCache.h"
#include "QorVips.h"

#include <vips/vips.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

const char kProgram[] = "qorCodecs_bench";
const int kSide = 8000;

void startCodecs()
{
    startVips(kProgram, {qor_codecs_install, qor_codecs_register});
}

std::string folder()
{
    return scratchFolder(kProgram);
}

// An LZW TIFF of the pattern, written once by libvips itself.
std::string fixture(const char* name, int side, bool tiled)
{
    return writtenOnce(folder() + "/" + name, [&] { return pattern(side, side); },
                       [&](VipsImage* image, const char* path) {
                           return vips_tiffsave(image, path, "compression",
                                                VIPS_FOREIGN_TIFF_COMPRESSION_LZW, "tile", tiled,
                                                "tile_width", 256, "tile_height", 256, nullptr);
                       });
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
    startCodecs();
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
    startCodecs();
    // The same pixels for both, computed once.
    VipsImage* lazy = pattern(kSide, kSide);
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
    VipsImage* source = pattern(kSide, kSide);
    VipsImage* blur = nullptr;
    if (vips_gaussblur(source, &blur, 2.0, nullptr))
        vips_error_exit("blur");
    g_object_unref(source);
    return blur;
}

void BM_TileCache(benchmark::State& state)
{
    startCodecs();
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

void BM_PeakLoadStrips(benchmark::State& state)
{
    startCodecs();
    const std::string path = fixture("huge-strips.tif", int(state.range(0)), false);
    QorVips::SetMaxMemory(256UL * 1024 * 1024);
    qor_measure_peaks(state, 384, [&] {
        VipsImage* image = nullptr;
        if (vips_call("qortiffload", path.c_str(), &image, nullptr))
            vips_error_exit("load");
        drain(image);
        g_object_unref(image);
    });
}
BENCHMARK(BM_PeakLoadStrips)->Arg(32000)->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kSecond);

void BM_PeakSave(benchmark::State& state)
{
    startCodecs();
    const std::string out = folder() + "/huge-saved.tif";
    const bool pyramid = state.range(1) != 0;
    qor_measure_peaks(state, pyramid ? 256 : 96, [&] {
        VipsImage* image = pattern(int(state.range(0)), int(state.range(0)));
        if (vips_call("qortiffsave", image, out.c_str(), "compression",
                      VIPS_FOREIGN_TIFF_COMPRESSION_LZW, "pyramid", pyramid, "tile", pyramid,
                      "tile_width", 256, "tile_height", 256, nullptr))
            vips_error_exit("save");
        g_object_unref(image);
    });
    std::filesystem::remove(out);
}
BENCHMARK(BM_PeakSave)->Args({32000, 0})->Args({32000, 1})->ArgNames({"side", "pyramid"})
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_PeakCacheSpill(benchmark::State& state)
{
    startCodecs();
    setenv("TMPDIR", folder().c_str(), 1);
    const int side = int(state.range(0));
    // A source that needs no memory of its own, so that the figure is the cache's.
    auto source = [&] {
        VipsImage* in = nullptr;
        if (vips_black(&in, side, side, "bands", 3, nullptr))
            vips_error_exit("black");
        return in;
    };
    const auto ours = [&] {
        VipsImage* in = source();
        VipsImage* out = vips_image_new();
        if (qor_cache(in, out, side, 128, int(state.range(1))))
            vips_error_exit("qor_cache");
        g_object_unref(in);
        drain(out);
        drain(out);
        g_object_unref(out);
    };
    const auto plain = [&] {
        VipsImage* in = source();
        drain(in);
        drain(in);
        g_object_unref(in);
    };
    // The growth of the baseline, whose source needs no memory, reads about 0: beside the
    // growths, the process's peak resident size in each.
    for (auto _ : state) {
        const QorPeakRss oursRss = qor_peak_rss(ours);
        const QorPeakRss plainRss = qor_peak_rss(plain);
        state.counters["peak_MiB"] = qor_mib(oursRss.peak - oursRss.atReset);
        state.counters["target_MiB"] = 64;
        state.counters["plain_MiB"] = qor_mib(plainRss.peak - plainRss.atReset);
        state.counters["peak_rss_MiB"] = qor_mib(oursRss.peak);
        state.counters["plain_rss_MiB"] = qor_mib(plainRss.peak);
    }
}
BENCHMARK(BM_PeakCacheSpill)->Args({16000, 0})->Args({16000, 4})
    ->ArgNames({"side", "memory_tiles"})->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace
