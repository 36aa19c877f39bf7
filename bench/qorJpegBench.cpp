// qorJpegBench.cpp (benchmarks)
// The JPEG loader and saver against libvips' own jpegload and jpegsave in the same process,
// reported as ours / plain ("ratio"), and the growth of peak resident memory of large reads
// and saves in MiB ("peak_MiB").

#include "QorBenchSupport.h"
#include "QorCodecs.h"
#include "QorPeakRss.h"
#include "QorVips.h"

#include <vips/vips.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <jpeglib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{

const char kProgram[] = "qorJpeg_bench";

void startCodecs()
{
    startVips(kProgram, {qor_codecs_install, qor_codecs_register});
}

std::string folder()
{
    return scratchFolder(kProgram);
}

// A JPEG of the pattern, written once by libvips itself.
std::string fixture(const char* name, int width, int height, bool progressive)
{
    return writtenOnce(folder() + "/" + name, [&] { return pattern(width, height); },
                       [&](VipsImage* image, const char* path) {
                           return vips_jpegsave(image, path, "Q", 90, "interlace", progressive,
                                                nullptr);
                       });
}

void loadWith(const char* loader, const std::string& path)
{
    VipsImage* image = nullptr;
    if (vips_call(loader, path.c_str(), &image, "access", VIPS_ACCESS_SEQUENTIAL, nullptr))
        vips_error_exit(loader);
    drain(image);
    g_object_unref(image);
}

void BM_JpegLoad(benchmark::State& state)
{
    startCodecs();
    const std::string path = fixture("photo.jpg", 6000, 4000, false);
    compare(state, [&] { loadWith("qorjpegload", path); },
            [&] { loadWith("jpegload", path); });
}
BENCHMARK(BM_JpegLoad)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_JpegSave(benchmark::State& state)
{
    startCodecs();
    // The same pixels for both, computed once.
    VipsImage* lazy = pattern(6000, 4000);
    VipsImage* image = vips_image_copy_memory(lazy);
    g_object_unref(lazy);
    const std::string out = folder() + "/saved.jpg";
    auto save = [&](const char* saver) {
        if (vips_call(saver, image, out.c_str(), "Q", 75, nullptr))
            vips_error_exit(saver);
    };
    compare(state, [&] { save("qorjpegsave"); }, [&] { save("jpegsave"); });
    g_object_unref(image);
}
BENCHMARK(BM_JpegSave)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// The JPEG at from coded again without loss into a valid progression that sends each
// coefficient of each component alone, its bits in 11 scans: 2112 scans for three components.
std::string manyScans(const std::string& from, const char* name)
{
    const std::string path = folder() + "/" + name;
    if (std::filesystem::exists(path))
        return path;
    FILE* in = std::fopen(from.c_str(), "rb");
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!in || !out)
        vips_error_exit("fixture");
    jpeg_decompress_struct source;
    jpeg_error_mgr sourceErr;
    source.err = jpeg_std_error(&sourceErr);
    jpeg_create_decompress(&source);
    jpeg_stdio_src(&source, in);
    jpeg_read_header(&source, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&source);
    jpeg_compress_struct coded;
    jpeg_error_mgr codedErr;
    coded.err = jpeg_std_error(&codedErr);
    jpeg_create_compress(&coded);
    jpeg_stdio_dest(&coded, out);
    jpeg_copy_critical_parameters(&source, &coded);
    std::vector<jpeg_scan_info> scans;
    for (int c = 0; c < source.num_components; ++c)
        for (int k = 0; k < DCTSIZE2; ++k)
            for (int bit = 10; bit >= 0; --bit)
                scans.push_back({1, {c, 0, 0, 0}, k, k, bit == 10 ? 0 : bit + 1, bit});
    coded.scan_info = scans.data();
    coded.num_scans = int(scans.size());
    coded.optimize_coding = TRUE;
    jpeg_write_coefficients(&coded, coefficients);
    jpeg_finish_compress(&coded);
    jpeg_destroy_compress(&coded);
    jpeg_finish_decompress(&source);
    jpeg_destroy_decompress(&source);
    std::fclose(in);
    std::fclose(out);
    return path;
}

// A valid progression of 2112 scans, each a pass over the picture: ours refuses it once the
// scans exceed what encoders make; libvips' loader reads them all.
void BM_JpegManyScans(benchmark::State& state)
{
    startCodecs();
    const std::string path = manyScans(fixture("scans.jpg", 2000, 2000, false), "2112-scans.jpg");
    compare(state, [&] {
        VipsImage* image = nullptr;
        if (!vips_call("qorjpegload", path.c_str(), &image, "access", VIPS_ACCESS_SEQUENTIAL,
                       nullptr)) {
            double mean = 0;
            vips_avg(image, &mean, nullptr);
            g_object_unref(image);
        }
        vips_error_clear();
    }, [&] { loadWith("jpegload", path); });
}
BENCHMARK(BM_JpegManyScans)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- memory ------------------------------------------------------------------------------

// A whole read of a large file; progressive files keep every coefficient in libjpeg, so they
// are recorded without a bound.
void BM_PeakLoad(benchmark::State& state)
{
    startCodecs();
    const int side = int(state.range(0));
    const bool progressive = state.range(1) != 0;
    const std::string path = fixture(progressive ? "huge-progressive.jpg" : "huge.jpg", side,
                                     side, progressive);
    QorVips::SetMaxMemory(256UL * 1024 * 1024);
    qor_measure_peaks(state, progressive ? 0 : 64, [&] { loadWith("qorjpegload", path); },
                      [&] { loadWith("jpegload", path); });
    QorVips::SetMaxMemory(0);
}
BENCHMARK(BM_PeakLoad)->Args({30000, 0})->Args({8000, 1})->ArgNames({"side", "progressive"})
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_PeakSave(benchmark::State& state)
{
    startCodecs();
    const std::string out = folder() + "/huge-saved.jpg";
    QorVips::SetMaxMemory(256UL * 1024 * 1024);
    qor_measure_peaks(state, 96, [&] {
        VipsImage* image = pattern(int(state.range(0)), int(state.range(0)));
        if (vips_call("qorjpegsave", image, out.c_str(), "Q", 75, nullptr))
            vips_error_exit("save");
        g_object_unref(image);
    });
    QorVips::SetMaxMemory(0);
    std::filesystem::remove(out);
}
BENCHMARK(BM_PeakSave)->Arg(30000)->ArgNames({"side"})->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace
