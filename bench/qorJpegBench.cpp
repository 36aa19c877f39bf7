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

#include <filesystem>
#include <string>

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
