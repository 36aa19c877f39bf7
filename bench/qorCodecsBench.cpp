// qorCodecsBench.cpp (benchmarks)
// The TIFF loader and saver against libvips' own TIFF reader and writer (files of tiny strips
// included), and the tile cache against vips_tilecache, in the same process; each reports
// ours / plain as "ratio". The memory benchmarks report the growth of peak resident memory in
// MiB as "peak_MiB".

#include "QorBenchSupport.h"
#include "QorCodecs.h"
#include "QorOperations.h"
#include "QorPeakRss.h"
#include "QorTileCache.h"
#include "QorVips.h"

#include <vips/vips.h>
#include <tiffio.h>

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

// A tiled file whose rows of tiles are wider than the image: 9000 x 10000 in 8192 x 8192
// tiles, two across and two down. Copied to a file as `vips copy` does (0), and read in
// 128 x 128 pieces row after row (1), as a render pipeline asks for small tiles.
void copyWith(const char* loader, const std::string& path, bool pieces)
{
    VipsImage* image = nullptr;
    if (vips_call(loader, path.c_str(), &image, nullptr))
        vips_error_exit(loader);
    if (!pieces) {
        if (vips_image_write_to_file(image, (folder() + "/copy.v").c_str(), nullptr))
            vips_error_exit("copy");
    }
    else {
        VipsRegion* region = vips_region_new(image);
        VipsRect whole = {0, 0, image->Xsize, image->Ysize};
        for (int top = 0; top < image->Ysize; top += 128)
            for (int left = 0; left < image->Xsize; left += 128) {
                VipsRect r = {left, top, 128, 128};
                vips_rect_intersectrect(&r, &whole, &r);
                if (vips_region_prepare(region, &r))
                    vips_error_exit("prepare");
                benchmark::DoNotOptimize(VIPS_REGION_ADDR(region, left, top));
            }
        g_object_unref(region);
    }
    g_object_unref(image);
}

// The pattern as a deflate TIFF in tiles of that side, written once by libvips.
std::string wideTiles(int side)
{
    return writtenOnce(folder() + "/wide-tiles-" + std::to_string(side) + ".tif",
                       [] { return pattern(9000, 10000); },
                       [side](VipsImage* image, const char* to) {
                           return vips_tiffsave(image, to, "compression",
                                                VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE, "tile",
                                                TRUE, "tile_width", side, "tile_height", side,
                                                nullptr);
                       });
}

// libvips 8.14's own reader refuses tiles of 8192 x 8192 ("tile size out of range"): the
// baseline reads the same pixels in the largest square tiles it takes, 4096 x 4096, which
// decode fewer bytes past the image's edges; "ratio_same_file" times both on that file.
void BM_TiffLoadWideTiles(benchmark::State& state)
{
    startCodecs();
    const std::string ours = wideTiles(8192), plain = wideTiles(4096);
    const bool pieces = state.range(0) != 0;
    // The loader's cache budget (0: the default of 700 MiB; 23 MiB is what a render of one
    // source gives it). The peak may pass the budget by one row of tiles, 384 MiB here.
    QorVips::SetMaxMemory((unsigned long)(state.range(1)) * 1024 * 1024);
    compare(state, [&] { copyWith("qortiffload", ours, pieces); },
            [&] { copyWith("tiffload", plain, pieces); });
    // Both loaders on the baseline's file, in turns: what the loader itself costs on the same
    // bytes, apart from the wider tiles of its own file.
    double oursSame = 0, plainSame = 0;
    for (int turn = 0; turn < 4; ++turn) {
        const double a = seconds([&] { copyWith(turn % 2 ? "tiffload" : "qortiffload", plain,
                                                pieces); });
        const double b = seconds([&] { copyWith(turn % 2 ? "qortiffload" : "tiffload", plain,
                                                pieces); });
        oursSame += turn % 2 ? b : a;
        plainSame += turn % 2 ? a : b;
    }
    state.counters["ratio_same_file"] = oursSame / plainSame;
    const QorPeakRss rss = qor_peak_rss([&] { copyWith("qortiffload", ours, pieces); });
    state.counters["peak_MiB"] = qor_mib(rss.peak - rss.atReset);
    state.counters["target_MiB"] = double(state.range(1) ? state.range(1) : 700) + 384;
    state.counters["file_MiB"] = double(std::filesystem::file_size(ours)) / (1 << 20);
    std::filesystem::remove(folder() + "/copy.v");
    QorVips::SetMaxMemory(0);
}
BENCHMARK(BM_TiffLoadWideTiles)->Args({0, 0})->Args({1, 0})->Args({0, 23})->Args({1, 23})
    ->Args({0, 1})->ArgNames({"pieces", "budget_MiB"})->Iterations(3)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A narrow, tall file of tiny strips, written with libtiff: 64 x 65536 grey in strips of one
// row (0), 4 x 524291 RGB in strips of three rows (1).
std::string tinyStrips(bool rgb)
{
    const int width = rgb ? 4 : 64, height = rgb ? 524291 : 65536, bands = rgb ? 3 : 1;
    const uint32_t rowsPerStrip = rgb ? 3 : 1;
    const std::string name = rgb ? "/rgb-4x524291-rps3.tif" : "/grey-64x65536-rps1.tif";
    return writtenOnce(folder() + name, [&] { return pattern(width, height, bands); },
                       [&](VipsImage* image, const char* path) {
                           size_t size = 0;
                           void* pixels = vips_image_write_to_memory(image, &size);
                           TIFF* tif = pixels ? TIFFOpen(path, "w") : nullptr;
                           if (!tif) {
                               g_free(pixels);
                               return -1;
                           }
                           TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
                           TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
                           TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
                           TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, bands);
                           TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                                        rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
                           TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
                           TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
                           const size_t row = size_t(width) * bands;
                           int failed = 0;
                           for (int y = 0; y < height && !failed; ++y)
                               failed = TIFFWriteScanline(
                                   tif, static_cast<uint8_t*>(pixels) + row * y, y, 0) < 0;
                           TIFFClose(tif);
                           g_free(pixels);
                           return failed ? -1 : 0;
                       });
}

// Read whole as the renderer opens a file (no access pattern given), against libvips' own
// reader as `vips copy` runs it (sequential).
void loadSequential(const char* loader, const std::string& path)
{
    VipsImage* image = nullptr;
    if (vips_call(loader, path.c_str(), &image, "access", VIPS_ACCESS_SEQUENTIAL, nullptr))
        vips_error_exit(loader);
    readWhole(image);
    g_object_unref(image);
}

void BM_TiffLoadTinyStrips(benchmark::State& state)
{
    startCodecs();
    const std::string path = tinyStrips(state.range(0) != 0);
    compare(state, [&] { loadWith("qortiffload", path); },
            [&] { loadSequential("tiffload", path); });
    state.counters["target_ratio"] = 2;
}
BENCHMARK(BM_TiffLoadTinyStrips)->Arg(0)->Arg(1)->ArgNames({"rgb"})->Iterations(3)
    ->UseRealTime()->Unit(benchmark::kMillisecond);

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
