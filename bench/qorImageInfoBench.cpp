// qorImageInfoBench.cpp (benchmarks)
// The image information document against the plain libvips work it cannot avoid, in the same
// process: describing a 20000 x 20000 tiled TIFF against opening it and computing its last row,
// and the coverage of an 8192 x 8192 RGB image against vips_hist_find. Each reports ours /
// plain as "ratio"; the description also reports its peak resident growth as "peak_MiB".

#include "NRipUtils.h"
#include "QorBenchSupport.h"
#include "QorCodecs.h"
#include "QorPeakRss.h"
#include "QorVImage.h"
#include "QorVips.h"

#include <vips/vips.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace
{

const int kTiffSide = 20000;
const int kCoverageSide = 8192;

// The image layer as the engine starts it, the system's own loaders included.
void startEngine()
{
    static const bool started = [] {
        qor_codecs_install();
        QorVips::InitWorld(0, 0, 0);
        vips_cache_set_max(0);
        return true;
    }();
    (void) started;
}

// A tiled LZW TIFF of 72 dpi, written once by libvips itself.
std::string tiledTiff()
{
    return writtenOnce(scratchFolder("qorImageInfoBench") + "/tiles.tif",
                       [] { return pattern(kTiffSide, kTiffSide); },
                       [](VipsImage* image, const char* path) {
                           return vips_tiffsave(image, path, "compression",
                                                VIPS_FOREIGN_TIFF_COMPRESSION_LZW, "tile", TRUE,
                                                "tile_width", 256, "tile_height", 256, "xres",
                                                72 / 25.4, "yres", 72 / 25.4, "resunit",
                                                VIPS_FOREIGN_TIFF_RESUNIT_INCH, nullptr);
                       });
}

// The plain work: open the file and compute its last row into memory.
void openAndLastRow(const std::string& path)
{
    VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
    VipsImage* row = nullptr;
    if (!image || vips_extract_area(image, &row, 0, image->Ysize - 1, image->Xsize, 1, nullptr))
        vips_error_exit("last row");
    readWhole(row);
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
    startEngine();
    const std::string path = tiledTiff();
    compare(state, [&] { describe(path); }, [&] { openAndLastRow(path); });
    const int64_t growth = qor_peak_rss_growth([&] { describe(path); });
    state.counters["peak_MiB"] = growth < 0 ? -1.0 : double(growth) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ImageInfo)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ImageCoverage(benchmark::State& state)
{
    startEngine();
    VipsImage* lazy = pattern(kCoverageSide, kCoverageSide);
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
                readWhole(histogram);
                g_object_unref(histogram);
            });
    g_object_unref(memory);
}
BENCHMARK(BM_ImageCoverage)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
