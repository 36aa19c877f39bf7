// qorColorFilterBench.cpp (bench)
// The coloration filter against plain baselines run in the same process: DoFilter over a
// 2048 x 2048 design of four 8-bit channels into 8-bit RGB (Multiply) against a plain loop over
// the same ramps, one clone against N clones on N threads; the pre-profile stage against one
// cmsDoTransform over the same rows. "ratio" is the filter's time over the baseline's.

#include "NColoration.h"
#include "NColorationFilter.h"
#include "NXML.h"
#include "qorCMM.h"
#include "qorColor.h"

#include <lcms2.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Must split evenly: kSize / threads has to be a multiple of 64 rows, and because 2048 is a
// multiple of 256, the rows that design() makes are all alike.
const unsigned kSize = 2048;

// Parses the XML text and fills a fresh NColoration from it, which the caller owns. The parse
// result is not checked here, so malformed text would only show up later, in preparation or in the
// comparison.
std::unique_ptr<NColoration> colorationOf(const std::string& text)
{
    NXML xml;
    std::istringstream in(text);
    xml.LoadFromStream(in);
    std::unique_ptr<NColoration> coloration(new NColoration(0));
    coloration->SetData(xml);
    return coloration;
}

// The ramp runs from the given colour at 0 (full ink) to white at 255 (no ink), so under Multiply
// a pixel without ink leaves the result unchanged. Attributes in "more" land inside the opening
// tag, after a space already written.
std::string item(int channel, const char* rgb, const char* more = "")
{
    return "<ColorationItem ChannelNo=\"" + std::to_string(channel) + "\" Method=\"Multiply\" "
           + more + "><Gradient Space=\"RGB\">" + rgb
           + "@0;255,255,255@255</Gradient></ColorationItem>";
}

// Describes interleaved 8-bit pixels without row padding. The rect only points into "bytes", which
// must outlive it; callers move "data" to reach later bands.
qorColor_IMAGERECT rectOf(std::vector<uint8_t>& bytes, unsigned width, unsigned height,
                          unsigned short channels)
{
    qorColor_IMAGERECT rect;
    qorColor_InitImageRect(&rect);
    rect.width = width;
    rect.height = height;
    rect.depth = 8;
    rect.channels = channels;
    rect.sampleStep = 1;
    rect.colStep = channels;
    rect.rowStep = width * channels;
    rect.data = bytes.data();
    return rect;
}

// Per-channel ramps, each a ramp per channel of the design.
std::vector<uint8_t> design(unsigned channels)
{
    std::vector<uint8_t> bytes(size_t(kSize) * kSize * channels);
    // Pixel index plus 61 per channel, modulo 256: pixel 10 of channel 2 gets 10 + 122 = 132. The
    // offset keeps the channels of one pixel different.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>((i / channels + (i % channels) * 61) % 256);
    return bytes;
}

// The coloration stage of "Methods" Multiply at 8 bits, written as a plain loop.
void plainLoop(const NColorationFilter& f, const uint8_t* in, uint8_t* out, size_t pixels,
               unsigned channels, uint32_t maxInk, uint32_t density)
{
    const int count = f.ChannelFilterCount();
    // Room for eight channel filters, so count must not exceed 8; the benchmark's coloration has
    // four items. Reading the accessors here keeps them out of the pixel loop.
    const uint8_t* ramps[8];
    unsigned opacity[8], channel[8];
    for (int i = 0; i < count; ++i) {
        ramps[i] = static_cast<const uint8_t*>(f.ChannelFilterAt(i)->ColorData());
        opacity[i] = static_cast<unsigned>(f.ChannelFilterAt(i)->Opacity());
        channel[i] = static_cast<unsigned>(f.ChannelFilterAt(i)->Channel());
    }
    for (size_t p = 0; p < pixels; ++p) {
        const uint8_t* s = in + p * channels;
        // White is the neutral start for multiplying.
        uint32_t d[3] = {255, 255, 255};
        uint32_t coverage = 0, sum = 0;
        for (int i = 0; i < count; ++i) {
            uint32_t v = s[channel[i]];
            uint32_t ink = 255 - v;
            if (ink != 0) {
                // Scales by opacity / 256 with 255 added before the shift, so an opacity of 255
                // keeps the ink exactly, while 200 turns an ink of 100 into 20255 >> 8 = 79.
                ink = (ink * opacity[i] + 255) >> 8;
                ink = (ink * density + 255) >> 8;
                // Caps the pixel's total ink. After inks of 255, 194 and 104, a limit of 600
                // leaves 47, so an ink of 72 becomes 47 and v becomes 208. As sum never passes
                // maxInk, the unsigned subtraction cannot wrap.
                ink = std::min(ink, maxInk - sum);
                v = 255 - ink;
                coverage = coverage + ink - ((coverage * ink + 255) >> 8);
                sum += ink;
            }
            if (v == 255)
                continue;
            // Ramp entries are three bytes each, indexed by the value left after opacity, density
            // and the ink limit, not by the source byte.
            const uint8_t* e = ramps[i] + v * 3;
            for (int k = 0; k < 3; ++k)
                d[k] = (d[k] * e[k] + 255) >> 8;
        }
        for (int k = 0; k < 3; ++k)
            out[p * 3 + k] = static_cast<uint8_t>(d[k]);
    }
}

// The filter's work is spread over the given number of threads, while the plain loop always runs
// on one, so the ratio should be read against the thread count.
void BM_DoFilterOverPlainLoop(benchmark::State& state)
{
    const unsigned threads = static_cast<unsigned>(state.range(0));
    // The 600 here must match the maxInk passed to plainLoop below, or the final comparison fails.
    auto coloration = colorationOf(
        "<Coloration MaxInk=\"600\">" + item(0, "255,0,0") + item(1, "0,128,255")
        + item(2, "30,200,30", "Opacity=\"200\"") + item(3, "90,90,90") + "</Coloration>");
    void* prepared = qorColor_CreateFilter();
    if (qorColor_PrepareFilter(prepared, coloration.get(), nullptr, 1, 8, 0, 1) != 0) {
        state.SkipWithError("preparation failed");
        qorColor_DeleteFilter(&prepared);
        return;
    }
    // One clone per thread, made before the timing starts, so no two threads call DoFilter on the
    // same handle.
    std::vector<void*> clones;
    for (unsigned t = 0; t < threads; ++t)
        clones.push_back(qorColor_CloneFilter(prepared));
    std::vector<uint8_t> in = design(4);
    std::vector<uint8_t> ours(size_t(kSize) * kSize * 3), theirs(ours.size());
    // With 8 threads this gives 256 rows, or four bands each. A count that left a remainder
    // against 64 would make the last band run into the next thread's rows.
    const unsigned rows = kSize / threads;
    Clock::duration filterTime{}, plainTime{};
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        // Bands of 64 rows, as the image library hands them out.
        auto work = [&](unsigned t) {
            for (unsigned y = t * rows; y < (t + 1) * rows; y += 64) {
                qorColor_IMAGERECT a = rectOf(in, kSize, 64, 4);
                qorColor_IMAGERECT b = rectOf(ours, kSize, 64, 3);
                a.data = in.data() + size_t(y) * a.rowStep;
                b.data = ours.data() + size_t(y) * b.rowStep;
                qorColor_DoFilter(clones[t], &a, &b);
            }
        };
        // A single thread works on the calling thread, so that case pays nothing for starting and
        // joining a worker.
        if (threads == 1) {
            work(0);
        }
        else {
            std::vector<std::thread> workers;
            for (unsigned t = 0; t < threads; ++t)
                workers.emplace_back(work, t);
            for (std::thread& w : workers)
                w.join();
        }
        Clock::time_point t1 = Clock::now();
        // Takes the ramps from the prepared filter itself, so only the pixel loop is compared. The
        // density of 255 changes nothing.
        plainLoop(*static_cast<NColorationFilter*>(prepared), in.data(), theirs.data(),
                  size_t(kSize) * kSize, 4, 600, 255);
        plainTime += Clock::now() - t1;
        filterTime += t1 - t0;
        benchmark::DoNotOptimize(ours.data());
        benchmark::DoNotOptimize(theirs.data());
    }
    // Byte for byte: the plain loop must keep the filter's rounding exactly. This checks the
    // output of the last iteration.
    if (ours != theirs)
        state.SkipWithError("the filter and the plain loop disagree");
    state.counters["threads"] = threads;
    state.counters["ratio"] =
        double(filterTime.count()) / double(std::max<int64_t>(1, plainTime.count()));
    for (void*& clone : clones)
        qorColor_DeleteFilter(&clone);
    qorColor_DeleteFilter(&prepared);
}

// Asks for the profile's size, then its data address, and opens those bytes with Little CMS. The
// caller must close the returned handle.
cmsHPROFILE lcmsOf(void* profile)
{
    int64_t size = 0;
    const void* data = nullptr;
    qorCMM_GetProfileInformation(profile, 2, &size, 8);
    qorCMM_GetProfileInformation(profile, 3, &data, 8);
    return cmsOpenProfileFromMem(data, static_cast<cmsUInt32Number>(size));
}

void BM_PreProfileOverDoTransform(benchmark::State& state)
{
    // Every item hidden: the call is the pre-profile stage alone.
    auto coloration = colorationOf(
        "<Coloration CopySource=\"Y\"><ProfileInfo Alias=\"@ProPhotoRGB\" Space=\"RGB\"/>"
        + item(3, "255,0,0", "Visible=\"N\"") + "</Coloration>");
    void* filter = qorColor_CreateFilter();
    if (qorColor_PrepareFilter(filter, coloration.get(), nullptr, 1, 8, 0, 1) != 0) {
        state.SkipWithError("preparation failed");
        qorColor_DeleteFilter(&filter);
        return;
    }
    void* srgb = qorCMM_LoadProfileFromFile("@sRGB");
    void* prophoto = qorCMM_LoadProfileFromFile("@ProPhotoRGB");
    int intent = 0;
    // The baseline takes its intent from qorCMM's defaults for this pair of profiles instead of a
    // fixed one.
    qorCMM_DefaultColorSettings(srgb, prophoto, &intent, nullptr);
    cmsHPROFILE a = lcmsOf(srgb), b = lcmsOf(prophoto);
    // NOCACHE turns off Little CMS's reuse of the previous pixel's result.
    cmsHTRANSFORM baseline = cmsCreateTransform(a, TYPE_RGB_8, b, TYPE_RGB_8,
                                                static_cast<cmsUInt32Number>(intent),
                                                cmsFLAGS_NOCACHE);
    // Little CMS lets profiles be closed once the transform exists.
    cmsCloseProfile(a);
    cmsCloseProfile(b);
    std::vector<uint8_t> in = design(3);
    std::vector<uint8_t> ours(in.size()), theirs(in.size());
    qorColor_IMAGERECT source = rectOf(in, kSize, 64, 3);
    source.colorSpace = 0;
    // The rect refers to this profile in each DoFilter call, so it is closed only after the loop.
    source.profile = srgb;
    qorColor_IMAGERECT target = rectOf(ours, kSize, 64, 3);
    // The first call makes the transform: outside the measurement.
    qorColor_DoFilter(filter, &source, &target);
    Clock::duration filterTime{}, plainTime{};
    // Bytes in 64 rows: 2048 * 64 * 3 = 393216, so the band at y = 128 starts at byte 786432.
    const size_t band = size_t(kSize) * 64 * 3;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        for (unsigned y = 0; y < kSize; y += 64) {
            source.data = in.data() + y / 64 * band;
            target.data = ours.data() + y / 64 * band;
            qorColor_DoFilter(filter, &source, &target);
        }
        Clock::time_point t1 = Clock::now();
        for (unsigned y = 0; y < kSize; ++y)
            cmsDoTransform(baseline, in.data() + size_t(y) * kSize * 3,
                           theirs.data() + size_t(y) * kSize * 3, kSize);
        plainTime += Clock::now() - t1;
        filterTime += t1 - t0;
        benchmark::DoNotOptimize(ours.data());
        benchmark::DoNotOptimize(theirs.data());
    }
    size_t apart = 0;
    // Counts bytes more than one level apart, since the two paths may round differently. The sums
    // are made as int, so 255 + 1 does not wrap.
    for (size_t i = 0; i < ours.size(); ++i)
        apart += ours[i] > theirs[i] + 1 || theirs[i] > ours[i] + 1;
    if (apart != 0)
        state.SkipWithError("the filter and Little CMS disagree");
    state.counters["ratio"] =
        double(filterTime.count()) / double(std::max<int64_t>(1, plainTime.count()));
    cmsDeleteTransform(baseline);
    qorCMM_CloseProfile(&srgb);
    qorCMM_CloseProfile(&prophoto);
    qorColor_DeleteFilter(&filter);
}

}   // namespace

// Real time, because the CPU time of the calling thread would leave out the workers.
BENCHMARK(BM_DoFilterOverPlainLoop)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PreProfileOverDoTransform)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
