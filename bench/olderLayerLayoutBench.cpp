// olderLayerLayoutBench.cpp (benchmarks)
// A gradient item of 256 automatic columns painted into a 4096 x 64 CMYK band (FilterSelf,
// through the swatch painter) against 256 direct UCopyBits::Fill calls of the same rectangles
// and colours. "ratio" is ours over the plain fills' time (budget: 3).
// Layout text of repeats nested 254 deep around one item, read whole, against the same number
// of bytes with the item at the top of the body: "ratio" stays near 1 whatever the length when
// reading is linear in it (budget: 3).

#include "CLayout.h"
#include "CLayoutBody.h"
#include "CLayoutGradientItem.h"
#include "CNewDataController.h"
#include "UCopyBits.h"

#include "QorTakeTurns.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The width divides evenly by the column count, 4096 / 256 = 16 pixels, so the column edges fall
// on whole pixels.
const int kWidth = 4096;
const int kHeight = 64;
const int kChannels = 4;
const int kColumns = 256;
const int kBandFormatCMYK = 4;

// Returns seconds for one run of the work, whose result is kept from being optimized away.
template <class Work> double timed(Work work)
{
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(work());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A zero-filled interleaved pixel buffer with the image description that points into it. The
// description owns nothing and is valid only while the vector lives and keeps its size; a copy of
// the description still refers to the same pixels.
struct Band
{
    std::vector<uint8_t> bytes;
    qorTypes::TImageRect rect{};
    Band() : bytes(static_cast<size_t>(kWidth) * kHeight * kChannels)
    {
        rect.version = 2;
        rect.bounds = {0, 0, kHeight, kWidth};
        // An index, not a count: 3 for four channels.
        rect.lastChannel = kChannels - 1;
        rect.stepCols = kChannels;
        rect.stepRows = static_cast<int64_t>(kWidth) * kChannels;
        rect.stepPlanes = 1;
        std::memcpy(rect.planeMap, qorTypes::kNormalPlaneMap, sizeof rect.planeMap);
        rect.data = bytes.data();
    }
};

qorTypes::TGradient cmykRamp()
{
    qorTypes::TGradient g{};
    for (int t = 0; t < 256; ++t) {
        // The first three inks change at different rates, so that neighbouring columns differ and
        // a wrong column shows up in the byte comparison. Entry 100 is 100, 155, 50, 200.
        g.colors[t][0] = static_cast<uint8_t>(t);
        g.colors[t][1] = static_cast<uint8_t>(255 - t);
        g.colors[t][2] = static_cast<uint8_t>(t / 2);
        g.colors[t][3] = 200;
    }
    // Only the two ends are marked as stops, although the loop has filled all 256 entries
    // directly.
    g.marks[0] = g.marks[255] = 255;
    return g;
}

void BM_GradientFilterSelfOverDirectFills(benchmark::State& state)
{
    CNewDataController controller;
    CLayoutGradientItem item(&controller, nullptr);
    item.SetTopPt(0, 1);
    item.SetLeftPt(0, 1);
    // The item is given the band's own width and height at the origin, and it is painted at a
    // scale of 1.0, so it covers the whole band.
    item.SetWidthPt(kWidth, 1);
    item.SetHeightPt(kHeight, 1);
    qorTypes::TGradient ramp = cmykRamp();
    item.SetFieldType(109);
    item.SetFieldAsGradient(&ramp, 2, nullptr, nullptr, nullptr);
    unsigned char percentages[kColumns];
    // Fills in one table index per column; the direct fills look up their colours through these,
    // so both sides take the same ramp entries.
    item.GetVisblePercentages(percentages);
    // The direct fills below are laid out for 256 columns, so any other number would compare
    // different work.
    if (item.GetVisbleColumns() != kColumns) {
        state.SkipWithError("the item does not show 256 columns");
        return;
    }

    // The plain work: one fill per column from a one-pixel source of its colour.
    struct Column
    {
        qorTypes::VRect rect;
        uint8_t colour[4];
    };
    std::vector<Column> columns;
    const double width = static_cast<double>(kWidth) / kColumns;
    for (int q = 0; q < kColumns; ++q) {
        Column c{};
        // Top, left, bottom, right. Column 3 runs from 3 * 16 = 48 to 64, and column 4 starts from
        // the same product, so the columns meet without a gap or an overlap.
        c.rect = {0, static_cast<int32_t>(q * width), kHeight,
                  static_cast<int32_t>((q + 1) * width)};
        std::memcpy(c.colour, ramp.colors[percentages[q]], 4);
        columns.push_back(c);
    }

    Band ours, plain;
    const qorTypes::VRect all{0, 0, kHeight, kWidth};
    auto runOurs = [&] {
        return timed([&] {
            return item.FilterSelf(all, &ours.rect, kBandFormatCMYK, -1, 1.0, nullptr, 1, 2, 1);
        });
    };
    auto runPlain = [&] {
        return timed([&] {
            int16_t result = 0;
            for (Column& c : columns) {
                // Copying the band's description keeps its version, channel count and plane map.
                // The bounds, steps and data pointer are then replaced to describe a single pixel
                // held in the column's colour.
                qorTypes::TImageRect pixel = plain.rect;
                pixel.bounds = {0, 0, 1, 1};
                pixel.stepCols = kChannels;
                pixel.stepRows = kChannels;
                pixel.data = c.colour;
                const qorTypes::VRect one{0, 0, 1, 1};
                // The results are combined with OR, so a non-zero one from any column survives to
                // the end.
                result = static_cast<int16_t>(result
                                              | UCopyBits::Fill(&pixel, &plain.rect, &one,
                                                                &c.rect));
            }
            return result;
        });
    };
    runOurs();
    runPlain();
    // Both bands started as zeros, so equal bytes mean the same pixels were painted with the same
    // colours. Later turns repaint the same content, which is why one check ahead of the timing is
    // enough.
    if (ours.bytes != plain.bytes) {
        state.SkipWithError("the item and the direct fills disagree");
        return;
    }
    const auto totals = takeTurns(state, runOurs, runPlain);
    state.counters["ratio"] = totals.first / std::max(totals.second, 1e-12);
    state.counters["us_per_band"] = 1e6 * totals.first / std::max<double>(1, state.iterations());
}

BENCHMARK(BM_GradientFilterSelfOverDirectFills)->Unit(benchmark::kMicrosecond);

// Body text whose item sits `depth` repeats deep, its content padded to `length` bytes in all.
std::string layoutText(int depth, size_t length)
{
    // The tags are left open while the text grows; their closing brackets are all added at the
    // end.
    std::string text = "<BODY ";
    for (int i = 0; i < depth; ++i)
        text += "<REPEAT NAME=\"R\" ";
    // One bracket for each repeat, then two more for the item and the body.
    const std::string closing = std::string(static_cast<size_t>(depth), '>') + ">>";
    text += "<ITEM HEIGHT=\"1\" ";
    // Taking the smaller of the two sizes stops the unsigned subtraction from wrapping when the
    // tags alone exceed the length; the padding is then empty. At depth 254 the tags and brackets
    // take 4597 bytes, so a length of 65536 gets 60939 bytes of padding.
    text += std::string(length - std::min(length, text.size() + closing.size()), 'x');
    return text + closing;
}

void BM_DeepLayoutTextOverFlatText(benchmark::State& state)
{
    const size_t length = static_cast<size_t>(state.range(0));
    const std::string deep = layoutText(254, length);
    // Built to the size the deep text really has, so both reads cover the same number of bytes.
    const std::string flat = layoutText(0, deep.size());
    // Returns a callable that refers to the source text without copying it, so both strings must
    // outlive the measurement.
    auto read = [](const std::string& source, int expected) {
        return [&source, expected] {
            return timed([&] {
                // The reader gets a writable copy of its own each time, so the source stays the
                // same for every turn. Both sides pay for this copy within the timing.
                std::vector<char> text(source.begin(), source.end());
                CNewDataController controller;
                CLayout layout(&controller, nullptr);
                std::string folder;
                const short result = layout.LoadFromStream(
                    text.data(), static_cast<unsigned int>(text.size()), &folder);
                // The body is looked at only after a successful read. One child is expected in
                // both texts: the outermost repeat in the deep one, the item itself in the flat
                // one.
                return result == 0 && layout.GetBody()->CountItems() == expected;
            });
        };
    };
    const auto runOurs = read(deep, 1);
    const auto runPlain = read(flat, 1);
    const auto totals = takeTurns(state, runOurs, runPlain);
    state.counters["ratio"] = totals.first / std::max(totals.second, 1e-12);
    state.counters["ms_per_read"] = 1e3 * totals.first / std::max<double>(1, state.iterations());
}

// Two lengths a factor of eight apart, 65536 and 524288 bytes, so that a ratio that grows with the
// length becomes visible.
BENCHMARK(BM_DeepLayoutTextOverFlatText)
    ->Arg(64 << 10)
    ->Arg(512 << 10)
    ->Unit(benchmark::kMillisecond);

} // namespace
