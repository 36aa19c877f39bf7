// olderLayerPixelsBench.cpp (benchmarks)
// The older layer's pixel kernels and gradient tables against plain code doing the same work:
// UCopyBits::Copy of an interleaved 4-channel 4096 x 512 band against a per-row memcpy; the
// method-4 RGB gradient (8 stops, 256 entries) against a plain per-channel lerp of the same
// stops. "ratio" is ours over the plain code's time; "us_per_table" is one gradient's time.

#include "CStConvertColor.h"
#include "UColorGradient.h"
#include "UCopyBits.h"

#include "QorTakeTurns.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Runs the work once and returns the seconds it took. The value it returns is consumed so that the
// work can't be dropped.
template <class Work> double timed(Work work)
{
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(work());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Holds w * h * n interleaved bytes and the description the kernels take. The description points
// into the vector, so the vector must not be resized after construction.
struct Band
{
    std::vector<uint8_t> bytes;
    qorTypes::TImageRect rect{};
    Band(int w, int h, int n) : bytes(static_cast<size_t>(w) * h * n)
    {
        rect.version = 2;
        rect.bounds = {0, 0, h, w};
        rect.lastChannel = static_cast<int16_t>(n - 1);
        // The distance between pixels is n bytes, and a row follows the one before it without
        // padding, which is what lets the plain side copy by row.
        rect.stepCols = n;
        rect.stepRows = static_cast<int64_t>(w) * n;
        rect.stepPlanes = 1;
        std::memcpy(rect.planeMap, qorTypes::kNormalPlaneMap, sizeof rect.planeMap);
        rect.data = bytes.data();
    }
};

void BM_CopyInterleavedOverRowMemcpy(benchmark::State& state)
{
    const int w = 4096, h = 512, n = 4;
    Band src(w, h, n), dst(w, h, n), plainDst(w, h, n);
    for (size_t i = 0; i < src.bytes.size(); ++i)
        src.bytes[i] = static_cast<uint8_t>(i * 7);
    // The same rectangle serves as source and destination, so the copy neither scales nor shifts.
    const qorTypes::VRect r{0, 0, h, w};
    auto ours = [&] {
        return timed([&] { return UCopyBits::Copy(&src.rect, &dst.rect, &r, &r); });
    };
    auto plain = [&] {
        return timed([&] {
            // Each row is 4096 * 4 = 16384 bytes. Both buffers have the same tight layout, so one
            // offset serves for both.
            for (int y = 0; y < h; ++y)
                std::memcpy(plainDst.bytes.data() + static_cast<size_t>(y) * w * n,
                            src.bytes.data() + static_cast<size_t>(y) * w * n,
                            static_cast<size_t>(w) * n);
            return plainDst.bytes[5];
        });
    };
    ours();
    plain();
    // The untimed first runs warm up both sides and fill both targets, so that the results can be
    // compared byte by byte before any time is taken.
    if (dst.bytes != plainDst.bytes) {
        state.SkipWithError("the copy and memcpy disagree");
        return;
    }
    const auto totals = takeTurns(state, ours, plain);
    state.counters["ratio"] = totals.first / std::max(totals.second, 1e-12);
}

// Ascending, and spanning the table from 0 to 255, so that every entry is either a stop or lies
// between two of them.
const int kStops[8] = {0, 30, 70, 110, 150, 190, 230, 255};

// Writes the eight stop colours into the table and flags their positions; the entries between the
// stops are left as they are. Stop 3 sits at entry 110 with the colour 165, 105, 14, the last from
// 270 % 256.
void setStops(uint8_t table[256][4], uint8_t stops[256])
{
    std::memset(stops, 0, 256);
    for (int i = 0; i < 8; ++i) {
        const int e = kStops[i];
        stops[e] = 255;
        table[e][0] = static_cast<uint8_t>(255 - i * 30);
        table[e][1] = static_cast<uint8_t>(i * 35);
        table[e][2] = static_cast<uint8_t>((i * 90) % 256);
        table[e][3] = 0;
    }
}

// The same segments by straight per-channel interpolation.
int plainLerp(uint8_t table[256][4])
{
    // Eight stops make seven segments. Only the entries strictly inside a segment are written, so
    // the stops survive and repeated runs over the same table give the same result.
    for (int s = 0; s + 1 < 8; ++s) {
        const int e = kStops[s], d = kStops[s + 1];
        for (int i = e + 1; i < d; ++i) {
            // Entry 100 lies between the stops at 70 and 110, so t = 30 / 40 = 0.75. Its first
            // channel is 195 + (165 - 195) * 0.75 = 172.5, and adding 0.5 before the cast rounds
            // it to 173.
            const double t = static_cast<double>(i - e) / (d - e);
            for (int k = 0; k < 4; ++k)
                table[i][k] = static_cast<uint8_t>(table[e][k] + (table[d][k] - table[e][k]) * t
                                                   + 0.5);
        }
    }
    return table[100][0];
}

void BM_GradientOverPlainLerp(benchmark::State& state)
{
    CStConvertColor converter;
    // These are static settings shared by all uses of the class, so they are set before the first
    // update and keep these values after the benchmark ends.
    UColorGradient::sMethod = 4;
    UColorGradient::sMode = 1;
    UColorGradient::sGamma = 1.0;
    uint8_t ours[256][4] = {}, plain[256][4] = {}, stops[256];
    // Both tables get identical stops, and the flags are simply written twice with the same
    // values.
    setStops(ours, stops);
    setStops(plain, stops);
    // One table takes little time against the clock calls, so each turn makes 100 and the
    // per-table figure divides by the same number.
    const int tables = 100;
    auto oursTimed = [&] {
        return timed([&] {
            for (int i = 0; i < tables; ++i)
                UColorGradient::UpdateGradient(ours, stops, 256, 0);
            // Entry 100 is not a stop, so the value read here is one that the update has to
            // produce.
            return ours[100][0];
        });
    };
    auto plainTimed = [&] {
        return timed([&] {
            int sum = 0;
            for (int i = 0; i < tables; ++i)
                sum += plainLerp(plain);
            return sum;
        });
    };
    const auto totals = takeTurns(state, oursTimed, plainTimed);
    state.counters["ratio"] = totals.first / std::max(totals.second, 1e-12);
    state.counters["us_per_table"] =
        totals.first * 1e6 / (static_cast<double>(state.iterations()) * tables);
}

} // namespace

BENCHMARK(BM_CopyInterleavedOverRowMemcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GradientOverPlainLerp)->Unit(benchmark::kMillisecond);
