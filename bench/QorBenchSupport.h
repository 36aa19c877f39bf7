// QorBenchSupport.h (benchmarks)
// What the image benchmarks share: libvips started once, a scratch folder, lazy images with
// detail everywhere, whole reads, and ours against a plain baseline timed in turns.

#pragma once

#include "QorTakeTurns.h"

#include <vips/vips.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>

// A folder made once per process under /tmp and named after the program, removed at exit; /tmp itself when it
// cannot be made.
inline const std::string& scratchFolder(const char* program)
{
    static const std::string path = [program] {
        std::string pattern = std::string("/tmp/") + program + "-XXXXXX";
        return std::string(mkdtemp(pattern.data()) ? pattern : "/tmp");
    }();
    // Registered after the path, so it runs before the path is destroyed: the folder and the
    // fixtures in it go when the program ends (never /tmp itself).
    static const bool removedAtExit = [] {
        std::atexit([] {
            const std::string& folder = scratchFolder(nullptr);
            if (folder != "/tmp") {
                std::error_code ignored;
                std::filesystem::remove_all(folder, ignored);
            }
        });
        return true;
    }();
    (void) removedAtExit;
    return path;
}

// libvips started once per process, with the operation cache off so that every run computes;
// then each step of install in order (the codec benchmarks install and register theirs).
inline void startVips(const char* program, std::initializer_list<void (*)()> install = {})
{
    static const bool started = [&] {
        vips_init(program);
        vips_cache_set_max(0);
        for (void (*step)() : install)
            step();
        return true;
    }();
    (void) started;
}

// A lazy image of that many bands (1 to 4) with detail everywhere, so that coders have work
// to do.
inline VipsImage* pattern(int width, int height, int bands = 3)
{
    VipsImage *xyz = nullptr, *mixed = nullptr, *sum = nullptr, *joined = nullptr;
    if (vips_xyz(&xyz, width, height, nullptr))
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

// The file at path, written by save from make's image unless it is there already. save
// answers as libvips does: 0 on success.
inline std::string writtenOnce(const std::string& path, const std::function<VipsImage*()>& make,
                               const std::function<int(VipsImage*, const char*)>& save)
{
    if (std::filesystem::exists(path))
        return path;
    VipsImage* image = make();
    if (save(image, path.c_str()))
        vips_error_exit("fixture");
    g_object_unref(image);
    return path;
}

// Every pixel computed into one block of memory, then dropped.
inline void readWhole(VipsImage* image)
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

// Streams the image through without keeping it.
inline void drain(VipsImage* image)
{
    double mean = 0;
    if (vips_avg(image, &mean, nullptr))
        vips_error_exit("avg");
    benchmark::DoNotOptimize(mean);
}

inline double seconds(const std::function<void()>& work)
{
    const std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Both in turn, taking turns going first, after one untimed run of each; reports the mean
// seconds of each and ours / plain as "ratio".
inline void compare(benchmark::State& state, const std::function<void()>& ours,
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
