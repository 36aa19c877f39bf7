// qorVipsBench.cpp (benchmarks)
// One operation call by name (argument vector, dispatcher, result handle, input references)
// against the same version-7 call made directly, in the same process.

#include "QorPackage.h"
#include "QorVImage.h"
#include "QorVargv.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void startVips()
{
    static const bool started = [] {
        vips_init("qorVips_bench");
        qor_load_plugin("ondrel");
        return true;
    }();
    (void) started;
}

// Builds the stage only, as every operation method does; no pixels are computed.
QorVImage invertByName(const QorVImage& in)
{
    QorVImage result;
    QorVargv vargv("im_invert");
    vargv.data(0) = in.image();
    vargv.data(1) = result.image();
    vargv.call();
    result.addref(in);
    return result;
}

void invertDirect(VipsImage* in)
{
    VipsImage* out = vips_image_new();
    if (im_invert(in, out))
        vips_error_clear();
    g_object_unref(out);
}

// The two calls take turns going first, so that neither gains from the other's caching.
void BM_CallByName(benchmark::State& state)
{
    startVips();
    std::vector<uint8_t> pixels(64 * 64 * 3, 128);
    QorVImage input(pixels.data(), 64, 64, 3, vips::VImage::FMTUCHAR);
    double ours = 0, theirs = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        if (oursFirst) {
            benchmark::DoNotOptimize(invertByName(input).image());
            Clock::time_point t1 = Clock::now();
            invertDirect(input.image());
            Clock::time_point t2 = Clock::now();
            ours += seconds(t1 - t0);
            theirs += seconds(t2 - t1);
        } else {
            invertDirect(input.image());
            Clock::time_point t1 = Clock::now();
            benchmark::DoNotOptimize(invertByName(input).image());
            Clock::time_point t2 = Clock::now();
            theirs += seconds(t1 - t0);
            ours += seconds(t2 - t1);
        }
        oursFirst = !oursFirst;
    }
    const double calls = double(state.iterations());
    state.counters["by_name_us"] = ours / calls * 1e6;
    state.counters["direct_us"] = theirs / calls * 1e6;
    state.counters["overhead_us"] = (ours - theirs) / calls * 1e6;     // target: under 10
    state.counters["ratio_vs_direct"] = ours / theirs;                 // target: at most 1.2
}
BENCHMARK(BM_CallByName)->Unit(benchmark::kMicrosecond);

} // namespace
