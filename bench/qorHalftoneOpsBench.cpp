// qorHalftoneOpsBench.cpp (benchmarks)
// qor_halftone_m with four AM screens over a 4000 x 4000 16-bit image on all of libvips'
// workers, against the plain libHT row loop over the same buffer on as many std::threads;
// both make their screens and compute every row. Reports ours / plain as "ratio".

#include "QorBenchSupport.h"
#include "QorHalftone.h"
#include "QorOperations.h"

#include <libHT.h>

#include <vips/vips.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace
{

// Screens one synthetic four-band image in two ways and times them against each other. The samples
// and the screen records are made once per run and read by both sides, so they differ only in who
// drives the rows. One side builds a libvips operation and reads its output; the other opens one
// libHT handle per band and shares the handles among its threads.
const char kProgram[] = "qorHalftoneOps_bench";
const int kSide = 4000;
const int kBands = 4;
const double kDpi = 720.0;
const double kAngles[kBands] = {15.0, 75.0, 0.0, 45.0};

std::vector<uint16_t> samples()
{
    std::vector<uint16_t> s(size_t(kSide) * kSide * kBands);
    // Bits 11 to 26 of the product become the sample, which scatters neighbouring values
    // repeatably: index 0 gives 0 and index 1 gives 50927.
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = uint16_t((i * 2654435761u) >> 11);
    return s;
}

std::vector<htCfgCh> records()
{
    std::vector<htCfgCh> cfgs(kBands);
    for (int b = 0; b < kBands; ++b) {
        htCfgCh& c = cfgs[size_t(b)];
        // Fields not set below stay zero, among them the shape that plain() passes to libHT.
        std::memset(&c, 0, sizeof(c));
        c.type = 1;
        c.frecuency = 60.0;
        c.angle = kAngles[b];
        c.levels = 2;
        c.seamless = 1;
        c.mtxOffsetX = c.mtxOffsetY = -1;
    }
    return cfgs;
}

void ours(VipsImage* in, std::vector<htCfgCh*>& pointers)
{
    VipsImage* out = vips_image_new();
    if (qor_halftone_m(in, out, pointers.data(), 0))
        vips_error_exit("qor_halftone_m");
    // libvips computes pixels on demand, so this read brings the screening itself into the timed
    // call.
    readWhole(out);
    g_object_unref(out);
}

void plain(const std::vector<uint16_t>& source, const std::vector<htCfgCh>& cfgs, int threads)
{
    std::vector<CHalftoneDLL*> handles;
    for (const htCfgCh& c : cfgs) {
        CHalftoneDLL* h = libHT_InitHT(16, c.levels, kSide, kSide, 0, 0, kDpi, kDpi);
        libHT_InitAMEx(h, c.shape, 5, 0, 0, c.angle, c.frecuency);
        handles.push_back(h);
    }
    std::unique_ptr<uint8_t[]> out(new uint8_t[size_t(kSide) * kSide * kBands]);
    std::vector<std::thread> workers;
    // Thread t takes rows t, t + threads and so on; with 8 threads, thread 3 takes 3, 11, 19. No
    // two threads write the same row. The index is captured by value because the loop goes on
    // changing it.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int y = t; y < kSide; y += threads) {
                const size_t row = size_t(y) * kSide * kBands;
                // The buffer was allocated uninitialised, so each row is cleared before the
                // screens write to it.
                std::memset(&out[row], 0, size_t(kSide) * kBands);
                for (int b = 0; b < kBands; ++b)
                    libHT_ProcessarLiniaEx(handles[size_t(b)], 0, y, &source[row + b],
                                           &out[row + b], kSide, kBands);
            }
        });
    // The handles and the output buffer are released below, so every worker must have ended first.
    for (std::thread& w : workers)
        w.join();
    benchmark::DoNotOptimize(out.get());
    for (CHalftoneDLL* h : handles)
        libHT_Done(h);
}

void BM_HalftoneAm(benchmark::State& state)
{
    startVips(kProgram);
    const int threads = int(std::thread::hardware_concurrency());
    vips_concurrency_set(threads);
    // libvips uses this memory without copying it, so the samples must outlive the image.
    static const std::vector<uint16_t> source = samples();
    VipsImage* in = vips_image_new_from_memory(source.data(), source.size() * sizeof(uint16_t),
                                               kSide, kSide, kBands, VIPS_FORMAT_USHORT);
    in->Type = VIPS_INTERPRETATION_MULTIBAND;
    in->Xres = in->Yres = kDpi / 25.4;
    std::vector<htCfgCh> cfgs = records();
    std::vector<htCfgCh*> pointers;
    for (htCfgCh& c : cfgs)
        pointers.push_back(&c);
    compare(state, [&] { ours(in, pointers); }, [&] { plain(source, cfgs, threads); });
    state.counters["threads"] = threads;
    g_object_unref(in);
}
BENCHMARK(BM_HalftoneAm)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
