// NColorChannelFilterTest.cpp (qorColor tests)
// The per-pixel steps of the channel filters as tables worked out from their formulas, and the
// preparation of a channel filter from a coloration item.

#include "NColorChannelFilter.h"

#include "ColorModelTestSupport.h"
#include "NColorationItem.h"
#include "NProfile.h"
#include "RecordingHandlerTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace color_model_test;
using CF = NColorChannelFilter;

namespace {

// A table stored as the preparation stores it: 65535 - curve(i), for curve(i) = i / 2.
std::vector<int32_t> halvingTable()
{
    // One entry for each 16-bit value. The steps have to undo the stored complement: for 1000 the
    // entry is 65035, and 65535 - 65035 gives the curve's 500.
    std::vector<int32_t> table(65536);
    for (int i = 0; i < 65536; ++i)
        table[i] = 65535 - i / 2;
    return table;
}

TDarkColor darkOf(uint32_t value)
{
    // Sets each slot, whatever the number of channels a test uses.
    TDarkColor dark;
    for (uint32_t& v : dark.v)
        v = value;
    return dark;
}

TSimulationState stateOf(int mode, int lightnessMinimum, int key)
{
    TSimulationState state;
    // Clearing first matters because the tests read further slots, such as the simulated colour
    // from v[7] on, that are not set below.
    std::memset(&state, 0, sizeof state);
    // Slot 0 selects the simulation mode, slot 2 holds the lowest lightness so far, and slot 3
    // holds the key that a step may lower it to.
    state.v[0] = mode;
    state.v[2] = lightnessMinimum;
    state.v[3] = key;
    return state;
}

// A ramp whose entry 0 is `first` and every other entry `rest`.
template <class T>
std::vector<T> rampOf(const std::vector<unsigned>& first, const std::vector<unsigned>& rest)
{
    // The ramp has one entry for each value the depth can hold, with its n channels side by side.
    // Entry i therefore starts at i * n.
    const size_t steps = sizeof(T) == 1 ? 256 : 65536;
    const size_t n = first.size();
    std::vector<T> ramp(steps * n);
    for (size_t i = 0; i < steps; ++i) {
        // Making entry 0 different from the rest shows which one a step used. For the value 100, a
        // result built from `first` can only come from entry 0.
        for (size_t k = 0; k < n; ++k)
            ramp[i * n + k] = static_cast<T>(i == 0 ? first[k] : rest[k]);
    }
    return ramp;
}

std::unique_ptr<NColorationItem> itemOf(const std::string& attributes,
                                        const std::string& content =
                                            "<Gradient Space=\"RGB\">255,0,0@0;255,255,255@255"
                                            "</Gradient>")
{
    // The default ramp runs from red at 0 to white at 255, that is, from full ink to none.
    NXML xml = document("<ColorationItem " + attributes + ">" + content + "</ColorationItem>");
    return std::unique_ptr<NColorationItem>(new NColorationItem(xml, nullptr, nullptr, nullptr, 0));
}

}   // namespace

TEST(NColorChannelFilterSteps, MapSteps)
{
    const std::vector<int32_t> table = halvingTable();
    struct Case { CF::MapStep step; const char* name; uint32_t in; uint32_t out; };
    // The table is indexed by 16-bit values, so 8-bit input is widened by 257 first: 100 becomes
    // 25700, the curve gives 12850, and 12850 / 257 is 50 again. MAP8to16 keeps the 12850, and
    // MAP16to8 turns 1000 into 500 and then 1.
    const Case cases[] = {
        {CF::_atomicGray_None_MAP8, "None_MAP8", 100, 100},
        {CF::_atomicGray_None_MAP16, "None_MAP16", 1000, 1000},
        {CF::_atomicGray_MapLut_MAP16, "MapLut_MAP16", 1000, 500},
        {CF::_atomicGray_MapLut_MAP8, "MapLut_MAP8", 100, 50},
        {CF::_atomicGray_MapLut_MAP16to8, "MapLut_MAP16to8", 1000, 1},
        {CF::_atomicGray_MapLut_MAP8to16, "MapLut_MAP8to16", 100, 12850},
        {CF::_atomicGray_MapLut_MAP16, "MapLut_MAP16 full", 65535, 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t v = c.in;
        // The step changes the value in place, hence the copy of the input.
        c.step(v, table.data());
        EXPECT_EQ(v, c.out);
    }
}

TEST(NColorChannelFilterSteps, InkLimitSteps)
{
    struct Case
    {
        CF::InkStep step;
        const char* name;
        // Ink is the distance from the maximum: in 8 bits the value 55 means 200 of ink. Coverage
        // and sum are what earlier channels have left at this pixel, and the step updates both.
        uint32_t v, opacity, density, maxInk, coverage, sum;
        uint32_t vOut, coverageOut, sumOut;
    };
    // In "MaxInk cuts" 255 of ink meets a sum of 200 and a limit of 300, so 100 is laid down and
    // the value becomes 155. Coverage grows by the part still open: 100 + 100 - 100 * 100 / 255
    // gives 160. Half opacity or half density scales 255 of ink to 128, which leaves the value
    // 127. With the limit used up the value goes to no ink and the totals stand still.
    const Case cases[] = {
        {CF::_atomicGray_MaxInk_GRAY8, "no ink changes nothing", 255, 255, 255, 2295, 10, 20,
         255, 10, 20},
        {CF::_atomicGray_MaxInk_GRAY8, "plain ink", 55, 255, 255, 2295, 0, 0, 55, 200, 200},
        {CF::_atomicGray_MaxInk_GRAY8, "MaxInk used up", 0, 255, 255, 300, 128, 300,
         255, 128, 300},
        {CF::_atomicGray_MaxInk_GRAY8, "MaxInk cuts", 0, 255, 255, 300, 100, 200,
         155, 160, 300},
        {CF::_atomicGray_MaxInk_GRAY8, "half opacity", 0, 128, 255, 2295, 0, 0, 127, 128, 128},
        {CF::_atomicGray_MaxInk_GRAY8, "half density", 0, 255, 128, 2295, 0, 0, 127, 128, 128},
        {CF::_atomicGray_MaxInk_GRAY16, "full ink 16", 0, 65535, 65535, 589815, 0, 0,
         0, 65535, 65535},
        {CF::_atomicGray_MaxInk_GRAY16, "MaxInk used up 16", 1000, 65535, 65535, 65535, 7,
         65535, 65535, 7, 65535},
        {CF::_atomicGray_MaxInk_GRAY16to8, "16-bit value limited at 8", 14208, 255, 255, 2295,
         0, 0, 55, 200, 200},
        {CF::_atomicGray_MaxInk_GRAY8to16, "8-bit value limited at 16", 55, 65535, 65535,
         589815, 0, 0, 14135, 51400, 51400},
        {CF::_atomicGray_MaxInk255_GRAY8, "MaxInk255 8", 3, 255, 255, 0, 1, 2, 255, 1, 2},
        {CF::_atomicGray_MaxInk255_GRAY16, "MaxInk255 16", 3, 255, 255, 0, 1, 2, 65535, 1, 2},
        {CF::_atomicGray_None_GRAY8, "None 8", 200, 255, 255, 0, 1, 2, 0, 1, 2},
        {CF::_atomicGray_None_GRAY16, "None 16", 200, 255, 255, 0, 1, 2, 0, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Value, coverage and sum are passed by reference, so each case works on fresh copies.
        uint32_t v = c.v;
        uint32_t coverage = c.coverage;
        uint32_t sum = c.sum;
        c.step(v, c.opacity, c.density, c.maxInk, coverage, sum);
        EXPECT_EQ(v, c.vOut);
        EXPECT_EQ(coverage, c.coverageOut);
        EXPECT_EQ(sum, c.sumOut);
    }
}

namespace {

// Inputs and the colour step are given on the 8-bit scale in both tests. Result, dark colour and
// lightness minimum are given in the depth of the step, because rounding at 16 bits does not
// simply give 257 times the 8-bit result.
struct ColorCase
{
    CF::ColorStep step;
    const char* name;
    int depth;
    std::vector<unsigned> pixel, first, entry;
    std::vector<unsigned> result;
    // Dark colour after the call (empty: untouched) and the lightness minimum.
    std::vector<unsigned> dark;
    // Either the starting maximum, or the key of 90 (23130 in 16 bits) where the step is expected
    // to lower it.
    int lightnessMinimum;
};

template <class T>
void runColorCase(const ColorCase& c)
{
    // 257 takes 255 exactly to 65535, so full scale stays full scale.
    const unsigned scale = sizeof(T) == 1 ? 1 : 257;
    const uint32_t M = sizeof(T) == 1 ? 255 : 65535;
    auto scaled = [&](const std::vector<unsigned>& values) {
        std::vector<unsigned> out;
        for (unsigned v : values)
            out.push_back(v * scale);
        return out;
    };
    const int n = static_cast<int>(c.pixel.size());
    std::vector<T> ramp = rampOf<T>(scaled(c.first), scaled(c.entry));
    std::vector<T> pixel;
    for (unsigned v : scaled(c.pixel))
        pixel.push_back(static_cast<T>(v));
    // The dark colour starts at the maximum and the key lies below the starting minimum, so
    // darkening by the step shows up in either.
    TDarkColor dark = darkOf(M);
    TSimulationState state = stateOf(0, static_cast<int>(M), 90 * static_cast<int>(scale));

    // The maximum (no ink) changes nothing, not even the state.
    std::vector<T> untouched = pixel;
    // This call shares dark and state with the one below. It must leave both as they are, or the
    // second call would start from other values than the table assumes.
    c.step(M, 0, untouched.data(), dark, state, n, ramp.data(), nullptr);
    EXPECT_EQ(untouched, pixel);
    EXPECT_EQ(dark.v[0], M);
    EXPECT_EQ(state.v[2], static_cast<int>(M));

    // 100 selects an entry with the colour `entry`; entry 0 comes into play where the step itself
    // looks it up.
    c.step(100 * scale, 0, pixel.data(), dark, state, n, ramp.data(), nullptr);
    std::vector<unsigned> got(pixel.begin(), pixel.end());
    EXPECT_EQ(got, c.result);
    // An empty list means that the case does not check the dark colour.
    if (!c.dark.empty()) {
        std::vector<unsigned> gotDark(dark.v, dark.v + n);
        EXPECT_EQ(gotDark, c.dark);
    }
    EXPECT_EQ(state.v[2], c.lightnessMinimum);
}

}   // namespace

TEST(NColorChannelFilterSteps, ColorSteps8)
{
    // On RGB, Add sums the inks: 200 + 100 - 255 = 45, and 100 + 150 - 255 falls below 0 and stays
    // at 0. Multiply gives 200 * 100 / 255 = 78.4, which ends as 79. Corrosion puts the ramp entry
    // in place of the pixel.
    const std::vector<unsigned> rgb = {200, 100, 50}, rgbFirst = {20, 40, 60},
                                rgbEntry = {100, 150, 200};
    // Lightness follows the RGB rule, so Add gives 200 + 100 - 255 = 45. The a and b channels are
    // not added but blended around the neutral 128: an entry with 128 in both leaves the pixel's
    // 100 and 170 alone.
    const std::vector<unsigned> lab = {200, 100, 170}, labFirst = {20, 128, 128},
                                labEntry = {100, 150, 60};
    // CMYK values count ink upwards, so Add is a plain sum held at 255: 200 + 100 becomes 255 and
    // 100 + 150 becomes 250. Multiply works on the complements: 55 * 155 / 255 = 33.4 counts as 34
    // and leaves 221.
    const std::vector<unsigned> cmyk = {200, 100, 50, 0}, cmykFirst = {20, 40, 60, 80},
                                cmykEntry = {100, 150, 200, 50};
    const std::vector<unsigned> none;
    // Pigment mixes the pixel with entry 0 of the ramp, weighted by the channel value: 200 * 100 /
    // 255 + 20 * 155 / 255 = 90.6, so 91. The dark colour is kept in the sense of light, so for
    // CMYK it holds complements: the pigment result 91 appears there as 164.
    const ColorCase cases[] = {
        {CF::_atomicColor_FilterAdd_RGB8, "Add RGB", 8, rgb, rgbFirst, rgbEntry, {45, 0, 0},
         {255, 255, 255}, 255},
        {CF::_atomicColor_FilterMultiply_RGB8, "Multiply RGB", 8, rgb, rgbFirst, rgbEntry,
         {79, 59, 40}, {255, 255, 255}, 255},
        {CF::_atomicColor_FilterPigment_RGB8, "Pigment RGB", 8, rgb, rgbFirst, rgbEntry,
         {91, 64, 56}, {91, 64, 56}, 90},
        {CF::_atomicColor_FilterCorrosion_RGB8, "Corrosion RGB", 8, rgb, rgbFirst, rgbEntry,
         {100, 150, 200}, {100, 150, 200}, 255},
        {CF::_atomicColor_FilterAdd_LAB8, "Add LAB", 8, lab, labFirst, labEntry, {45, 117, 124},
         {100, 150, 60}, 90},
        {CF::_atomicColor_FilterAdd_LAB8, "Add LAB neutral", 8, lab, labFirst, {100, 128, 128},
         {45, 100, 170}, {100, 128, 128}, 90},
        {CF::_atomicColor_FilterMultiply_LAB8, "Multiply LAB", 8, lab, labFirst, labEntry,
         {79, 117, 124}, {100, 150, 60}, 90},
        {CF::_atomicColor_FilterPigment_LAB8, "Pigment LAB", 8, lab, labFirst, labEntry,
         {91, 117, 144}, {91, 117, 144}, 90},
        {CF::_atomicColor_FilterCorrosion_LAB8, "Corrosion LAB", 8, lab, labFirst, labEntry,
         {100, 150, 60}, {100, 150, 60}, 90},
        {CF::_atomicColor_FilterAdd_CMYK8, "Add CMYK", 8, cmyk, cmykFirst, cmykEntry,
         {255, 250, 250, 50}, {255, 255, 255, 255}, 255},
        {CF::_atomicColor_FilterMultiply_CMYK8, "Multiply CMYK", 8, cmyk, cmykFirst, cmykEntry,
         {221, 191, 210, 50}, {255, 255, 255, 255}, 255},
        {CF::_atomicColor_FilterPigment_CMYK8, "Pigment CMYK", 8, cmyk, cmykFirst, cmykEntry,
         {91, 64, 56, 49}, {164, 191, 199, 206}, 255},
        {CF::_atomicColor_FilterCorrosion_CMYK8, "Corrosion CMYK", 8, cmyk, cmykFirst,
         cmykEntry, {100, 150, 200, 50}, {155, 105, 55, 205}, 90},
    };
    for (const ColorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The template type sets the width of pixels and ramp, so it has to match the 8-bit steps
        // in the table.
        runColorCase<uint8_t>(c);
    }
}

TEST(NColorChannelFilterSteps, ColorSteps16)
{
    // Inputs are the 8-bit ones of ColorSteps8 times 257.
    const std::vector<unsigned> rgb = {200, 100, 50}, rgbFirst = {20, 40, 60},
                                rgbEntry = {100, 150, 200};
    const std::vector<unsigned> lab = {200, 100, 170}, labFirst = {20, 128, 128},
                                labEntry = {100, 150, 60};
    const std::vector<unsigned> cmyk = {200, 100, 50, 0}, cmykFirst = {20, 40, 60, 80},
                                cmykEntry = {100, 150, 200, 50};
    // Five channels run through the same rules as CMYK. In Pigment the fifth gives 255 * 100 / 255
    // + 100 * 155 / 255 = 160.8, which is 41322 after scaling by 257.
    const std::vector<unsigned> ncha = {200, 100, 50, 0, 255},
                                nchaFirst = {20, 40, 60, 80, 100},
                                nchaEntry = {100, 150, 200, 50, 0};
    // The finer scale keeps fractions that 8 bits lose: Multiply gives 20157, where the 8-bit 79
    // times 257 would be 20303. Adding has no fraction to lose, so 45 simply becomes 11565.
    const ColorCase cases[] = {
        {CF::_atomicColor_FilterAdd_RGB16, "Add RGB", 16, rgb, rgbFirst, rgbEntry,
         {11565, 0, 0}, {}, 65535},
        {CF::_atomicColor_FilterMultiply_RGB16, "Multiply RGB", 16, rgb, rgbFirst, rgbEntry,
         {20157, 15118, 10079}, {}, 65535},
        {CF::_atomicColor_FilterPigment_RGB16, "Pigment RGB", 16, rgb, rgbFirst, rgbEntry,
         {23281, 16327, 14412}, {23281, 16327, 14412}, 65535},
        {CF::_atomicColor_FilterCorrosion_RGB16, "Corrosion RGB", 16, rgb, rgbFirst, rgbEntry,
         {25700, 38550, 51400}, {25700, 38550, 51400}, 65535},
        // a and b blend about the 16-bit neutral 32896.
        {CF::_atomicColor_FilterAdd_LAB16, "Add LAB", 16, lab, labFirst, labEntry,
         {11565, 30112, 31970}, {25700, 38550, 15420}, 23130},
        {CF::_atomicColor_FilterAdd_LAB16, "Add LAB neutral", 16, lab, labFirst,
         {100, 128, 128}, {11565, 25700, 43690}, {25700, 32896, 32896}, 23130},
        {CF::_atomicColor_FilterMultiply_LAB16, "Multiply LAB", 16, lab, labFirst, labEntry,
         {20157, 30112, 31970}, {25700, 38550, 15420}, 23130},
        {CF::_atomicColor_FilterPigment_LAB16, "Pigment LAB", 16, lab, labFirst, labEntry,
         {23281, 30074, 37129}, {23281, 30074, 37129}, 23130},
        {CF::_atomicColor_FilterCorrosion_LAB16, "Corrosion LAB", 16, lab, labFirst, labEntry,
         {25700, 38550, 15420}, {25700, 38550, 15420}, 23130},
        {CF::_atomicColor_FilterAdd_CMYK16, "Add CMYK", 16, cmyk, cmykFirst, cmykEntry,
         {65535, 64250, 64250, 12850}, {}, 65535},
        {CF::_atomicColor_FilterMultiply_CMYK16, "Multiply CMYK", 16, cmyk, cmykFirst,
         cmykEntry, {56943, 49132, 54171, 12850}, {}, 65535},
        {CF::_atomicColor_FilterPigment_CMYK16, "Pigment CMYK", 16, cmyk, cmykFirst, cmykEntry,
         {23281, 16327, 14412, 12497}, {42254, 49208, 51123, 53038}, 65535},
        {CF::_atomicColor_FilterCorrosion_CMYK16, "Corrosion CMYK", 16, cmyk, cmykFirst,
         cmykEntry, {25700, 38550, 51400, 12850}, {39835, 26985, 14135, 52685}, 65535},
        {CF::_atomicColor_FilterAdd_NCHAX16, "Add NCHA", 16, ncha, nchaFirst, nchaEntry,
         {65535, 64250, 64250, 12850, 65535}, {39835, 26985, 14135, 52685, 65535}, 65535},
        {CF::_atomicColor_FilterMultiply_NCHAX16, "Multiply NCHA", 16, ncha, nchaFirst,
         nchaEntry, {56943, 49132, 54171, 12850, 65535}, {39835, 26985, 14135, 52685, 65535},
         65535},
        {CF::_atomicColor_FilterPigment_NCHAX16, "Pigment NCHA", 16, ncha, nchaFirst, nchaEntry,
         {23281, 16327, 14412, 12497, 41322}, {42254, 49208, 51123, 53038, 24213}, 65535},
        {CF::_atomicColor_FilterCorrosion_NCHAX16, "Corrosion NCHA", 16, ncha, nchaFirst,
         nchaEntry, {25700, 38550, 51400, 12850, 0}, {39835, 26985, 14135, 52685, 65535},
         65535},
    };
    for (const ColorCase& c : cases) {
        SCOPED_TRACE(c.name);
        runColorCase<uint16_t>(c);
    }
}

TEST(NColorChannelFilterSteps, SimulationPreCalculation)
{
    // Mode 1 keeps the darkest second colour and lowers the lightness minimum.
    TDarkColor dark = darkOf(255);
    // One channel is already darker than the new colour, so the expected 50, 100, 200 shows that
    // the minimum is taken channel by channel: 150 does not replace the 100.
    dark.v[1] = 100;
    TSimulationState state = stateOf(1, 255, 90);
    const uint8_t second[4] = {50, 150, 200, 40};
    CF::_preCalculateSimulation_RGB8(dark, state, second, second, 100);
    EXPECT_EQ(std::vector<uint32_t>(dark.v, dark.v + 3), (std::vector<uint32_t>{50, 100, 200}));
    // The minimum drops from 255 to the key that stateOf stored in slot 3.
    EXPECT_EQ(state.v[2], 90);
    dark = darkOf(255);
    // Inks are turned into complements before the comparison: 50, 150, 200 and 40 become 205, 105,
    // 55 and 215.
    CF::_preCalculateSimulation_CMYK8(dark, state, second, second, 100);
    EXPECT_EQ(std::vector<uint32_t>(dark.v, dark.v + 4),
              (std::vector<uint32_t>{205, 105, 55, 215}));

    // Mode 2 mixes the first colour into the simulated one by the value's weight.
    struct Case { uint32_t v; int alpha; std::vector<int> simulated; int alphaOut; };
    // At 0, full ink, the first colour replaces the simulated one and the alpha rises from 0 to
    // 255. At 128 the first colour weighs about 0.7 and not the linear half: 20 over 255 gives 90,
    // where half and half would give about 138.
    const Case cases[] = {
        {0, 0, {20, 40, 60}, 255},
        {128, 255, {90, 104, 118}, 255},
    };
    const uint8_t first[3] = {20, 40, 60};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        TSimulationState s = stateOf(2, 255, 90);
        s.v[6] = c.alpha;
        // Slots 7 to 9 hold the simulated colour, which starts as white here, and slot 6 holds its
        // alpha.
        s.v[7] = s.v[8] = s.v[9] = 255;
        TDarkColor d = darkOf(255);
        CF::_preCalculateSimulation_RGB8(d, s, first, first, c.v);
        EXPECT_EQ(std::vector<int>(s.v + 7, s.v + 10), c.simulated);
        EXPECT_EQ(s.v[6], c.alphaOut);
        // Mode 2 leaves the dark colour alone; collecting it belongs to mode 1.
        EXPECT_EQ(d.v[0], 255u);
    }
    // The 16-bit CMYK member blends the complements.
    TSimulationState s = stateOf(2, 65535, 0);
    // The simulated inks in slots 7 to 10 start at 0 from stateOf, so what comes out is the share
    // of the first colour, about 0.7 of each ink: 5140 gives 3612.
    s.v[6] = 65535;
    TDarkColor d = darkOf(65535);
    const uint16_t inks[4] = {5140, 10280, 15420, 20560};
    CF::_preCalculateSimulation_CMYK16(d, s, inks, inks, 32768);
    // Four slots are compared here, one more than for RGB, because the key ink is mixed as well.
    EXPECT_EQ(std::vector<int>(s.v + 7, s.v + 11), (std::vector<int>{3612, 7224, 10836, 14448}));
}

// ---- preparation ----

class NColorChannelFilterTest : public RecordingHandlerTest
{
protected:
    // Runs one Prepare with the RGB profile as the whole chain. The transform that Prepare may
    // open belongs to the caller, so it is closed here before the result is returned, and a test
    // needs to look at the filter and the code alone.
    int prepare(NColorChannelFilter& filter, NColorationItem* item, unsigned short depth,
                NMap* curve = nullptr, int* background = nullptr, unsigned flags = 1)
    {
        NProfile* chain[] = {&rgb};
        void* transform = nullptr;
        const int result = filter.Prepare(item, chain, 1, flags, depth, 0, &transform, curve,
                                          background);
        qorCMM_CloseTransform(&transform, nullptr);
        return result;
    }
    NProfile rgb{1, 0};
};

TEST_F(NColorChannelFilterTest, ItemsWithoutARampMethodAreEmpty)
{
    struct Case { const char* attributes; bool empty; };
    // Being empty is not a failure: Prepare returns 0 in each of these cases. An item without a
    // Method attribute still gets a filter, and a negative channel number or Visible="N" leaves
    // the filter empty.
    const Case cases[] = {
        {"ChannelNo=\"3\"", false},
        {"ChannelNo=\"3\" Visible=\"N\"", true},
        {"ChannelNo=\"3\" Method=\"Texture\"", true},
        {"ChannelNo=\"3\" Method=\"Blur\"", true},
        {"ChannelNo=\"3\" Method=\"normal\"", false},
        {"ChannelNo=\"-1\"", true},
        {"ChannelNo=\"-2\" Method=\"Texture\"", true},
        {"ChannelNo=\"-7\"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        auto item = itemOf(c.attributes);
        NColorChannelFilter filter;
        EXPECT_EQ(prepare(filter, item.get(), 8), 0);
        EXPECT_EQ(filter.Empty(), c.empty);
    }
}

TEST_F(NColorChannelFilterTest, StepsByDepthCurveAndBackground)
{
    NMap coloration;
    // The table has to exist before the filters are prepared, since the checks below compare their
    // CurveTable() with it.
    coloration.Prepare();
    struct Case
    {
        const char* attributes;
        unsigned short depth;
        bool curve;
        // One filter serves channel data of either width, so it holds a map and an ink step for
        // 8-bit input and another pair for 16-bit input. The colour step depends on the output
        // depth alone.
        CF::MapStep map8, map16;
        CF::InkStep ink8, ink16;
        CF::ColorStep color;
    };
    // Some step on the way must bring the value to the output depth. With a curve the map step
    // does it, so MAP16to8 is followed by the plain GRAY8 ink step. Without one the value passes
    // unmapped and the ink step converts, as with GRAY16to8. Channel -2 is the background: Pigment
    // gets the ANY colour step and MaxInk255, while Add keeps its usual colour step.
    const Case cases[] = {
        {"Method=\"Add\"", 8, false, CF::_atomicGray_None_MAP8, CF::_atomicGray_None_MAP16,
         CF::_atomicGray_MaxInk_GRAY8, CF::_atomicGray_MaxInk_GRAY16to8,
         CF::_atomicColor_FilterAdd_RGB8},
        {"Method=\"Multiply\"", 8, true, CF::_atomicGray_MapLut_MAP8,
         CF::_atomicGray_MapLut_MAP16to8, CF::_atomicGray_MaxInk_GRAY8,
         CF::_atomicGray_MaxInk_GRAY8, CF::_atomicColor_FilterMultiply_RGB8},
        {"Method=\"Pigment\"", 16, false, CF::_atomicGray_None_MAP8, CF::_atomicGray_None_MAP16,
         CF::_atomicGray_MaxInk_GRAY8to16, CF::_atomicGray_MaxInk_GRAY16,
         CF::_atomicColor_FilterPigment_RGB16},
        {"Method=\"Corrosion\"", 16, true, CF::_atomicGray_MapLut_MAP8to16,
         CF::_atomicGray_MapLut_MAP16, CF::_atomicGray_MaxInk_GRAY16,
         CF::_atomicGray_MaxInk_GRAY16, CF::_atomicColor_FilterCorrosion_RGB16},
        {"ChannelNo=\"-2\" Method=\"Pigment\"", 8, true, CF::_atomicGray_MapLut_MAP8,
         CF::_atomicGray_MapLut_MAP16, CF::_atomicGray_MaxInk255_GRAY8,
         CF::_atomicGray_MaxInk255_GRAY8, CF::_atomicColor_Background_ANY},
        {"ChannelNo=\"-2\" Method=\"Add\"", 16, false, CF::_atomicGray_None_MAP8,
         CF::_atomicGray_None_MAP16, CF::_atomicGray_None_GRAY16, CF::_atomicGray_None_GRAY16,
         CF::_atomicColor_FilterAdd_RGB16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attributes) + " depth " + std::to_string(c.depth));
        auto item = itemOf(c.attributes);
        NColorChannelFilter filter;
        // Prepare reports the background's method through this pointer. It is checked further down
        // for the items with channel -2.
        int background = 1;
        ASSERT_EQ(prepare(filter, item.get(), c.depth, c.curve ? &coloration : nullptr,
                          &background), 0);
        EXPECT_EQ(filter.MapStep8(), c.map8);
        EXPECT_EQ(filter.MapStep16(), c.map16);
        EXPECT_EQ(filter.InkStep8(), c.ink8);
        EXPECT_EQ(filter.InkStep16(), c.ink16);
        EXPECT_EQ(filter.ColorStepFunction(), c.color);
        // Without a curve of its own in the item, the filter points at the caller's table and does
        // not copy it. The NMap must therefore live as long as the filter is used.
        EXPECT_EQ(filter.CurveTable(), c.curve ? coloration.Table() : nullptr);
        // The size is in bytes: 256 * 3 * 1 = 768 for 8 bits and 65536 * 3 * 2 = 393216 for 16
        // bits.
        EXPECT_EQ(filter.RampSize(), size_t(c.depth == 8 ? 256 : 65536) * 3 * (c.depth / 8));
        // Opacity is held on the scale of the output depth, so full opacity is 255 or 65535.
        EXPECT_EQ(filter.Opacity(), c.depth == 8 ? 255 : 65535);
        const std::string attributes = c.attributes;
        if (attributes.find("-2") != std::string::npos) {
            EXPECT_EQ(background,
                      attributes.find("Pigment") != std::string::npos ? CF::kPigment : CF::kAdd);
        }
    }
}

TEST_F(NColorChannelFilterTest, ItemCurvesAndTheirFallback)
{
    NMap coloration;
    coloration.Prepare();
    const std::string ramp = "<Gradient Space=\"RGB\">255,0,0@0;255,255,255@255</Gradient>";
    struct Case { const char* curve; int expected; bool own; };
    // An inactive or empty curve is no error; the filter falls back to the caller's curve. A curve
    // with index 5 makes Prepare fail with -400.
    const Case cases[] = {
        {"<Curve><Curve>0,0;255,128</Curve></Curve>", 0, true},
        {"<Curve Active=\"N\"><Curve>0,0;255,128</Curve></Curve>", 0, false},
        {"<Curve/>", 0, false},
        {"<Curve index=\"5\"><Curve>0,0;255,128</Curve></Curve>", -400, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.curve);
        auto item = itemOf("Method=\"Multiply\"", ramp + c.curve);
        NColorChannelFilter filter;
        ASSERT_EQ(prepare(filter, item.get(), 8, &coloration), c.expected);
        // After a failed Prepare there is no table to look at.
        if (c.expected != 0)
            continue;
        if (!c.own) {
            EXPECT_EQ(filter.CurveTable(), coloration.Table());
            continue;
        }
        // An active curve in the item takes precedence over the one passed in.
        ASSERT_NE(filter.CurveTable(), coloration.Table());
        // The curve halves the lightness: white becomes mid grey, black stays black.
        uint32_t white = 255, black = 0;
        // The step is called through the pointer the filter chose, with the filter's own table, so
        // the pair is checked together.
        filter.MapStep8()(white, filter.CurveTable());
        filter.MapStep8()(black, filter.CurveTable());
        // The curve ends at 128 for 255; the tolerance of 1 allows for rounding on the way through
        // the 16-bit table.
        EXPECT_NEAR(static_cast<int>(white), 128, 1);
        EXPECT_EQ(black, 0u);
        // A copy keeps its own table.
        NColorChannelFilter copy(filter);
        // Different addresses with equal contents show a deep copy, for the curve as well as for
        // the ramp. Either filter can then go away without taking the other's data with it.
        EXPECT_NE(copy.CurveTable(), filter.CurveTable());
        EXPECT_EQ(copy.CurveTable()[1000], filter.CurveTable()[1000]);
        EXPECT_NE(copy.ColorData(), filter.ColorData());
        EXPECT_EQ(std::memcmp(copy.ColorData(), filter.ColorData(), filter.RampSize()), 0);
    }
}

TEST_F(NColorChannelFilterTest, FailuresAreCodes)
{
    auto item = itemOf("Method=\"Add\"");
    NColorChannelFilter filter;
    // Depths other than 8 and 16 have no steps, and 12 is answered with -103.
    EXPECT_EQ(prepare(filter, item.get(), 12), -103);
    NProfile gray(2, 0);
    NProfile* chain[] = {&gray};
    void* transform = nullptr;
    // The gray profile does not fit the filter and gives -100. This call bypasses prepare(), which
    // has the RGB profile fixed, so the transform is closed by hand.
    EXPECT_EQ(filter.Prepare(item.get(), chain, 1, 1, 8, 0, &transform, nullptr, nullptr), -100);
    qorCMM_CloseTransform(&transform, nullptr);
    // A chain of no profiles is refused with the same code, even though the array itself is
    // filled.
    EXPECT_EQ(filter.Prepare(item.get(), chain, 0, 1, 8, 0, nullptr, nullptr, nullptr), -100);
    // NCHA spaces have no 8-bit steps.
    NProfile five(10, 0);
    NProfile* fiveChain[] = {&five};
    // The exact code is left open here; what counts is that 8 bits with this profile is refused.
    EXPECT_NE(filter.Prepare(item.get(), fiveChain, 1, 1, 8, 0, nullptr, nullptr, nullptr), 0);
}

TEST_F(NColorChannelFilterTest, InkLevelItemsAreLeftToTheInkFilters)
{
    auto item = itemOf("Method=\"Add\"",
                       "<Gradient Space=\"RGB\">255,0,0@0;255,255,255@255</Gradient>"
                       "<InkLevels><Head ID=\"1\" Level=\"200\"/></InkLevels>");
    NColorChannelFilter filter;
    // The same item gives a usable filter with flags 1 and an empty one with flags 15, and both
    // calls succeed. The filter object is used again on purpose: the second Prepare must also drop
    // what the first one built.
    EXPECT_EQ(prepare(filter, item.get(), 16, nullptr, nullptr, 1), 0);
    EXPECT_FALSE(filter.Empty());
    EXPECT_EQ(prepare(filter, item.get(), 16, nullptr, nullptr, 15), 0);
    EXPECT_TRUE(filter.Empty());
}

// A gradient gaining saturation under gamma 0.5 gives a ramp on the bent saturation curve, in
// 8 and 16 bits.
TEST_F(NColorChannelFilterTest, RampOfAGammaGradientGainingSaturation)
{
    // In terms of saturation and value, the start 200,150,150 has saturation 50 / 200 = 0.25 and
    // value 200 / 255, and the end 255,0,0 has 1 for both. The hue is red throughout, so green and
    // blue stay equal.
    auto item = itemOf("Method=\"Add\"", "<Gradient Space=\"RGB\" Gamma=\"0.5\">"
                                          "200,150,150@0;255,0,0@255</Gradient>");
    for (unsigned short depth : {8, 16}) {
        SCOPED_TRACE(depth);
        NColorChannelFilter filter;
        ASSERT_EQ(prepare(filter, item.get(), depth), 0);
        const unsigned steps = depth == 8 ? 256 : 65536;
        const double full = depth == 8 ? 255 : 65535;
        ASSERT_EQ(filter.RampSize(), size_t(steps) * 3 * (depth / 8));
        const auto* bytes = static_cast<const unsigned char*>(filter.ColorData());
        // The two end entries are left out. In 16 bits a stride of 257 looks at about as many
        // entries as the 8-bit ramp has.
        for (unsigned k = 1; k + 1 < steps; k += depth == 8 ? 1 : 257) {
            SCOPED_TRACE(k);
            const double t = double(k) / (steps - 1);
            // Gamma 0.5 bends the saturation by a square root, while the value below rises in a
            // straight line. At t = 0.25 the saturation is 0.25 + 0.75 * 0.5 = 0.625, where a
            // straight line would give 0.4375.
            const double s = 0.25 + 0.75 * std::sqrt(t);
            const double v = (200 + 55 * t) / 255;
            double entry[3];
            for (int c = 0; c < 3; ++c) {
                if (depth == 8)
                    entry[c] = bytes[k * 3 + c] / full;
                else {
                    uint16_t word;
                    // The ramp is addressed in bytes, so the 16-bit word is copied out instead of
                    // being read through a cast pointer, which avoids alignment and aliasing
                    // trouble.
                    std::memcpy(&word, bytes + (k * 3 + c) * 2, 2);
                    entry[c] = word / full;
                }
            }
            // For a red hue the largest channel equals the value, and the other two are value * (1
            // - saturation). The tolerance of 0.01 is about two and a half steps of the 8-bit
            // scale.
            EXPECT_NEAR(entry[0], v, 0.01);
            EXPECT_NEAR(entry[1], v * (1 - s), 0.01);
            EXPECT_NEAR(entry[2], v * (1 - s), 0.01);
        }
    }
}
