// qorImageInfoBench.cpp (benchmarks)
// The image information document against the plain libvips work it cannot avoid, in the same
// process: describing a 20000 x 20000 tiled TIFF against opening it and computing its last row,
// and the coverage of an 8192 x 8192 RGB image against vips_hist_find. Each reports ours /
// plain as "ratio"; the description also reports its peak resident growth as "peak_MiB".

#include "NRipUtils.h"
#include "QorCodecs.h"
#include "QorPeakRss.h"
#include "QorTakeTurns.h"
#include "QorVImage.h"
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

const int kTiffSide = 20000;
const int kCoverageSide = 8192;

std::string folder()
{
    static const std::string path = [] {
        char pattern[] = "/tmp/qorImageInfoBench-XXXXXX";
        return std::string(mkdtemp(pattern) ? pattern : "/tmp");
    }();
    return path;
}

// The image layer as the engine starts it, the system's own loaders included.
void startVips()
{
    static const bool started = [] {
        qor_codecs_install();
        QorVips::InitWorld(0, 0, 0);
        vips_cache_set_max(0);
        return true;
    }();
    (void) started;
}

// A lazy RGB image with detail everywhere, so that the decoder has work to do.
VipsImage* pattern(int side)
{
    VipsImage *xyz = nullptr, *mixed = nullptr, *sum = nullptr, *joined = nullptr;
    VipsImage* out = nullptr;
    VipsImage* three[3];
    if (vips_xyz(&xyz, side, side, nullptr))
        vips_error_exit("xyz");
    double a[] = {3, 5}, b[] = {0, 0};
    vips_linear(xyz, &mixed, a, b, 2, nullptr);
    vips_bandmean(mixed, &sum, nullptr);
    for (int i = 0; i < 3; ++i)
        vips_linear1(sum, &three[i], 1 + i, 17.0 * i, nullptr);
    vips_bandjoin(three, &joined, 3, nullptr);
    vips_cast(joined, &out, VIPS_FORMAT_UCHAR, nullptr);
    out->Type = VIPS_INTERPRETATION_sRGB;
    for (VipsImage* im : {xyz, mixed, sum, three[0], three[1], three[2], joined})
        g_object_unref(im);
    return out;
}

// A tiled LZW TIFF of 72 dpi, written once by libvips itself.
std::string tiledTiff()
{
    const std::string path = folder() + "/tiles.tif";
    if (std::filesystem::exists(path))
        return path;
    VipsImage* image = pattern(kTiffSide);
    if (vips_tiffsave(image, path.c_str(), "compression", VIPS_FOREIGN_TIFF_COMPRESSION_LZW,
                      "tile", TRUE, "tile_width", 256, "tile_height", 256, "xres", 72 / 25.4,
                      "yres", 72 / 25.4, "resunit", VIPS_FOREIGN_TIFF_RESUNIT_INCH, nullptr))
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

// The plain work: open the file and compute its last row into memory.
void openAndLastRow(const std::string& path)
{
    VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
    VipsImage* row = nullptr;
    if (!image || vips_extract_area(image, &row, 0, image->Ysize - 1, image->Xsize, 1, nullptr))
        vips_error_exit("last row");
    size_t size = 0;
    void* pixels = vips_image_write_to_memory(row, &size);
    if (!pixels)
        vips_error_exit("last row");
    benchmark::DoNotOptimize(pixels);
    g_free(pixels);
    g_object_unref(row);
    g_object_unref(image);
}

void describe(const std::string& path)
{
    NString info;
    if (NRipUtils::getImageInfo(NPath(path, 4), 0, info, 8, 8) != 0)
        std::abort();
    benchmark::DoNotOptimize(info.Data());
}

void BM_ImageInfo(benchmark::State& state)
{
    startVips();
    const std::string path = tiledTiff();
    compare(state, [&] { describe(path); }, [&] { openAndLastRow(path); });
    const int64_t growth = qor_peak_rss_growth([&] { describe(path); });
    state.counters["peak_MiB"] = growth < 0 ? -1.0 : double(growth) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ImageInfo)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ImageCoverage(benchmark::State& state)
{
    startVips();
    VipsImage* lazy = pattern(kCoverageSide);
    VipsImage* memory = vips_image_copy_memory(lazy);
    g_object_unref(lazy);
    const QorVImage image(memory);
    compare(state,
            [&] {
                unsigned long size = 0;
                void* text = nullptr;
                if (NRipUtils::_getImageCoverage(image, &size, &text) != 0)
                    std::abort();
                std::free(text);
            },
            [&] {
                // One histogram per band, in one pass.
                VipsImage* histogram = nullptr;
                if (vips_hist_find(memory, &histogram, nullptr))
                    vips_error_exit("hist_find");
                size_t size = 0;
                void* counts = vips_image_write_to_memory(histogram, &size);
                benchmark::DoNotOptimize(counts);
                g_free(counts);
                g_object_unref(histogram);
            });
    g_object_unref(memory);
}
BENCHMARK(BM_ImageCoverage)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
