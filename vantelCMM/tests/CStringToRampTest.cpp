// CStringToRampTest.cpp (vantelCMM tests)

#include "CStringToRamp.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace {

// Runs ramp texts through CStringToRamp and checks the resulting tables, then checks RGB
// conversion against known colours. The helper builds a table of 8192 entries with maximum 8191,
// so with both ranges at 100 an entry's index and value use the same scale. The tests look at
// chosen entries or compare the whole table, covering line and curve shapes, wrapping, malformed
// texts and the process locale.
std::vector<int> ramp(const char* text, double xRange = 100, double yRange = 100,
                      double gamma = 1)
{
    // Filled with -1, outside the legal values, so an entry left unwritten fails the range and
    // equality checks.
    std::vector<int> table(8192, -1);
    EXPECT_EQ(CStringToRamp(text, xRange, yRange, gamma).CreateRamp(table.data(), 8192, 8191),
              0);
    return table;
}

} // namespace

TEST(CStringToRamp, LinesAndMoves)
{
    const std::vector<int> identity = ramp("M0,0;L100,100;");
    for (int i = 0; i < 8192; ++i)
        ASSERT_EQ(identity[i], i) << i;

    const std::vector<int> upper = ramp("M50,0;L100,100;");
    EXPECT_EQ(upper[0], 0);
    EXPECT_EQ(upper[4095], 0);
    EXPECT_EQ(upper[8191], 8191);
    // 6143 is about 75 percent of x, halfway from 50 to 100, so y is about half of 8191.
    EXPECT_NEAR(upper[6143], 4095, 2);

    for (int v : ramp("M0,0;"))
        ASSERT_EQ(v, 0);

    // Only a leading move draws from the origin.
    const std::vector<int> later = ramp("L10,0;M50,0;L100,100;");
    EXPECT_EQ(later[4095], 0);
    EXPECT_EQ(later[8191], 8191);
}

TEST(CStringToRamp, HueRampWrapsAroundTheTable)
{
    const std::vector<int> hue = ramp("M300.00,0;L330.00,100;L30.00,100;L60.00,0;", 360, 100);
    // Turns degrees into a table index: 345 gives 7849.7, rounded to 7850. The modulo keeps the
    // index within the table.
    auto at = [&](double degrees) { return hue[int(degrees * 8191 / 360 + 0.5) % 8192]; };
    EXPECT_EQ(at(0), 8191);
    EXPECT_EQ(at(345), 8191);
    EXPECT_EQ(at(20), 8191);
    // Halfway up the rise from 300 to 330; 45 is halfway down the fall from 30 to 60.
    EXPECT_NEAR(at(315), 4095, 20);
    EXPECT_NEAR(at(45), 4095, 20);
    EXPECT_EQ(at(180), 0);
    EXPECT_EQ(at(90), 0);
}

TEST(CStringToRamp, BezierEndsOnItsEndValue)
{
    // The blank after a comma and a missing final ';' are read as the node formats write them.
    const std::vector<int> curve = ramp("M0.0,0.0;B100,100,100,40.00,100,40.00");
    // 40 percent of the scale: 3276.4 plus 0.5, cut to 3276.
    EXPECT_EQ(curve[8191], int(8191 * 0.4 + 0.5));
    EXPECT_EQ(curve[0], 0);
    const std::vector<int> blank = ramp("M0.00,0.0;B50.00,0, 100.00,33.33,100.0,33.33;");
    EXPECT_EQ(blank[8191], int(8191 * 0.3333 + 0.5));
    EXPECT_LT(blank[2000], blank[6000]);
}

TEST(CStringToRamp, GammaBendsLines)
{
    // Gamma must leave both ends fixed: 0 stays 0 and 8191 stays 8191.
    const std::vector<int> g = ramp("M0,0;L100,100;", 100, 100, 2.2);
    EXPECT_EQ(g[8191], 8191);
    EXPECT_EQ(g[0], 0);
}

TEST(CStringToRamp, OutOfRangeTextsStayInsideTheTable)
{
    const char* texts[] = {
        "M0,0;L100,300;",           // y beyond the range: clamped to the maximum
        "M-50,0;L-10,100;",         // negative x wraps by modulo
        "M0,0;L1e300,100;",         // no table that long
        "M0,0;B1e308,1,-1e308,2,1e308,3;",
        "M0,0;L-1e300,5;",
        "Mnan,nan;Linf,inf;",
        "M",
        "M0,0;B1,2",
        ";;;,,,Q",
    };
    for (const char* text : texts) {
        for (int v : ramp(text))
            ASSERT_TRUE(v >= 0 && v <= 8191) << text;
    }
    const std::vector<int> high = ramp("M0,0;L100,300;");
    EXPECT_EQ(high[8191], 8191);

    // A long text keeps its first 2047 characters; a long number its first 127.
    std::string longText = "M0,0;L100,100;" + std::string(3000, ' ') + "M0,0;L100,0;";
    // The second ramp starts after 3014 characters, past the cut. Had it been read, the last entry
    // would be 0.
    EXPECT_EQ(ramp(longText.c_str())[8191], 8191);
    std::string longNumber = "M0,0;L" + std::string(200, '1') + ",100;";
    for (int v : ramp(longNumber.c_str()))
        ASSERT_TRUE(v >= 0 && v <= 8191);
}

TEST(CStringToRamp, NumbersIgnoreTheProcessLocale)
{
    const char* comma[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "es_ES.UTF-8", "de_DE", "fr_FR"};
    // Copied into a string, as a later setlocale call may overwrite the returned buffer.
    std::string saved = setlocale(LC_NUMERIC, nullptr);
    bool found = false;
    // A failed setlocale changes nothing; the first that succeeds stays active for the ramp below.
    for (const char* name : comma)
        if (setlocale(LC_NUMERIC, name)) {
            found = true;
            break;
        }
    if (!found)
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    // A parser that followed the comma locale would stop at the point and read 33.
    const std::vector<int> table = ramp("M0,0;L33.5,33.5;L100,100;");
    // Restored before the check, so a failure cannot leave the locale changed for later tests.
    setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(table[int(33.5 * 8191 / 100 + 0.5)], int(33.5 * 8191 / 100 + 0.5));
}

TEST(vntRGBtoHSBSL, KnownColours)
{
    struct Case
    {
        int r, g, b, hue, hsbS, hsbB, hslS, hslL;
    };
    // Hue spreads a full turn over 8191: green at 120 degrees is 2730, blue at 240 is 5461. Greys
    // have hue and both saturations 0. In the last row HSB saturation is 8191 - 4095 = 4096, and
    // lightness is (8191 + 4095) / 2 = 6143.
    const Case cases[] = {
        {8191, 0, 0, 0, 8191, 8191, 8191, 4095},
        {0, 8191, 0, 2730, 8191, 8191, 8191, 4095},
        {0, 0, 8191, 5461, 8191, 8191, 8191, 4095},
        {4000, 4000, 4000, 0, 0, 4000, 0, 4000},
        {0, 0, 0, 0, 0, 0, 0, 0},
        {8191, 8191, 4095, 1365, 4096, 8191, 8191, 6143},
    };
    for (const Case& c : cases) {
        int h, s, v, sl, l;
        vntRGBtoHSBSL(c.r, c.g, c.b, &h, &s, &v, &sl, &l);
        EXPECT_EQ(h, c.hue) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(s, c.hsbS) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(v, c.hsbB);
        EXPECT_EQ(sl, c.hslS) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(l, c.hslL);
    }
}
