// olderLayerColorationsBench.cpp (benchmarks)
// A Lab coloration item's RGB table remade through the module converter (forced update)
// against one cmsDoTransform of the 256 Lab colours into sRGB; an XCL write and read of 50
// colorations of 12 items against memcpy of the same bytes. "ratio" is ours over the plain
// code's time.

#include "CCMMConvertColor.h"
#include "CColoration.h"
#include "CColorationItem.h"
#include "CColorations.h"
#include "CDummyBuffer.h"
#include "CNewDataController.h"
#include "CStPrefColorSettings.h"
#include "CStProfileList.h"
#include "UXclColoration.h"

#include "QorTakeTurns.h"

#include <benchmark/benchmark.h>

#include <lcms2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The return value is what keeps the measured work alive through optimization, so each lambda
// passed in hands back a piece of its output. The clock is monotonic, so a change of the system
// time can't distort a turn.
template <class Work> double timed(Work work)
{
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(work());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

char kSRGB[] = "Generic sRGB Profile";

void BM_LabItemTableOverOneTransform(benchmark::State& state)
{
    // These three objects are not named again below. As locals declared ahead of the item they
    // exist during each of its updates and are destroyed after it.
    CStPrefColorSettings preferences;
    CStProfileList lists{false};
    CCMMConvertColor converter;
    CNewDataController controller;
    // A length byte followed by the characters: 3, then "Lab". The 33 bytes leave room for 32
    // characters after the length.
    unsigned char name[33] = {3, 'L', 'a', 'b'};
    CColorationItem item(&controller, 1, name, nullptr, nullptr);
    // Read as 8-bit Lab, 140 is a lightness of about 55 (140 / 255 * 100), and 170 and 90 are a =
    // 42 and b = -38, since 128 stands for zero on those two axes.
    unsigned char lab[4] = {140, 170, 90, 0};
    item.SetChannelColor(lab, 3, nullptr, 0);

    cmsHPROFILE labProfile = cmsCreateLab4Profile(nullptr);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // Without the cache, Little CMS computes each pixel even when it equals the one before it. The
    // output format has a fourth byte per pixel, hence the 256 * 4 output buffer.
    cmsHTRANSFORM transform = cmsCreateTransform(labProfile, TYPE_Lab_8, srgb, TYPE_RGBA_8,
                                                 INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    // The first three bytes of each gradient entry are packed without gaps, as TYPE_Lab_8 expects.
    // This happens once and outside the timing, so both sides start from the same 256 colours.
    std::vector<uint8_t> in(256 * 3), out(256 * 4);
    for (int t = 0; t < 256; ++t)
        std::memcpy(&in[3 * t], item.GetChannelGradient()->colors[t], 3);

    auto ours = [&] {
        return timed([&] {
            item.UpdateColorColorationRGB(1, kSRGB, 0, -1, -1);
            // The table is fetched with the same profile and settings it was just updated with,
            // and one entry is returned so that the update counts as used.
            return item.GetColorColorationRGB(kSRGB, 0, -1, -1)[5];
        });
    };
    auto lcms = [&] {
        return timed([&] {
            cmsDoTransform(transform, in.data(), out.data(), 256);
            return out[5];
        });
    };
    const auto totals = takeTurns(state, ours, lcms);
    state.counters["ratio"] = totals.first / std::max(totals.second, 1e-12);
    // The total seconds are spread over the iterations: 0.02 s over 1000 iterations gives 20
    // microseconds a table. The lower bound of 1 avoids dividing by zero.
    state.counters["us_per_table"] =
        totals.first * 1e6 / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    cmsDeleteTransform(transform);
    cmsCloseProfile(labProfile);
    cmsCloseProfile(srgb);
}

void BM_XclWriteAndReadOverMemcpy(benchmark::State& state)
{
    CNewDataController controller;
    CColorations list(&controller, nullptr);
    for (int c = 0; c < 50; ++c) {
        CColoration* coloration = list.NewItem(0, nullptr);
        unsigned char name[33] = {};
        // snprintf writes behind the length byte and its return value becomes that byte:
        // "Colourway 49" gives 12. This holds as long as the text stays below 32 characters,
        // because snprintf returns the untruncated length.
        name[0] = static_cast<unsigned char>(std::snprintf(reinterpret_cast<char*>(name + 1), 32,
                                                           "Colourway %d", c));
        coloration->SetName(name);
        // Twelve items in each of 50 colorations make 600 named channels in the written buffer.
        for (int i = 0; i < 12; ++i) {
            CColorationItem* item = coloration->NewItem(nullptr);
            unsigned char channel[33] = {};
            channel[0] = static_cast<unsigned char>(
                std::snprintf(reinterpret_cast<char*>(channel + 1), 32, "Channel %d", i));
            item->SetChannelName(channel);
            item->SetChannelNo(static_cast<short>(i));
        }
    }
    CDummyBuffer reference;
    // Written once ahead of the timing: its size sets the length of the memcpy, and its bytes are
    // the source for it.
    UXclColoration::SaveColorationsToBuffer(&list, &reference);
    std::vector<char> copy(reference.GetSize());

    auto ours = [&] {
        return timed([&] {
            // A new buffer and a new target list each turn, so nothing from an earlier turn is
            // written behind or loaded on top of. The load reads what the save just before it
            // produced.
            CDummyBuffer buffer;
            UXclColoration::SaveColorationsToBuffer(&list, &buffer);
            CColorations back(&controller, nullptr);
            UXclColoration::LoadColorationsFromBuffer(&back, &buffer, "", 0xFFFFFFFF);
            return back.CountItems();
        });
    };
    auto plain = [&] {
        return timed([&] {
            std::memcpy(copy.data(), reference.GetPtr(), copy.size());
            // Reading a byte from the middle makes the copy observable.
            return copy[copy.size() / 2];
        });
    };
    const auto totals = takeTurns(state, ours, plain);
    state.counters["ratio"] = totals.first / std::max(totals.second, 1e-12);
    state.counters["bytes"] = static_cast<double>(copy.size());
}

} // namespace

BENCHMARK(BM_LabItemTableOverOneTransform)->Unit(benchmark::kMicrosecond);
// The fixed count replaces the library's own search for a run length.
BENCHMARK(BM_XclWriteAndReadOverMemcpy)->Unit(benchmark::kMillisecond)->Iterations(20);
