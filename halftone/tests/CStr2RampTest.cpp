// CStr2RampTest.cpp (halftone tests)

#include "CBezier.h"
#include "CStr2Ramp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Checks how path texts become lookup tables and how Bezier curves are split into chords. The ramp
// helper builds a table from a text, expects success and hands the table back, so the ramp tests
// only compare entries. With the default period and maximum of 100, a table of 101 entries has one
// entry per x unit and one of 1001 has ten, which makes the expected numbers easy to work out by
// hand. The Bezier tests use the curve class directly, and one ramp test uses it as the reference
// for a drawn curve.
std::vector<int> ramp(const std::string& text, int length, int maxValue, double period = 100,
                      double maximum = 100)
{
    // Filled with -1 so that an entry CreateRamp fails to set differs from the 0 expected for
    // blank ones.
    std::vector<int> table(size_t(length), -1);
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_EQ(CStr2Ramp(text.c_str(), period, maximum, 1).CreateRamp(table.data(), length,
                                                                      maxValue),
              0);
    return table;
}

} // namespace

TEST(CStr2Ramp, IdentityRamp)
{
    const std::vector<int> table = ramp("M0,0;L100,100;", 65536, 65535);
    // ASSERT stops at the first wrong entry instead of reporting up to 65536 of them.
    for (int i = 0; i < 65536; ++i)
        ASSERT_EQ(table[size_t(i)], i) << "entry " << i;
}

TEST(CStr2Ramp, FirstMoveDrawsFromTheOriginOnlyAtTheStart)
{
    // The line from 0,0 to 10,20 rises by 2 per entry, so entry 5 holds 10.
    const std::vector<int> drawn = ramp("M10,20;", 101, 100);
    EXPECT_EQ(drawn[0], 0);
    EXPECT_EQ(drawn[5], 10);
    EXPECT_EQ(drawn[10], 20);
    EXPECT_EQ(drawn[11], 0);                        // untouched entries stay 0

    // The leading space means the move is no longer the first character, so it only sets the
    // position and draws nothing.
    const std::vector<int> blank = ramp(" M10,20;", 101, 100);
    EXPECT_EQ(blank, std::vector<int>(101, 0));
}

TEST(CStr2Ramp, CommaEndsACommandLikeSemicolon)
{
    // "L98,90,L99,95;" is two line commands: the same as with a ';' between them
    EXPECT_EQ(ramp("M0,0;L98,90,L99,95;L100,100;", 1001, 1000),
              ramp("M0,0;L98,90;L99,95;L100,100;", 1001, 1000));
    const std::vector<int> table = ramp("M0,0;L98,90,L99,95;L100,100;", 1001, 1000);
    // Entries are ten per x unit: x = 98 is entry 980, and entry 985 lies halfway between 900 and
    // 950.
    EXPECT_EQ(table[980], 900);
    EXPECT_EQ(table[990], 950);
    EXPECT_EQ(table[985], 925);
}

TEST(CStr2Ramp, SegmentsWrapPastThePeriod)
{
    // x = 20 behind the current x = 80 counts as 120: the segment wraps to the table's start
    const std::vector<int> table = ramp("M80,0;L20,100;", 101, 100);
    // The segment climbs 100 over 40 units, or 2.5 per entry.
    EXPECT_EQ(table[80], 0);
    EXPECT_EQ(table[90], 25);
    EXPECT_EQ(table[100], 50);
    // Wrapping goes by the table length of 101, not by the period: 101 lands on entry 0, with 52.5
    // rounded to 53, and 120 lands on entry 19.
    EXPECT_EQ(table[0], 53);                        // index 101 of the segment
    EXPECT_EQ(table[19], 100);                      // x = 120
    EXPECT_EQ(table[50], 0);
}

TEST(CStr2Ramp, VerticalSegmentWritesNothing)
{
    // Both ends share one x, so the segment covers no width and the table stays blank.
    const std::vector<int> table = ramp("M50,0;L50,100;", 101, 100);
    EXPECT_EQ(table, std::vector<int>(101, 0));
}

TEST(CStr2Ramp, CurvesAreFlattenedOntoTheBezier)
{
    // The same curve as in the text below: the B command gives two control points and the end, and
    // the current point is the start.
    const CBezier curve({0, 0}, {0, 100}, {100, 0}, {100, 100});
    const std::vector<int> table = ramp("M0,0;B0,100,100,0,100,100;", 1001, 1000);
    // sample the curve finely and compare with the table where the x lands
    for (int i = 20; i <= 180; ++i) {
        const CBezier::Point p = curve.GetPoint(i / 200.0);
        const int index = int(std::lround(p.x * 10));
        SCOPED_TRACE(testing::Message() << "x " << p.x);
        EXPECT_NEAR(table[size_t(index)], p.y * 10, 12);
    }
    EXPECT_EQ(table[1000], 1000);
}

TEST(CStr2Ramp, ValuesAndIndexesStayInsideTheTable)
{
    // values beyond the maximum are clamped, negative x wraps around the table
    const std::vector<int> high = ramp("M0,0;L100,200;", 11, 100);
    // Entries are 10 units apart and the line rises by 2 per unit, so entry 4 is x = 40 with 80,
    // while the end value 200 is cut to 100.
    EXPECT_EQ(high[10], 100);
    EXPECT_EQ(high[4], 80);
    const std::vector<int> negative = ramp("M-50,-10;L-40,50;", 101, 100);
    // x = -50 becomes -50 + 101 = 51. The line rises by 6 per unit, so x = -45 gives 20 at entry
    // 56.
    EXPECT_EQ(negative[51], 0);                     // x = -50, y = -10 clamped
    EXPECT_EQ(negative[56], 20);
    EXPECT_EQ(negative[61], 50);

    // a text beyond 2047 characters is cut; a 300-digit number is read from its start
    std::string longText = "M0,0;L" + std::string(300, '1') + ",50;";
    while (longText.size() < 5000)
        longText += "L100,100;";
    // The contents are not compared; the point is that CreateRamp returns 0 for such a text, which
    // the helper checks.
    const std::vector<int> table = ramp(longText, 101, 100);
    EXPECT_EQ(table.size(), 101u);
}

TEST(CBezier, SegmentarCallsOncePerChord)
{
    const CBezier curve({0, 0}, {1, 2}, {3, 2}, {4, 0});
    struct Log
    {
        std::vector<double> ends;
        CBezier::Point previous{0, 0};
        bool joined = true;
    } log;
    // A lambda without captures can be passed as a plain function pointer, so the log travels
    // through the user argument. Each chord must start exactly where the previous one ended.
    const auto record = [](double x0, double y0, double x1, double y1, void* user) {
        Log& l = *static_cast<Log*>(user);
        l.joined = l.joined && x0 == l.previous.x && y0 == l.previous.y;
        l.previous = {x1, y1};
        l.ends.push_back(x1);
        return 0;
    };
    EXPECT_EQ(curve.Segmentar(4, record, &log), 0);
    ASSERT_EQ(log.ends.size(), 4u);
    // Chord ends lie at equal steps of the curve parameter, here 1/4, 2/4, 3/4 and 1.
    for (int i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(log.ends[size_t(i)], curve.GetPoint((i + 1) / 4.0).x);
    EXPECT_TRUE(log.joined);
    EXPECT_DOUBLE_EQ(log.previous.x, 4);

    // Zero chords succeed without calling back, so the log still has four ends.
    EXPECT_EQ(curve.Segmentar(0, record, &log), 0);
    EXPECT_EQ(log.ends.size(), 4u);
    // A non-zero value from the callback is returned to the caller unchanged.
    const auto stop = [](double, double, double, double, void*) { return -7; };
    EXPECT_EQ(curve.Segmentar(3, stop, nullptr), -7);
}

TEST(CBezier, GetPointEndsAtTheEndPoints)
{
    const CBezier curve({1, 2}, {3, 4}, {5, 6}, {7, 9});
    EXPECT_DOUBLE_EQ(curve.GetPoint(0).x, 1);
    EXPECT_DOUBLE_EQ(curve.GetPoint(1).y, 9);
    // Halfway, the weights are 1, 3, 3, 1 over 8: (1 + 9 + 15 + 7) / 8 = 4.
    EXPECT_DOUBLE_EQ(curve.GetPoint(0.5).x, 4);
}
