// Photoshop curve maps: the file format both ways, point edits, and the spline raster with its
// fills, clamps and table bounds.

#include "NCurveACV.h"
#include "UNaturalCubicSpline.h"

#include "CurveTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using namespace curve_test;

namespace {

// Feeds curve maps with bytes built in memory and compares the points they hold, the bytes they
// save and the tables they raster with expected values. mapOf goes through the stream reader, so
// the edit and raster tests depend on loading as well. Raster bounds are checked with tables that
// carry sentinel entries on both sides. The closing tests call the spline raster and its equation
// solver directly, without a map.
NCurveACV mapOf(const std::vector<std::vector<std::pair<int, int>>>& curves)
{
    NCurveACV map;
    std::istringstream in(acvBytes(curves));
    EXPECT_EQ(map.LoadFromStream(in), 0);
    return map;
}

// A failing save is recorded as a test failure, but the bytes written so far are still returned.
std::string saved(NCurveACV& map)
{
    std::ostringstream out;
    EXPECT_EQ(map.SaveToStream(out), 0);
    return out.str();
}

}   // namespace

TEST(NCurveACV, FileRoundTripIsByteIdentical)
{
    TempDir tmp;
    writeFile(tmp / "identity.acv", kIdentityAcv);
    NCurveACV map;
    ASSERT_EQ(map.LoadFromFile(tmp / "identity.acv"), 0);
    ASSERT_EQ(map.Count(), 1);
    NCurvePoints read;
    ASSERT_EQ(map.GetCurve(0, read), 0);
    EXPECT_EQ(read, points({{0, 0}, {255, 255}}));
    EXPECT_EQ(saved(map), kIdentityAcv);

    // Saving over a longer file leaves exactly the map's bytes.
    writeFile(tmp / "out.acv", std::string(100, 'x'));
    EXPECT_EQ(map.SaveToFile(tmp / "out.acv"), 0);
    EXPECT_EQ(readFile(tmp / "out.acv"), kIdentityAcv);

    // Any version is read; 4 is written.
    NCurveACV other;
    std::istringstream in(acvBytes({{{0, 0}, {255, 255}}}, 7));
    EXPECT_EQ(other.LoadFromStream(in), 0);
    EXPECT_EQ(saved(other), kIdentityAcv);

    // Both failures give -1, and the failed load leaves the curve already in the map.
    EXPECT_EQ(map.LoadFromFile(tmp / "missing.acv"), -1);
    EXPECT_EQ(map.SaveToFile(tmp / "no/such/folder.acv"), -1);
    EXPECT_EQ(map.Count(), 1);
}

TEST(NCurveACV, LoadingAppendsAndRefusesShortStreams)
{
    struct Case { const char* name; std::string bytes; int result; int added; };
    const std::string two = acvBytes({{{0, 0}, {255, 255}}, {{0, 255}, {255, 0}}});
    // Counts are signed 16-bit values, high byte first. FF FF as a curve count is -1 and adds
    // nothing, while FF FE as a point count is -2 and adds one curve without points. In "second
    // curve cut" the first curve is complete, yet neither is added: a load takes effect whole or
    // not at all.
    const Case cases[] = {
        {"two curves", two, 0, 2},
        {"no curve", acvBytes({}), 0, 0},
        {"negative count", std::string("\x00\x04\xFF\xFF", 4), 0, 0},
        {"empty curve", std::string("\x00\x04\x00\x01\xFF\xFE", 6), 0, 1},
        {"empty", "", -1, 0},
        {"version only", std::string("\x00\x04", 2), -1, 0},
        {"half a count", std::string("\x00\x04\x00", 3), -1, 0},
        {"second curve cut", two.substr(0, two.size() - 1), -1, 0},
        {"counts beyond the bytes", std::string("\x00\x04\x7F\xFF\x7F\xFF\x00\x01", 8), -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The map starts with one curve, so the checks can tell appending from replacing and show
        // that a refused stream leaves earlier curves alone.
        NCurveACV map = mapOf({{{10, 20}}});
        std::istringstream in(c.bytes);
        EXPECT_EQ(map.LoadFromStream(in), c.result);
        EXPECT_EQ(map.Count(), 1 + c.added);
        NCurvePoints first;
        ASSERT_EQ(map.GetCurve(0, first), 0);
        EXPECT_EQ(first, points({{10, 20}}));
    }

    // The same file twice gives its curves twice.
    TempDir tmp;
    writeFile(tmp / "two.acv", two);
    NCurveACV map;
    EXPECT_EQ(map.LoadFromFile(tmp / "two.acv"), 0);
    EXPECT_EQ(map.LoadFromFile(tmp / "two.acv"), 0);
    EXPECT_EQ(map.Count(), 4);
    NCurvePoints fourth;
    ASSERT_EQ(map.GetCurve(3, fourth), 0);
    EXPECT_EQ(fourth, points({{0, 255}, {255, 0}}));
}

TEST(NCurveACV, PointEditsAndAssignment)
{
    NCurveACV map = mapOf({{{0, 0}, {255, 255}}});
    NCurvePoints edited = points({{0, 10}, {128, 64}, {255, 200}});
    EXPECT_EQ(map.SetCurve(0, edited), 0);
    // Index 1 is one past the only curve: SetCurve replaces but does not append, which is left to
    // PushBackCurve.
    EXPECT_EQ(map.SetCurve(1, edited), -1);
    EXPECT_EQ(map.SetCurve(-1, edited), -1);
    EXPECT_EQ(map.PushBackCurve(edited), 0);
    EXPECT_EQ(map.Count(), 2);

    // GetCurve appends and refuses indexes outside the curves.
    NCurvePoints read = points({{1, 1}});
    EXPECT_EQ(map.GetCurve(1, read), 0);
    // The point already in the list plus the three of curve 1 make 4, and the two refused calls
    // below leave it so.
    EXPECT_EQ(read.size(), 4u);
    EXPECT_EQ(map.GetCurve(-1, read), -1);
    EXPECT_EQ(map.GetCurve(2, read), -1);
    EXPECT_EQ(read.size(), 4u);
    for (int i : {-1, 0, 1, 7})
        EXPECT_EQ(map.GetCurveID(i), "-1");

    NCurveACV copy;
    // The cast selects the base class's assignment. Editing the copy afterwards must not reach the
    // source map, so the points have to be copied and not shared.
    static_cast<NCurveMap&>(copy) = map;
    EXPECT_EQ(copy.Count(), 2);
    NCurvePoints changed = points({{5, 5}});
    copy.SetCurve(0, changed);
    NCurvePoints original;
    map.GetCurve(0, original);
    EXPECT_EQ(original, edited);
}

TEST(NCurveACV, RasterFillsAndTableBounds)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, int>> curve;
        bool sixteen;
        std::vector<std::pair<int, int>> expected;   // (entry, value)
    };
    // For 16 bits, inputs and outputs are scaled by 257 (65535 / 255), so the single point (100,
    // 40) lands on entry 25700 with value 10280. Entries before the first point repeat its output,
    // and values are cut, not rounded: from (64, 10) to (255, 255), entry 65 is 10 + 245 / 191 =
    // 11.28, stored as 11. The line from (-10, 0) to (300, 255) gives 10 * 255 / 310 = 8.2 at
    // entry 0 and 265 * 255 / 310 = 217.98 at entry 255, hence 8 and 217.
    const Case cases[] = {
        {"identity", {{0, 0}, {255, 255}}, false, {{0, 0}, {1, 1}, {100, 100}, {255, 255}}},
        {"identity 16", {{0, 0}, {255, 255}}, true, {{0, 0}, {257, 257}, {65535, 65535}}},
        {"one point", {{100, 40}}, false, {{0, 40}, {100, 40}, {101, 40}, {255, 40}}},
        {"one point 16", {{100, 40}}, true, {{0, 10280}, {25700, 10280}, {65535, 10280}}},
        {"first point at 64", {{64, 10}, {255, 255}}, false,
         {{0, 10}, {63, 10}, {64, 10}, {65, 11}, {255, 255}}},
        // The segment of equal inputs writes nothing and the next one continues the table;
        // its zero width leaves no finite spline, and undefined values take the lower bound.
        {"equal inputs", {{0, 0}, {100, 100}, {100, 0}, {200, 100}}, false,
         {{0, 0}, {100, 0}, {101, 0}, {200, 0}, {201, 100}, {255, 100}}},
        // Inputs outside the table: only entries 0..255 receive values, without fills.
        {"inputs beyond the table", {{-10, 0}, {300, 255}}, false, {{0, 8}, {255, 217}}},
        {"inputs beyond 16", {{-10, 0}, {300, 255}}, true, {{0, 2114}, {65535, 56021}}},
        // The falling segment writes nothing: the last one starts right after entry 200.
        {"falling inputs", {{0, 0}, {200, 200}, {100, 0}, {255, 255}}, false,
         {{0, 0}, {200, 200}, {201, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NCurveACV map = mapOf({c.curve});
        GuardedTable table(c.sixteen ? 65536 : 256);
        ASSERT_TRUE(c.sixteen ? map.RasterPoints16(table.data(), 0)
                              : map.RasterPoints8(table.data(), 0));
        EXPECT_TRUE(table.GuardsIntact());
        for (const auto& e : c.expected)
            EXPECT_EQ(table[size_t(e.first)], e.second) << "entry " << e.first;
        const int top = c.sixteen ? 65535 : 255;
        // The sentinel is far above 65535, so this range check also proves that no entry was left
        // unwritten.
        for (size_t i = 0; i < table.size(); ++i)
            ASSERT_TRUE(table[i] >= 0 && table[i] <= top) << "entry " << i;
    }
}

TEST(NCurveACV, IdentityRasterIsExactIn8Bits)
{
    NCurveACV map = mapOf({{{0, 0}, {255, 255}}});
    int table[256];
    ASSERT_TRUE(map.RasterPoints8(table, 0));
    // As values are cut to integers, a spline result just under a whole number, such as 99.9999,
    // would show up here as 99.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(table[i], i);
}

TEST(NCurveACV, ThreePointsFollowTheSinglePrecisionSpline)
{
    NCurveACV map = mapOf({{{0, 0}, {128, 200}, {255, 255}}});
    int table[256];
    ASSERT_TRUE(map.RasterPoints8(table, 0));

    // Natural ends; the middle second derivative from its one equation.
    const float h1 = 128, h2 = 127;
    // With both end derivatives zero, the equation reduces to (h1 + h2) / 3 * M1 = change of
    // slope: (0.433 - 1.5625) / 85 is about -0.0133.
    const float M1 = (55.0f / 127 - 200.0f / 128) / ((h1 + h2) / 3);
    // t is the distance from the segment's left point and u what remains to its right one. At t =
    // 0 the result is the left output 0, at t = 128 it is 200. The arithmetic stays in float
    // because the result is cut to an integer, where a tiny difference in precision could change
    // the entry.
    auto first = [&](float t) {
        const float u = h1 - t;
        return ((0 - 0.0f / 6 * t * (h1 + u)) * u + (200 - M1 / 6 * u * (h1 + t)) * t) / h1;
    };
    auto second = [&](float t) {
        const float u = h2 - t;
        return ((200 - M1 / 6 * t * (h2 + u)) * u + (255 - 0.0f / 6 * u * (h2 + t)) * t) / h2;
    };
    EXPECT_EQ(table[0], 0);
    for (int x : {1, 30, 64, 100, 128})
        EXPECT_EQ(table[x], static_cast<int>(first(float(x)))) << "input " << x;
    // Entry 128 belongs to the first segment, so the second is sampled from 129 on, with its
    // distance counted from 128.
    for (int x : {129, 160, 200, 254, 255})
        EXPECT_EQ(table[x], static_cast<int>(second(float(x - 128)))) << "input " << x;
    // The chord gives 100 at input 64. The negative M1 bends the curve upwards to about 113.6.
    EXPECT_GT(table[64], 100);   // above the chord to the middle point
}

TEST(NCurveACV, OvershootIsClampedNotWrapped)
{
    // The spline dips below 0 after the peak and rises above the top near it.
    NCurveACV map = mapOf({{{0, 0}, {20, 255}, {40, 0}, {255, 0}}});
    for (bool sixteen : {false, true}) {
        SCOPED_TRACE(sixteen ? "16 bits" : "8 bits");
        const int top = sixteen ? 65535 : 255;
        std::vector<int> table(size_t(top) + 1);
        ASSERT_TRUE(sixteen ? map.RasterPoints16(table.data(), 0)
                            : map.RasterPoints8(table.data(), 0));
        EXPECT_EQ(*std::min_element(table.begin(), table.end()), 0);
        EXPECT_EQ(*std::max_element(table.begin(), table.end()), top);
        // Input 60 lies beyond the valley at 40; in the 16-bit table it is entry 60 * 257 = 15420.
        const size_t afterValley = sixteen ? 60 * 257 : 60;
        EXPECT_EQ(table[afterValley], 0);   // below zero before clamping
    }
}

TEST(NCurveACV, RasterWithoutCurveWritesNothing)
{
    // The second curve has no points, so index 1 exists but cannot be rastered, while -1 and 2 lie
    // outside the map.
    NCurveACV map = mapOf({{{0, 0}, {255, 255}}, {}});
    for (int index : {-1, 1, 2}) {
        SCOPED_TRACE(index);
        GuardedTable small(256);
        GuardedTable large(65536);
        EXPECT_FALSE(map.RasterPoints8(small.data(), index));
        EXPECT_FALSE(map.RasterPoints16(large.data(), index));
        EXPECT_TRUE(small.Untouched());
        EXPECT_TRUE(large.Untouched());
    }
}

TEST(UNaturalCubicSpline, WritesOnlyInsideTheTable)
{
    const int xs[] = {0, 100, 200};
    const int ys[] = {0, 50, 100};
    struct Case { long size; long start; long firstWritten; long lastWritten; };
    // Inputs 0 to 200 produce 201 outputs, the first of them placed at entry start. With start
    // -150, outputs 150 to 200 land on entries 0 to 50; with start 100 they would run to entry
    // 300, so the table ends them at 255. A firstWritten of -1 marks a case where no entry may
    // change.
    const Case cases[] = {
        {256, 0, 0, 200},
        {256, -150, 0, 50},     // the first 150 outputs fall before the table
        {256, 100, 100, 255},   // the last 45 fall after it
        {256, -500, -1, -1},    // nothing lands
        {256, 300, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start);
        GuardedTable table(size_t(c.size));
        UNaturalCubicSpline::RasterNaturalCubic(xs, ys, 3, 0, 255, table.data(), c.size, c.start);
        EXPECT_TRUE(table.GuardsIntact());
        for (long i = 0; i < c.size; ++i) {
            // The points lie on a straight line from 0 to 100, so no output can equal the sentinel
            // and be mistaken for an untouched entry.
            const bool written = table[size_t(i)] != GuardedTable::kSentinel;
            EXPECT_EQ(written, i >= c.firstWritten && i <= c.lastWritten && c.firstWritten >= 0)
                << "entry " << i;
        }
    }
    // One point writes nothing.
    GuardedTable one(256);
    UNaturalCubicSpline::RasterNaturalCubic(xs, ys, 1, 0, 255, one.data(), 256, 0);
    EXPECT_TRUE(one.Untouched());
}

TEST(UNaturalCubicSpline, SolveTridiagMatchesADenseSolution)
{
    // 1-based rows of  [4 1 0; 1 4 1; 0 1 4] x = [5 6 5]  ->  x = (1, 1, 1).
    float sub[] = {0, 0, 1, 1};
    float diag[] = {0, 4, 4, 4};
    float sup[] = {0, 1, 1, 0};
    float rhs[] = {0, 5, 6, 5};
    // The solution replaces the right-hand side, so rhs is what gets checked.
    solveTridiag(sub, diag, sup, rhs, 3);
    for (int i = 1; i <= 3; ++i)
        EXPECT_NEAR(rhs[i], 1.0f, 1e-6f);
}
