// GeomBasicTest.cpp (qorGeometric tests)
// The point-in-polygon tests.

#include "CAD/GeomBasic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

// Checks the general and the convex point-in-polygon functions on fixed shapes, then against each
// other on random convex polygons. Both take a point, a vertex array and its count, and the last
// vertex must repeat the first for a point to be found inside.
TEST(GeomBasic, PolygonMustBeClosed)
{
    const TPunt open[] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    const TPunt closed[] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}};
    const TPunt triangle[] = {{0, 0}, {4, 0}, {0, 4}};
    struct Case { const TPunt* polygon; int n; TPunt p; bool inside; };
    // (2, 2) lies within the square, yet the four-vertex ring gives false and the five-vertex one
    // true. The unclosed triangle likewise rejects (1, 1).
    const Case cases[] = {
        {open, 4, {2, 2}, false},   {closed, 5, {2, 2}, true},   {closed, 5, {5, 2}, false},
        {closed, 5, {2, -1}, false}, {triangle, 3, {1, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " points, (" << c.p.x << ',' << c.p.y << ')');
        EXPECT_EQ(AfxPuntDinsPoligon(c.p, c.polygon, c.n), c.inside);
        EXPECT_EQ(AfxPuntDinsPoligonConvex(c.p, c.polygon, c.n), c.inside);
    }
}

TEST(GeomBasic, ConvexTestAgreesWithTheGeneralOneInBothOrientations)
{
    // The fixed seed repeats the same generator sequence, so a failing polygon can be reproduced.
    std::mt19937 random(37);
    std::uniform_real_distribution<double> unit(0, 1);
    int inside = 0, outside = 0;
    for (int polygonIndex = 0; polygonIndex < 100; ++polygonIndex) {
        // Corners on an ellipse at sorted angles give a convex polygon.
        const int corners = 3 + static_cast<int>(unit(random) * 8);
        std::vector<double> angles;
        for (int i = 0; i < corners; ++i)
            angles.push_back(unit(random) * 6.2831853072);
        std::sort(angles.begin(), angles.end());
        // Equal angles would put two corners on the same spot and leave an edge of zero length.
        angles.erase(std::unique(angles.begin(), angles.end()), angles.end());
        const double rx = 1 + 9 * unit(random), ry = 1 + 9 * unit(random);
        const double cx = 20 * unit(random) - 10, cy = 20 * unit(random) - 10;
        std::vector<TPunt> polygon;
        for (double a : angles)
            polygon.emplace_back(cx + rx * std::cos(a), cy + ry * std::sin(a));
        // Closes the ring, without which both functions would answer false. The reversed copy
        // stays closed, since its first and last vertices are the same point.
        polygon.push_back(polygon.front());
        std::vector<TPunt> reversed(polygon.rbegin(), polygon.rend());
        const int n = static_cast<int>(polygon.size());

        for (int k = 0; k < 50; ++k) {
            // Points are drawn from the ellipse's bounding box, so some fall in its corners,
            // outside any polygon inscribed in the ellipse.
            const TPunt p(cx + (2 * unit(random) - 1) * rx, cy + (2 * unit(random) - 1) * ry);
            const bool general = AfxPuntDinsPoligon(p, polygon.data(), n);
            (general ? inside : outside) += 1;
            ASSERT_EQ(AfxPuntDinsPoligonConvex(p, polygon.data(), n), general);
            ASSERT_EQ(AfxPuntDinsPoligonConvex(p, reversed.data(), n), general);
            ASSERT_EQ(AfxPuntDinsPoligon(p, reversed.data(), n), general);
        }
    }
    // Both answers occur, so the agreement is not a vacuous one.
    EXPECT_GT(inside, 500);
    // 100 polygons with 50 points each give 5000 answers, of which each kind must exceed 500.
    EXPECT_GT(outside, 500);
}
