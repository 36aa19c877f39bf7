// qorOffscreenBench.cpp (benchmarks)
// The offscreen bitmap against plain code doing the same work: one access window (Begin and
// End) on a 4000 x 1000 bitmap against a memcpy of its bytes (budget 2.5); reading a 4000 x
// 3000 8-bit RGB PNG into an offscreen against vips_image_write_to_memory plus a plain loop
// into an ARGB buffer (budget 1.5). "ratio" is ours over the plain code's time.

#include "CStRWGWorldPtr.h"
#include "CVipsRWNOffscreenPtr.h"
#include "NOffscreen.h"

#include "QorBenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

template <class Work>
double timed(Work work)
{
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(work());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_AccessWindowOverMemcpy(benchmark::State& state)
{
    NOffscreen off(4000, 1000, 0);
    const size_t size = size_t(off.GetByteWidth()) * size_t(off.GetHeight());
    std::vector<uint8_t> copy(size);
    auto ours = [&] {
        return timed([&] {
            void* base = off.BeginBaseAddressAccess();
            off.EndBaseAddressAccess();
            return base;
        });
    };
    // The baseline reads the bytes inside a window of its own, timed out of it.
    auto plainCopy = [&] {
        const void* base = off.BeginBaseAddressAccess();
        const double t = timed([&] {
            std::memcpy(copy.data(), base, size);
            return copy[7];
        });
        off.EndBaseAddressAccess();
        return t;
    };
    const auto totals = takeTurns(state, ours, plainCopy);
    state.counters["ratio"] = totals.first / std::max(totals.second, 1e-12);
}

const std::string& pngFile()
{
    static const std::string path = writtenOnce(
        scratchFolder("qorOffscreenBench") + "/rgb.png", [] { return pattern(4000, 3000, 3); },
        [](VipsImage* image, const char* file) {
            return vips_pngsave(image, file, "compression", 1, nullptr);
        });
    return path;
}

void BM_ReadPngOverWriteToMemory(benchmark::State& state)
{
    startVips("qorOffscreenBench");
    const std::string& file = pngFile();
    CVipsRWNOffscreenPtr reader;
    auto ours = [&] {
        return timed([&] {
            void* images[32] = {};
            int h = 0, v = 0;
            const int result = CStRWGWorldPtr::ReadAsGW(file, images, &h, &v);
            std::unique_ptr<NOffscreen> off(static_cast<NOffscreen*>(images[0]));
            if (result != 0)
                state.SkipWithError("the reader failed");
            return result;
        });
    };
    auto plain = [&] {
        return timed([&] {
            VipsImage* image = vips_image_new_from_file(file.c_str(), nullptr);
            size_t size = 0;
            auto* rgb = static_cast<uint8_t*>(vips_image_write_to_memory(image, &size));
            const int w = vips_image_get_width(image), h = vips_image_get_height(image);
            // A new buffer each time, as the reader makes a new bitmap.
            std::unique_ptr<uint8_t[]> argb(new uint8_t[size_t(w) * size_t(h) * 4]);
            // Rows bottom-up, A, R, G, B.
            for (int y = 0; y < h; ++y) {
                const uint8_t* s = rgb + size_t(y) * size_t(w) * 3;
                uint8_t* d = argb.get() + size_t(h - 1 - y) * size_t(w) * 4;
                for (int x = 0; x < w; ++x, s += 3, d += 4) {
                    d[0] = 255;
                    d[1] = s[0];
                    d[2] = s[1];
                    d[3] = s[2];
                }
            }
            g_free(rgb);
            g_object_unref(image);
            return argb[9];
        });
    };
    const auto totals = takeTurns(state, ours, plain);
    state.counters["ratio"] = totals.first / std::max(totals.second, 1e-12);
}

} // namespace

BENCHMARK(BM_AccessWindowOverMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadPngOverWriteToMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
