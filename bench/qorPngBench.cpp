// qorPngBench.cpp (benchmarks)
// The PNG loader and saver against libvips' own PNG code, and the PKSP strip loader against
// TurboJPEG decoding every whole channel, in the same process; each reports ours / plain as
// "ratio". The memory benchmarks report the growth of peak resident memory in MiB.

#include "PkspFixtures.h"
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
        char pattern[] = "/tmp/qorPngBench-XXXXXX";
        return std::string(mkdtemp(pattern) ? pattern : "/tmp");
    }();
    return path;
}

void startVips()
{
    static const bool started = [] {
        vips_init("qorPng_bench");
        vips_cache_set_max(0);
        qor_codecs_install();
        qor_codecs_register();
        return true;
    }();
    (void) started;
}

// A lazy image of that many bands with detail everywhere.
VipsImage* pattern(int side, int bands)
{
    VipsImage *xyz = nullptr, *mixed = nullptr, *sum = nullptr, *joined = nullptr;
    if (vips_xyz(&xyz, side, side, nullptr))
        vips_error_exit("xyz");
    double a[] = {3, 5}, b[] = {0, 0};
    vips_linear(xyz, &mixed, a, b, 2, nullptr);
    vips_bandmean(mixed, &sum, nullptr);
    VipsImage* planes[4];
    for (int i = 0; i < bands; ++i)
        vips_linear1(sum, &planes[i], 1 + i, 17.0 * i, nullptr);
    vips_bandjoin(planes, &joined, bands, nullptr);
    VipsImage* out = nullptr;
    vips_cast(joined, &out, VIPS_FORMAT_UCHAR, nullptr);
    out->Type = VIPS_INTERPRETATION_sRGB;
    for (VipsImage* im : {xyz, mixed, sum, joined})
        g_object_unref(im);
    for (int i = 0; i < bands; ++i)
        g_object_unref(planes[i]);
    return out;
}

std::string pngFixture(const char* name, int side, int bands, bool interlace)
{
    const std::string path = folder() + "/" + name;
    if (std::filesystem::exists(path))
        return path;
    VipsImage* image = pattern(side, bands);
    if (vips_pngsave(image, path.c_str(), "compression", 1, "interlace", interlace, nullptr))
        vips_error_exit("png fixture");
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
    size_t size = 0;
    void* pixels = vips_image_write_to_memory(image, &size);
    if (!pixels)
        vips_error_exit("evaluation failed");
    benchmark::DoNotOptimize(pixels);
    g_free(pixels);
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

VipsImage* load(const char* loader, const std::string& path)
{
    VipsImage* image = nullptr;
    if (vips_call(loader, path.c_str(), &image, "access", VIPS_ACCESS_SEQUENTIAL, nullptr))
        vips_error_exit(loader);
    return image;
}

void report(benchmark::State& state, int64_t growth, double target)
{
    state.counters["peak_MiB"] = double(growth) / (1024.0 * 1024.0);
    if (target > 0)
        state.counters["target_MiB"] = target;
}

// ---- PNG ---------------------------------------------------------------------------------

void BM_PngLoad(benchmark::State& state)
{
    startVips();
    const std::string path = pngFixture("rgba.png", 8000, 4, false);
    auto run = [&](const char* loader) {
        VipsImage* image = load(loader, path);
        readWhole(image);
        g_object_unref(image);
    };
    compare(state, [&] { run("qorpngload"); }, [&] { run("pngload"); });
}
BENCHMARK(BM_PngLoad)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PngSave(benchmark::State& state)
{
    startVips();
    VipsImage* lazy = pattern(8000, 4);
    VipsImage* image = vips_image_copy_memory(lazy);
    g_object_unref(lazy);
    const std::string out = folder() + "/saved.png";
    const int compression = int(state.range(0));
    auto save = [&](const char* saver) {
        if (vips_call(saver, image, out.c_str(), "compression", compression, nullptr))
            vips_error_exit(saver);
    };
    compare(state, [&] { save("qorpngsave"); }, [&] { save("pngsave"); });
    g_object_unref(image);
    std::filesystem::remove(out);
}
BENCHMARK(BM_PngSave)->Arg(1)->Arg(6)->ArgNames({"compression"})->Iterations(3)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_PeakPngLoad(benchmark::State& state)
{
    startVips();
    const bool interlaced = state.range(1) != 0;
    const std::string path = pngFixture(interlaced ? "huge-adam7.png" : "huge.png",
                                        int(state.range(0)), 3, interlaced);
    QorVips::SetMaxMemory(256UL * 1024 * 1024);
    auto drainWith = [&](const char* loader) {
        return qor_peak_rss_growth([&] {
            VipsImage* image = load(loader, path);
            drain(image);
            g_object_unref(image);
        });
    };
    for (auto _ : state) {
        report(state, drainWith("qorpngload"), interlaced ? 0 : 64);
        state.counters["plain_MiB"] = double(drainWith("pngload")) / (1024.0 * 1024.0);
    }
    QorVips::SetMaxMemory(0);
}
BENCHMARK(BM_PeakPngLoad)->Args({30000, 0})->Args({10000, 1})->ArgNames({"side", "interlaced"})
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_PeakPngSave(benchmark::State& state)
{
    startVips();
    const std::string out = folder() + "/huge-saved.png";
    QorVips::SetMaxMemory(256UL * 1024 * 1024);
    for (auto _ : state)
        report(state, qor_peak_rss_growth([&] {
            VipsImage* image = pattern(int(state.range(0)), 3);
            if (vips_call("qorpngsave", image, out.c_str(), "compression", 1, nullptr))
                vips_error_exit("qorpngsave");
            g_object_unref(image);
        }), 96);
    QorVips::SetMaxMemory(0);
    std::filesystem::remove(out);
}
BENCHMARK(BM_PeakPngSave)->Arg(30000)->ArgNames({"side"})->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kSecond);

// ---- PKSP --------------------------------------------------------------------------------

struct PkspFile
{
    std::string path;
    int side = 0, channels = 0;
    PkspSpec spec;
    int64_t compressed = 0;
};

const PkspFile& pkspFixture(int side, int channels)
{
    static PkspFile file;
    if (file.side == side && file.channels == channels)
        return file;
    file = PkspFile();
    file.path = folder() + "/huge.pksp";
    file.side = side, file.channels = channels;
    file.spec.bottom = int16_t(side), file.spec.right = int16_t(side);
    file.spec.channels = int16_t(channels);
    std::vector<uint8_t> plane(size_t(side) * size_t(side));
    for (int c = 0; c < channels; ++c) {
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                plane[size_t(y) * size_t(side) + size_t(x)] =
                    uint8_t((x * (c + 1) + y * 3) / 7 + ((x ^ y) & 16));
        file.spec.streams.push_back(greyJpeg(plane, side, side, 90));
        file.compressed += int64_t(file.spec.streams.back().size());
    }
    writePksp(file.path, file.spec);
    return file;
}

// Every channel decoded whole, as the plain reader of such a file would.
void decodeChannels(const PkspFile& f)
{
    std::vector<std::vector<uint8_t>> planes;
    for (const std::vector<uint8_t>& stream : f.spec.streams) {
        planes.push_back(decodeGrey(stream, f.side, f.side));
        if (planes.back().empty())
            vips_error_exit("tjDecompress2");
    }
    benchmark::DoNotOptimize(planes.data());
}

void loadPksp(const PkspFile& f)
{
    VipsImage* image = nullptr;
    if (vips_call("qorpkspload", f.path.c_str(), &image, nullptr))
        vips_error_exit("qorpkspload");
    drain(image);
    g_object_unref(image);
}

void BM_PkspLoad(benchmark::State& state)
{
    startVips();
    const PkspFile& f = pkspFixture(int(state.range(0)), 8);
    compare(state, [&] { loadPksp(f); }, [&] { decodeChannels(f); });
}
BENCHMARK(BM_PkspLoad)->Arg(10000)->ArgNames({"side"})->Iterations(2)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_PeakPkspLoad(benchmark::State& state)
{
    startVips();
    const PkspFile& f = pkspFixture(int(state.range(0)), 8);
    QorVips::SetMaxMemory(256UL * 1024 * 1024);
    for (auto _ : state) {
        report(state, qor_peak_rss_growth([&] { loadPksp(f); }),
               double(f.compressed) / (1024.0 * 1024.0) + 256);
        state.counters["plain_MiB"] =
            double(qor_peak_rss_growth([&] { decodeChannels(f); })) / (1024.0 * 1024.0);
    }
    QorVips::SetMaxMemory(0);
}
BENCHMARK(BM_PeakPkspLoad)->Arg(10000)->ArgNames({"side"})->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace
