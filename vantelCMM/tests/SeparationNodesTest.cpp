// SeparationNodesTest.cpp (vantelCMM tests)
// The separation nodes: hue wheel, core, black, ink limit and dot gain.

#include "CStringToRamp.h"
#include "CVntBlack.h"
#include "CVntClrSpace.h"
#include "CVntCoreRampWheel.h"
#include "CVntCoreTransform.h"
#include "CVntDotGain.h"
#include "CVntHSLSelection.h"
#include "CVntInkLimit.h"
#include "CVntRampTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Parses a comma-separated channel list and hands ownership to the caller. The tests write
// *space("...") inside a declaration, so the parsed space is destroyed at the end of that
// statement; a node built from it must have taken what it needs in its constructor.
std::unique_ptr<CVntClrSpace> space(const char* text)
{
    return std::unique_ptr<CVntClrSpace>(CVntClrSpace::parseClrSpace(text, "32"));
}

// A working pixel prepared from an RGB colour as the conversion loop does.
std::vector<int> separationRgbPixel(int r, int g, int b)
{
    // A working pixel is 39 ints on the scale 0 to 8191. Slot 0 is black, 1 to 3 are cyan, magenta
    // and yellow, higher ink slots follow, and 15 to 17 hold the RGB source.
    std::vector<int> p(39, 0);
    p[15] = r;
    p[16] = g;
    p[17] = b;
    // Slots 22 to 26 are derived from the RGB once, here. A test that changed slots 15 to 17
    // afterwards would have to derive them again, or the hue-based nodes would see the old colour.
    vntRGBtoHSBSL(r, g, b, &p[22], &p[23], &p[24], &p[25], &p[26]);
    return p;
}

std::vector<std::pair<int, double>> angles(const char* destination, bool fixed)
{
    std::vector<std::pair<int, double>> result;
    // Angles are rounded to hundredths of a degree so that the expectations can compare doubles
    // exactly.
    for (const auto& e : CVntCoreRampWheel::Wheel(*space(destination), fixed))
        result.emplace_back(e.channel, std::round(e.angle * 100) / 100);
    return result;
}

} // namespace

TEST(CVntCoreRampWheel, AnglesOfTheDestinationInks)
{
    using A = std::vector<std::pair<int, double>>;
    // The pairs are channel slot and hue angle, in wheel order: yellow (3) at 60, cyan (1) at 180,
    // magenta (2) at 300. Black has no hue, so K gets no entry, and a space of K alone gives an
    // empty wheel.
    EXPECT_EQ(angles("C,M,Y,K", false), (A{{3, 60}, {1, 180}, {2, 300}}));
    EXPECT_EQ(angles("C,M,Y,K,R,G,B", false),
              (A{{4, 0}, {3, 60}, {5, 120}, {1, 180}, {6, 240}, {2, 300}}));
    // With slot 7 present, slot 4 moves from 0 to 340 and slot 7 sits at 20, either side of hue 0.
    // The list still starts with 340, so the entries are in order around the circle, not sorted by
    // number.
    EXPECT_EQ(angles("C,M,Y,K,R,G,B,O", false),
              (A{{4, 340}, {7, 20}, {3, 60}, {5, 120}, {1, 180}, {6, 240}, {2, 300}}));
    EXPECT_EQ(angles("C,M,Y,K,O,D,T", true),
              (A{{7, 30}, {11, 50}, {3, 60}, {10, 130}, {1, 180}, {2, 300}}));
    EXPECT_EQ(angles("K", false), A{});

    const auto wheel = CVntCoreRampWheel::Wheel(*space("C,M,Y,K"), false);
    // Yellow's ramp over the hue. It is full from 0 to 120, the midpoints towards magenta (300)
    // and cyan (180), and falls to nothing at those neighbours' own angles. At hue 0 yellow and
    // magenta can therefore both be full and make red; at hue 150 the straight line gives yellow
    // 50.
    EXPECT_EQ(wheel[0].rampText, "M300.00,0;L0.00,100;L120.00,100;L180.00,0;");
}

TEST(CVntCoreTransform, SeparatesPrimariesAndCreatesBlack)
{
    CVntCoreTransform core(*space("rgb"), *space("C,M,Y,K"), vntMaskNormal);
    // The elements counted and run below are set up by init, so it comes before count, setChannel
    // and doProcessPixel.
    ASSERT_TRUE(core.init(false));
    EXPECT_EQ(core.count(), 4);     // three selections, then the black creator

    struct Case
    {
        int r, g, b;
        // Expected inks in slot order, 0 to 3, which puts black first although the space text
        // names K last.
        int k, c, m, y;
    };
    const Case cases[] = {
        {0, 8191, 8191, 0, 8191, 0, 0},      // cyan
        {8191, 0, 8191, 0, 0, 8191, 0},      // magenta
        {8191, 8191, 0, 0, 0, 0, 8191},      // yellow
        {0, 0, 0, 8191, 0, 0, 0},            // black goes to K alone
        {8191, 8191, 8191, 0, 0, 0, 0},      // paper
    };
    for (const Case& c : cases) {
        std::vector<int> p = separationRgbPixel(c.r, c.g, c.b);
        core.doProcessPixel(p.data());
        EXPECT_EQ(p[0], c.k) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(p[1], c.c) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(p[2], c.m) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(p[3], c.y) << c.r << "," << c.g << "," << c.b;
    }
}

TEST(CVntCoreTransform, VirtualBlackWithoutBlackInk)
{
    // With no K in the destination the grey part of a colour has to be printed with the three
    // colours.
    CVntCoreTransform core(*space("rgb"), *space("C,M,Y"), vntMaskNormal);
    core.init(false);
    std::vector<int> p = separationRgbPixel(3000, 3000, 3000);
    core.doProcessPixel(p.data());
    // Grey 3000 lacks 5191 of full brightness, and each of cyan, magenta and yellow carries that
    // whole amount.
    for (int c = 1; c <= 3; ++c)
        EXPECT_EQ(p[c], 8191 - 3000);
    EXPECT_EQ(p[0], 0);
}

TEST(CVntCoreTransform, SetChannelReplacesOrAppends)
{
    CVntCoreTransform core(*space("rgb"), *space("C,M,Y,K"), vntMaskNormal);
    core.init(false);
    // The ramp reads slot 15 (red) and writes slot 1 with a curve that is flat at 0. The test
    // keeps no pointer to it, so the core transform takes it over. Cyan already has an element, so
    // this one takes its place and the count stays at 4.
    core.setChannel(new CVntRampTransform("M0,0;L100,0;", 100, 100, 15, 1, vntMaskNormal, false,
                                          false, 1),
                    1);
    EXPECT_EQ(core.count(), 4);
    // Nothing wrote slot 7 before, so this ramp is appended and the count grows to 5. Red is 0 in
    // the pixel below, which the rising ramp maps to 0.
    core.setChannel(new CVntRampTransform("M0,0;L100,100;", 100, 100, 15, 7, vntMaskNormal,
                                          false, false, 1),
                    7);
    EXPECT_EQ(core.count(), 5);
    std::vector<int> p = separationRgbPixel(0, 8191, 8191);
    core.doProcessPixel(p.data());
    EXPECT_EQ(p[1], 0);     // the replaced selection no longer writes cyan
    EXPECT_EQ(p[7], 0);
}

TEST(CVntBlack, DefaultAdditionKeepsBlackAndGrowsColours)
{
    // The three tables are indexed by working slot, like the pixel. Only balance lacks an
    // initialiser, hence the loop that sets each entry to the neutral 1.
    double end[39] = {}, balance[39], darkness[39] = {};
    for (double& b : balance)
        b = 1;
    // Ramp ends in percent: black may reach its full value, and each colour gains up to a third.
    end[0] = 100;
    end[1] = end[2] = end[3] = 33.333333333333336;
    CVntBlack black(*space("C,M,Y,K"), CVntBlack::kAddition, end, 0, 50, 100, balance,
                    darkness, 1);
    EXPECT_EQ(black.count(), 4);

    CVntCoreTransform core(*space("rgb"), *space("C,M,Y,K"), vntMaskNormal);
    core.init(false);
    // The core runs first because the black node works from the K it creates. Grey 1000 gives K
    // 7191, which the addition must leave as it is, while cyan may grow but not shrink.
    for (int grey : {0, 1000, 4096, 8191}) {
        std::vector<int> p = separationRgbPixel(grey, grey, grey);
        core.doProcessPixel(p.data());
        const int cyanBefore = p[1];
        black.doProcessPixel(p.data());
        EXPECT_EQ(p[0], 8191 - grey) << grey;
        EXPECT_GE(p[1], cyanBefore) << grey;
    }
}

TEST(CVntBlack, SetInkReplacesTheRampOfItsChannel)
{
    double end[39] = {}, balance[39], darkness[39] = {};
    for (double& b : balance)
        b = 1;
    end[0] = 100;
    CVntBlack black(*space("C,M,Y,K"), CVntBlack::kGeneration, end, 0, 50, 100, balance,
                    darkness, 1);
    const int before = black.count();
    // Slot 2 already has a ramp from the constructor, so its ramp is exchanged. Slot 9 is not in
    // the space, so the second call adds a ramp, and the count rises by one in all.
    black.setInk(2, "M0,0;L100,0;", vntMaskNormal, 100, 100, false, false, 1);
    black.setInk(9, 1, 0, 50, 100, 50, 1);
    EXPECT_EQ(black.count(), before + 1);
    std::vector<int> p(39, 0);
    p[0] = 8191;
    p[2] = 5000;
    black.doProcessPixel(p.data());
    // Full black read through the flat ramp gives 0, and that value replaces the 5000 already in
    // magenta instead of being added to it.
    EXPECT_EQ(p[2], 0);
    EXPECT_GT(p[9], 0);
}

TEST(CVntBlack, DarknessBlendsTowardsTheResult)
{
    double end[39] = {}, balance[39], darkness[39] = {};
    for (double& b : balance)
        b = 1;
    end[0] = 100;
    darkness[1] = 1;
    // Black 0 on the ramp means the colour ramp adds nothing; darkness weights by cyan.
    CVntBlack black(*space("C,K"), CVntBlack::kAddition, end, 0, 50, 100, balance, darkness, 1);
    std::vector<int> p(39, 0);
    p[0] = 4000;
    p[1] = 8191;
    black.doProcessPixel(p.data());
    EXPECT_EQ(p[0], 4000);      // w = 1 with s = 1: the members' result is taken whole
    std::vector<int> light(39, 0);
    light[0] = 4000;
    black.doProcessPixel(light.data());
    EXPECT_EQ(light[0], 4000);  // s = 0: w = 0 keeps the entry values
}

TEST(CVntInkLimit, ClipReducesColoursAndKeepsBlack)
{
    // The limit is a percentage of one full ink: 300 means 3 * 8191 = 24573.
    CVntInkLimit limit(*space("C,M,Y,K"), CVntInkLimit::kClip, 300);
    std::vector<int> under(39, 0);
    // Three full colours without black sum to exactly 24573. A total equal to the limit is not
    // cut.
    under[1] = under[2] = under[3] = 8191;
    under[0] = 0;
    std::vector<int> copy = under;
    limit.doProcessPixel(under.data());
    EXPECT_EQ(under, copy);

    std::vector<int> over(39, 0);
    // Four full inks sum to 32764. Black keeps its 8191, so the colours share the remaining 16382,
    // about 5461 each. The tolerance of 3 covers one unit of rounding per colour.
    over[1] = over[2] = over[3] = over[0] = 8191;
    limit.doProcessPixel(over.data());
    EXPECT_EQ(over[0], 8191);
    EXPECT_EQ(over[1], over[2]);
    EXPECT_EQ(over[2], over[3]);
    EXPECT_NEAR(over[0] + over[1] + over[2] + over[3], 3 * 8191, 3);

    std::vector<int> uneven(39, 0);
    uneven[1] = 8191;
    uneven[2] = 4000;
    uneven[3] = 8191;
    uneven[0] = 8191;
    limit.doProcessPixel(uneven.data());
    // The colours shrink by a common factor, which keeps their hue. Here they must fall from 20382
    // to 16382, a factor of about 0.804, so magenta goes from 4000 to about 3215 and cyan from
    // 8191 to about 6584.
    EXPECT_NEAR(double(uneven[2]) / uneven[1], 4000.0 / 8191, 0.01);
}

TEST(CVntInkLimit, CurvesAndGroups)
{
    for (int method : {CVntInkLimit::kClip, CVntInkLimit::kKnee, CVntInkLimit::kSmooth}) {
        CVntInkLimit limit(*space("C,M,Y,K"), method, 250);
        std::vector<int> p(39, 8191);
        limit.doProcessPixel(p.data());
        const int total = p[0] + p[1] + p[2] + p[3];
        // At 250 percent the bound is int(20477.5) = 20477, with 4 units allowed for rounding in
        // the four inks. It applies to each of the three curves, and black stays full under all of
        // them.
        EXPECT_LE(total, int(2.5 * 8191) + 4) << method;
        EXPECT_EQ(p[0], 8191) << method;
    }
    // A group held at ratio 0 keeps its channels; the rest take the whole cut.
    CVntInkLimit limit(*space("C,M,Y,K"), CVntInkLimit::kClip, 300);
    // With cyan and black both held, magenta and yellow have to lose the whole excess of 8191
    // between them, which leaves each at about half.
    limit.addGroup(*space("C"), 0);
    std::vector<int> p(39, 8191);
    limit.doProcessPixel(p.data());
    EXPECT_EQ(p[1], 8191);
    EXPECT_LT(p[2], 8191);
    // Only fixed channels inked: nothing can be reduced.
    CVntInkLimit held(*space("C,K"), CVntInkLimit::kClip, 100);
    held.addGroup(*space("C"), 0);
    std::vector<int> q(39, 0);
    q[0] = q[1] = 8191;
    // The total stays at 16382, twice the limit: held channels win over the limit.
    held.doProcessPixel(q.data());
    EXPECT_EQ(q[1], 8191);
    EXPECT_EQ(q[0], 8191);
}

TEST(CVntDotGain, ThresholdsFadeTheCurve)
{
    double gain[39];
    for (double& g : gain)
        g = 1;
    gain[1] = 2;
    // The gain is the exponent in 1 - (1 - x)^gain. For 2000, x is 0.244, the curve gives 0.429,
    // and the rounded result is 3512. An exponent of 1 returns x itself.
    const int expected = int((1 - std::pow(1 - 2000 / 8191.0, 2)) * 8191 + 0.5);

    CVntDotGain whole(*space("C,M"), gain, 0, 0);
    std::vector<int> p(39, 0);
    p[1] = 2000;
    p[2] = 2000;
    whole.doProcessPixel(p.data());
    EXPECT_EQ(p[1], expected);
    EXPECT_EQ(p[2], 2000);      // gain 1 has no table

    // 2000 is 0.244 of the scale, below the lower threshold of 0.5, so the curve does not act on
    // it.
    CVntDotGain above(*space("C,M"), gain, 0.5, 0.5);
    std::vector<int> low(39, 0);
    low[1] = 2000;
    above.doProcessPixel(low.data());
    EXPECT_EQ(low[1], 2000);

    // Between the thresholds the curve is blended in linearly. 2000 lies halfway between 0 and
    // 4000, so the result is the mean of 3512 and 2000, which is 2756.
    CVntDotGain fade(*space("C"), gain, 0, 4000 / 8191.0);
    std::vector<int> half(39, 0);
    half[1] = 2000;
    fade.doProcessPixel(half.data());
    EXPECT_NEAR(half[1], expected * 0.5 + 2000 * 0.5, 1);

    // By the same formula, 1 - 0^-3 is minus infinity at full ink, so the value must be brought
    // back into 0 to 8191 before it becomes an int.
    gain[1] = -3;   // a curve that leaves the scale is clamped
    CVntDotGain wild(*space("C"), gain, 0, 0);
    std::vector<int> w(39, 0);
    w[1] = 8191;
    wild.doProcessPixel(w.data());
    EXPECT_TRUE(w[1] >= 0 && w[1] <= 8191);
}

TEST(CVntHSLSelection, MultipliesItsThreeTables)
{
    // Two flat ramps: one is 100 percent everywhere and the other 0 everywhere. Because they are
    // flat, the hue, saturation and lightness of the pixel do not influence the result.
    ST_RAMP_PARAMS all{}, none{};
    snprintf(all.text, sizeof all.text, "M0,100;L100,100;");
    all.xRange = all.yRange = 100;
    snprintf(none.text, sizeof none.text, "M0,0;L100,0;");
    none.xRange = none.yRange = 100;
    CVntHSLSelection on(5, all, all, all, vntMaskNormal);
    CVntHSLSelection off(5, all, none, all, vntMaskNormal);
    std::vector<int> p = separationRgbPixel(100, 8000, 100);
    on.doProcessPixel(p.data());
    EXPECT_EQ(p[5], 8191);
    // The same pixel is used again, so slot 5 enters holding 8191. One factor of 0 among the three
    // makes the product 0, and the node writes that 0 over the old value.
    off.doProcessPixel(p.data());
    EXPECT_EQ(p[5], 0);
}
