// qorJpegBench.cpp (benchmarks)
// The JPEG loader and saver against libvips' own jpegload and jpegsave in the same process,
// reported as ours / plain ("ratio"), and the growth of peak resident memory of large reads
// and saves in MiB ("peak_MiB").

#include "QorCodecs.h"
#include "QorPeakRss.h"
#include "QorTakeTurns.h"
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

std::string folder()
{
    static const std::string path = [] {
        char pattern[] = "/tmp/qorJpegBench-XXXXXX";
        return std::string(mkdtemp(pattern) ? pattern : "/tmp");
    }();
    return path;
}

void startVips()
{
    static const bool started = [] {
        vips_init("qorJpeg_bench");
        vips_cache_set_max(0);
        qor_codecs_install();
        qor_codecs_register();
        return true;
    }();
    (void) started;
}

// A lazy RGB image with detail everywhere, so that the coder has work to do.
VipsImage* pattern(int width, int height)
{
    VipsImage *xyz = nullptr, *mixed = nullptr, *sum = nullptr, *three[3], *joined = nullptr,
              *out = nullptr;
    if (vips_xyz(&xyz, width, height, nullptr))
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

// A JPEG written once by libvips itself.
std::string fixture(const char* name, int width, int height, bool progressive)
{
    const std::string path = folder() + "/" + name;
    if (std::filesystem::exists(path))
        return path;
    VipsImage* image = pattern(width, height);
    if (vips_jpegsave(image, path.c_str(), "Q", 90, "interlace", progressive, nullptr))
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

// Streams the image through without keeping it.
void drain(VipsImage* image)
{
    double mean = 0;
    if (vips_avg(image, &mean, nullptr))
        vips_error_exit("avg");
    benchmark::DoNotOptimize(mean);
}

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
    if (vips_call(loader, path.c_str(), &image, "access", VIPS_ACCESS_SEQUENTIAL, nullptr))
        vips_error_exit(loader);
    drain(image);
    g_object_unref(image);
}

void BM_JpegLoad(benchmark::State& state)
{
    startVips();
    const std::string path = fixture("photo.jpg", 6000, 4000, false);
    compare(state, [&] { loadWith("qorjpegload", path); },
            [&] { loadWith("jpegload", path); });
}
BENCHMARK(BM_JpegLoad)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_JpegSave(benchmark::State& state)
{
    startVips();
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

void report(benchmark::State& state, int64_t growth, double target)
{
    state.counters["peak_MiB"] = double(growth) / (1024.0 * 1024.0);
    if (target > 0)
        state.counters["target_MiB"] = target;
}

// A whole read of a large file; progressive files keep every coefficient in libjpeg, so they
// are recorded without a bound.
void BM_PeakLoad(benchmark::State& state)
{
    startVips();
    const int side = int(state.range(0));
    const bool progressive = state.range(1) != 0;
    const std::string path = fixture(progressive ? "huge-progressive.jpg" : "huge.jpg", side,
                                     side, progressive);
    QorVips::SetMaxMemory(256UL * 1024 * 1024);
    for (auto _ : state) {
        report(state, qor_peak_rss_growth([&] { loadWith("qorjpegload", path); }),
               progressive ? 0 : 64);
        state.counters["plain_MiB"] =
            double(qor_peak_rss_growth([&] { loadWith("jpegload", path); })) / (1024.0 * 1024.0);
    }
    QorVips::SetMaxMemory(0);
}
BENCHMARK(BM_PeakLoad)->Args({30000, 0})->Args({8000, 1})->ArgNames({"side", "progressive"})
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_PeakSave(benchmark::State& state)
{
    startVips();
    const std::string out = folder() + "/huge-saved.jpg";
    QorVips::SetMaxMemory(256UL * 1024 * 1024);
    for (auto _ : state)
        report(state, qor_peak_rss_growth([&] {
            VipsImage* image = pattern(int(state.range(0)), int(state.range(0)));
            if (vips_call("qorjpegsave", image, out.c_str(), "Q", 75, nullptr))
                vips_error_exit("save");
            g_object_unref(image);
        }), 96);
    QorVips::SetMaxMemory(0);
    std::filesystem::remove(out);
}
BENCHMARK(BM_PeakSave)->Arg(30000)->ArgNames({"side"})->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace
