// NColorDifferenceTest.cpp (qorColor tests)

#include "NColorDifference.h"
#include "NColor.h"

#include <lcms2.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Space code 3 with three doubles: the values are taken as they are, L from 0 to 100 and a and b
// around 0.
NColor lab(double l, double a, double b)
{
    const double values[] = {l, a, b};
    return NColor(3, 3, values);
}

}   // namespace

// Published test pairs; the differences worked out from the formulas, colour 1 the reference.
TEST(NColorDifference, PublishedPairs)
{
    // The position in dE is the formula code passed to NColor::dE. Code 0 is the straight
    // distance: (50, 0, 0) to (50, -1, 2) gives the root of 5, 2.2361. Codes 1 and 2 agree in the
    // first two rows, where the lightness is equal, and part where it differs.
    struct Case { double lab1[3]; double lab2[3]; double dE[5]; };
    const Case cases[] = {
        {{50, 2.6772, -79.7751}, {50, 0, -82.7485}, {4.0011, 1.7387, 1.7387, 1.3950, 1.4230}},
        {{50, 0, 0}, {50, -1, 2}, {2.2361, 3.5048, 3.5048, 2.2361, 2.2361}},
        {{50, 2.5, 0}, {73, 25, -18}, {36.8680, 42.1088, 37.9233, 34.6892, 28.2503}},
        {{50, 2.5, 0}, {56, -27, -3}, {30.2531, 38.3601, 38.0618, 27.9141, 27.3286}},
        {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387},
         {3.1819, 1.4282, 1.4205, 1.3910, 1.3897}},
        {{90.8027, -2.0831, 1.4410}, {91.1528, -1.6435, 0.0447},
         {1.5051, 1.9010, 1.8891, 1.4195, 1.3858}},
        {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514},
         {1.3191, 2.4493, 1.4278, 1.3065, 0.8191}},
    };
    for (const Case& c : cases) {
        const NColor first = lab(c.lab1[0], c.lab1[1], c.lab1[2]);
        const NColor second = lab(c.lab2[0], c.lab2[1], c.lab2[2]);
        for (int formula = 0; formula < 5; ++formula) {
            SCOPED_TRACE(testing::Message() << "L1 " << c.lab1[0] << ", formula " << formula);
            const float dE = first.dE(second, formula, nullptr);
            EXPECT_NEAR(dE, c.dE[formula], 5e-4);
            // The squared form is checked against the square of dE with a relative tolerance, as
            // squares here run from below 1 to over 1700.
            EXPECT_NEAR(first.dEPow(second, formula, nullptr), dE * dE, 1e-4 * dE * dE);
        }
        // Codes on either side of 0 to 4 answer 0 instead of failing.
        EXPECT_EQ(first.dEPow(second, 5, nullptr), 0.0f);
        EXPECT_EQ(first.dEPow(second, -1, nullptr), 0.0f);
    }
    EXPECT_NEAR(dE_Standard(50, 2.5, 0, 73, 25, -18), 36.8680f, 5e-4);
    // The last argument true matches formula code 4: 27.3286 is the last value of the fourth row.
    EXPECT_NEAR(dE_CIE94(50, 2.5, 0, 56, -27, -3, true), 27.3286f, 5e-4);
}

TEST(NColorDifference, BlackReferencesGiveNoDifference)
{
    // Both lightnesses are 0 while a differs by 40 and b by 25. Formulas 1 to 4 must still give 0,
    // and the straight distance keeps 1600 + 625 = 2225.
    const NColor first = lab(0, 10, -20);
    const NColor second = lab(0, -30, 5);
    for (int formula = 1; formula <= 4; ++formula)
        EXPECT_EQ(first.dEPow(second, formula, nullptr), 0.0f) << formula;
    EXPECT_NEAR(first.dEPow(second, 0, nullptr), 40 * 40 + 25 * 25, 1e-3);
}

// A colour of another space is measured in Lab.
TEST(NColorDifference, OtherSpacesAreConvertedToLab)
{
    const double white[] = {1, 1, 1};
    const NColor rgbWhite(1, 3, white);
    EXPECT_NEAR(rgbWhite.dE(lab(100, 0, 0), 0, nullptr), 0, 0.01);
}

TEST(NColorDifference, CmcAgreesWithLittleCms)
{
    // The fixed seed makes a failing pair come back on the next run.
    std::mt19937 random(20261214);
    std::uniform_real_distribution<double> lightness(0, 100);
    std::uniform_real_distribution<double> axis(-100, 100);
    for (int i = 0; i < 1000; ++i) {
        const cmsCIELab a = {lightness(random), axis(random), axis(random)};
        const cmsCIELab b = {lightness(random), axis(random), axis(random)};
        for (int l = 1; l <= 2; ++l) {
            // The third argument weighs lightness and the fourth, kept at 1, chroma. dE_CMC_pow
            // returns the square, hence the root below, and it takes floats, so the tolerance
            // grows with the difference.
            const double expected = cmsCMCdeltaE(&a, &b, l, 1);
            const double got = std::sqrt(dE_CMC_pow(float(a.L), float(a.a), float(a.b),
                                                    float(b.L), float(b.a), float(b.b), l, 1,
                                                    nullptr));
            ASSERT_NEAR(got, expected, 1e-3 + 1e-4 * expected)
                << "pair " << i << ", l " << l << ": " << a.L << " " << a.a << " " << a.b << " / "
                << b.L << " " << b.a << " " << b.b;
        }
    }
}

TEST(NColorDifference, NullOutputsAreRefused)
{
    float l = 0, c = 0, h = 0;
    // One missing output is enough for -1, be it the first alone or the other two. With all three
    // present the chroma of (10, -10) is the root of 200, 14.1421.
    EXPECT_EQ(dE_Convert_Lab2Lch(50, 10, -10, nullptr, &c, &h, nullptr), -1);
    EXPECT_EQ(dE_Convert_Lab2Lch(50, 10, -10, &l, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(dE_Convert_Lab2Lch(50, 10, -10, &l, &c, &h, nullptr), 0);
    EXPECT_NEAR(c, 14.1421f, 1e-3);
}
