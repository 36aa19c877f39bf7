// SpotFunctionsTest.cpp (halftone tests)

#include "SpotFunctions.h"

#include <gtest/gtest.h>

#include <cmath>

// Checks the spot functions, which turn a position in the cell, with x and y from -1 to 1, and a
// gap g into a value. One test compares single points with worked values, another checks that a
// gap lifts the outer positions above 1, and the last sweeps the cell with the hexagon shapes.
TEST(SpotFunctions, ValuesAtSamplePoints)
{
    struct Case { const char* name; SpotFunction fn; double x, y, g, expected; };
    const double r2 = std::sqrt(0.5);
    // Expected values can be worked by hand. The round gap at 0.5 with g 0.5 gives 0.5 / (1 - 0.5)
    // = 1, and the two plain hexagon points on the x axis fit (1.5 x)^2: 0.5 gives 0.5625 and 1/3
    // gives 0.25.
    const Case cases[] = {
        {"round_normal centre", fn_round_normal, 0, 0, 0, 0},
        {"round_normal corner", fn_round_normal, 1, 1, 0, 1},
        {"round_normal ignores g", fn_round_normal, 1, 1, 0.5, 1},
        {"round_gap", fn_round_gap, 0.5, 0, 0.5, 1},
        {"round_gap corner", fn_round_gap, 1, 1, 0, std::sqrt(2.0)},
        {"euclidean centre", fn_euclidean, 0, 0, 0, 1},
        {"euclidean corner", fn_euclidean, 1, 1, 0, 0},
        {"euclidean edge", fn_euclidean, 1, 0, 0, 0.5},
        {"psDiamond centre", fn_psDiamond, 0, 0, 0, 1},
        {"psDiamond corner", fn_psDiamond, 1, 1, 0, 0},
        {"square_round corner", fn_square_round, 1, 1, 0, 1},
        {"square_round gapped", fn_square_round, 0.5, 0, 0.5, r2},
        {"square_round outside", fn_square_round, 0.6, 0, 0.5, 2},
        {"square_round centre", fn_square_round, 0, 0, 0, 0},
        {"hexagon centre", fn_hexagon, 0, 0, 0, 0},
        {"hexagon inside", fn_hexagon, 0.5, 0, 0, 0.5625},
        {"hexagon half way", fn_hexagon, 1.0 / 3, 0, 0, 0.25},
        {"hexagon_round", fn_hexagon_round, 1.0 / 3, 0, 0, 0.25},
        {"hexagon_round_gap", fn_hexagon_round_gap, 1.0 / 3, 0, 0, 0.25 / 0.7538461538461538},
        {"invertedsimpledot ignores g", fn_invertedsimpledot, 0, 0, 0.5, 1},
        {"line", fn_line, 0.3, 0.5, 0.5, 1},
        {"lineX", fn_lineX, 0, 0.7, 0, 0.5},
        {"lineY", fn_lineY, 0.7, 1, 0, 1},
        {"diamond", fn_diamond, 0.5, -0.5, 0, 0.5},
        {"rhomboid", fn_rhomboid, 1, 0, 0, 0.45},
        {"square", fn_square, 0.5, -0.25, 0, 0.25},
        {"cross", fn_cross, 0.5, 0, 0, 0.75},
        {"double", fn_double, 0.5, 0.25, 0, 1},
        {"doubledot", fn_doubledot, 0.25, 0.25, 0, 1},
        {"cosinedot", fn_cosinedot, 0, 0, 0, 1},
        {"inverteddouble", fn_inverteddouble, 0.5, 0.25, 0, 0},
        {"inverteddoubledot", fn_inverteddoubledot, -0.25, -0.25, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.fn(c.x, c.y, c.g), c.expected, 1e-9);
    }
}

TEST(SpotFunctions, GapPushesTheCellEdgeBeyondOne)
{
    // with a gap, the outermost positions exceed 1 and stay white at full tone
    const SpotFunction gapped[] = {fn_round_gap, fn_diamond, fn_square, fn_square_round,
                                   fn_hexagon, fn_hexagon_round_gap};
    for (SpotFunction fn : gapped) {
        EXPECT_LE(fn(0.05, 0.05, 0.3), 1.0);
        // The larger of the corner and a point near the end of the x axis is taken, so a shape
        // passes if either place exceeds 1.
        EXPECT_GT(std::max(fn(1, 1, 0.3), fn(0.99, 0.01, 0.3)), 1.0);
    }
}

TEST(SpotFunctions, HexagonsTileTheCell)
{
    // every position gets a finite value, and the hexagon values stay within 0..1 without a gap
    for (double y = -1; y <= 1; y += 0.05)
        for (double x = -1; x <= 1; x += 0.05) {
            const double h = fn_hexagon(x, y, 0);
            // The assertion ends the test at the first value that is not finite and prints its
            // position, while the range checks below let the sweep go on.
            ASSERT_TRUE(std::isfinite(h)) << x << ", " << y;
            EXPECT_GE(h, 0);
            EXPECT_LE(h, 1);
            EXPECT_TRUE(std::isfinite(fn_hexagon_round(x, y, 0)));
            EXPECT_TRUE(std::isfinite(fn_hexagon_round_gap(x, y, 0.2)));
        }
}
