// NVirtualVisionPanelTest.cpp (qorVirtualVision tests)
// The point mapping of a panel and the point-in-polygon test.

#include "NLine.h"
#include "NPolygon.h"
#include "NVirtualCell.h"
#include "NVirtualVisionPanel.h"
#include "VirtualVisionFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

// The construction across a sector made with the geometry library's line objects, as the
// cell once made it: the cell's plain arithmetic must give the very same doubles.
struct ReferenceAcross
{
    bool ok;
    double values[6];
};

ReferenceAcross referenceAcross(const NVirtualCell& cell, double x, double y)
{
    NLine horizontal;
    NLine vertical;
    auto crossing = [](NLine& line, NLine& other, NVirtualCell::Corner* at) {
        double cx = 0, cy = 0;
        if (line.Intersect(&other, &cx, &cy) != 0)
            return;
        *at = {cx, cy};
    };
    auto distance = [](NVirtualCell::Corner p, NVirtualCell::Corner q) {
        return std::hypot(q.x - p.x, q.y - p.y);
    };
    NVirtualCell c = cell;
    if (c.topBottomParallel || (c.topBottom.x == x && c.topBottom.y == y))
        horizontal.RedefineBySlopAndPoint(c.top.GetSlope(), x, y);
    else
        horizontal.RedefineByPoints(c.topBottom.x, c.topBottom.y, x, y);
    if (c.leftRightParallel || (c.leftRight.x == x && c.leftRight.y == y))
        vertical.RedefineBySlopAndPoint(c.left.GetSlope(), x, y);
    else
        vertical.RedefineByPoints(c.leftRight.x, c.leftRight.y, x, y);
    NVirtualCell::Corner h0{x, y}, h1{x, y}, v0{x, y}, v1{x, y};
    crossing(horizontal, c.left, &h0);
    crossing(horizontal, c.right, &h1);
    crossing(vertical, c.top, &v0);
    crossing(vertical, c.bottom, &v1);
    ReferenceAcross r{};
    r.values[2] = distance(h0, h1);
    r.values[5] = distance(v0, v1);
    horizontal.InitAngle();
    vertical.InitAngle();
    auto along = [&](NLine& line, double d, NVirtualCell::Corner start,
                     NVirtualCell::Corner end, double length) {
        NVirtualCell::Corner q{0, 0};
        line.LinePointsByDistance(x, y, d, &q.x, &q.y);
        double from = distance(q, start);
        if (from < 1)
            from = length - distance(q, end);
        return from;
    };
    r.values[0] = along(horizontal, -0.5, h0, h1, r.values[2]);
    r.values[1] = along(horizontal, 0.5, h0, h1, r.values[2]);
    r.values[3] = along(vertical, -0.5, v0, v1, r.values[5]);
    r.values[4] = along(vertical, 0.5, v0, v1, r.values[5]);
    r.ok = r.values[2] != 0 && r.values[5] != 0;
    return r;
}

qorTypes::VPoint at(int x, int y)
{
    return {y, x};
}

} // namespace

TEST(NVirtualVisionPanel, TexturePointOnSquareGrids)
{
    struct Case
    {
        float textureLeft;
        int x;
        int y;
        int result;
        int tx;
        int ty;
    };
    const Case cases[] = {
        {0, 50, 50, 0, 49, 49},     // half a pixel before the point, truncated
        {20, 50, 50, 0, 69, 49},    // the texture grid 20 pixels right
        {0, 150, 50, -1, -7, -7},   // outside: the output stays
        {0, 0, 0, 0, 0, 0},         // a corner is inside
        {0, 100, 50, 0, 99, 49},    // on the right edge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " texture at " << c.textureLeft);
        const NVirtualVisionPanel panel = vvtest::squarePanel(100, c.textureLeft, 100);
        qorTypes::VPoint out{-7, -7};
        EXPECT_EQ(panel.CalculateTexturePt(at(c.x, c.y), &out, 0.0), c.result);
        EXPECT_EQ(out.h, c.tx);
        EXPECT_EQ(out.v, c.ty);
    }
}

TEST(NVirtualVisionPanel, AngleDifferenceTurnsAboutTheGridCorner)
{
    NVirtualVisionPanel panel = vvtest::squarePanel(100, 0, 100);
    qorTypes::VPoint same{0, 0};
    ASSERT_EQ(panel.CalculateTexturePt(at(80, 20), &same, 0.0), 0);
    EXPECT_EQ(same.h, 79);
    EXPECT_EQ(same.v, 19);

    // The panel's texture angle 90 against 0: (79.5, 19.5) turns to (-19.5, 79.5).
    NVirtualTexture texture;
    texture.SetAttributeForKey("Angle", 90.0);
    panel.SetTexture(texture);
    qorTypes::VPoint turned{0, 0};
    ASSERT_EQ(panel.CalculateTexturePt(at(80, 20), &turned, 0.0), 0);
    EXPECT_EQ(turned.h, -19);
    EXPECT_EQ(turned.v, 79);
    qorTypes::VPoint back{0, 0};
    ASSERT_EQ(panel.CalculateTexturePt(at(80, 20), &back, 90.0), 0);
    EXPECT_EQ(back.h, 79);
}

TEST(NVirtualVisionPanel, TrapezoidMapsThroughItsVanishingPoint)
{
    // Top edge 40 wide, bottom edge 100 wide: the lines of the sides meet above the cell.
    NVirtualVisionPanel panel;
    NFGridSelection model;
    model.SetNumOfPoints(2, 2);
    model.SetPoint(0, 0, {0, 30});
    model.SetPoint(0, 1, {0, 70});
    model.SetPoint(1, 1, {100, 100});
    model.SetPoint(1, 0, {100, 0});
    NVirtualModelGrid grid;
    grid.SetGrid(model);
    panel.SetModelGrid(grid);
    NVirtualTextureGrid texture;
    texture.SetGrid(vvtest::squareGrid(0, 0, 100));
    panel.SetTextureGrid(texture);

    // The middle of the top and bottom edges maps to the texture's middle column.
    for (int y : {5, 50, 95}) {
        qorTypes::VPoint out{0, 0};
        ASSERT_EQ(panel.CalculateTexturePt(at(50, y), &out, 0.0), 0) << y;
        EXPECT_NEAR(out.h, 49, 1) << y;
    }
    // A quarter of the way across the bottom and across the top land in one texture column.
    qorTypes::VPoint top{0, 0};
    qorTypes::VPoint bottom{0, 0};
    ASSERT_EQ(panel.CalculateTexturePt(at(40, 2), &top, 0.0), 0);
    ASSERT_EQ(panel.CalculateTexturePt(at(25, 98), &bottom, 0.0), 0);
    EXPECT_NEAR(top.h, bottom.h, 1);
    EXPECT_NEAR(top.h, 24, 1);
}

TEST(NPolygon, PointInPolygon)
{
    const NPoint<double> square[] = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};
    struct Case { double x; double y; bool inside; };
    const Case cases[] = {
        {5, 5, true},       {15, 5, false},    {-0.00005, 5, true}, {10.00005, 5, true},
        {5, 10.00005, true}, {5, -1, false},   {0.0002 + 10, 5, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NPolygon<double>::PtInPolygon(square, 4, c.x, c.y), c.inside)
            << c.x << "," << c.y;
    EXPECT_FALSE(NPolygon<double>::PtInPolygon(square, 0, 5, 5));

    const NPoint<double> diamond[] = {{0, 5}, {5, 10}, {10, 5}, {5, 0}};
    EXPECT_TRUE(NPolygon<double>::PtInPolygon(diamond, 4, 5, 5));
    EXPECT_FALSE(NPolygon<double>::PtInPolygon(diamond, 4, 1, 1));
    EXPECT_FALSE(NPolygon<double>::PtInPolygon(diamond, 4, 9, 9));
}

TEST(NPolygon, ColumnTestAnswersAsThePolygonTest)
{
    // Outlines with vertical, horizontal and sloped edges, vertices the ray passes through,
    // a concave and a crossed one, and points on columns and rows through every vertex, just
    // beside them, on the edges and at random; each answer compared with PtInPolygon.
    using P = NPoint<double>;
    const std::vector<std::vector<P>> outlines = {
        {{0, 0}, {0, 10}, {10, 10}, {10, 0}},
        {{0, 5}, {5, 10}, {10, 5}, {5, 0}},
        {{0, 2}, {1, 8}, {12, 10}, {10, 0}},
        {{0, 0}, {0, 10}, {4, 5}, {10, 10}},
        {{0, 0}, {10, 10}, {0, 10}, {10, 0}},
        {{3.25, 1.5}, {3.25, 1.5}, {9.75, 8.5}, {3.25, 1.5}},
        {{-3.5, 2.25}, {1.25, 97.3}, {88.1, 101.9}, {92.6, 0.5}},
        {{0.5, 0.5}, {0.5, 6.5}, {6.5, 6.5}, {6.5, 0.5}},
    };
    uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    for (size_t o = 0; o < outlines.size(); ++o) {
        const P* p = outlines[o].data();
        std::vector<double> xs, ys;
        for (int k = 0; k < 4; ++k)
            for (double d : {-0.001, -0.00005, 0.0, 0.00005, 0.001}) {
                xs.push_back(p[k].h + d);
                ys.push_back(p[k].v + d);
            }
        for (int k = 0; k < 40; ++k) {
            xs.push_back(-5 + 110 * next());
            ys.push_back(-5 + 110 * next());
        }
        for (double x = -1.5; x < 12; x += 1)
            xs.push_back(x);
        for (double y = -1.5; y < 12; y += 0.5)
            ys.push_back(y);
        for (double x : xs) {
            NPolygon<double>::Column<4> column;
            NPolygon<double>::PrepareColumn(p, x, &column);
            for (double y : ys)
                ASSERT_EQ(NPolygon<double>::PtInColumn(column, y),
                          NPolygon<double>::PtInPolygon(p, 4, x, y))
                    << "outline " << o << " at " << x << ", " << y;
        }
    }
}

TEST(NVirtualCell, AcrossGivesTheLineObjectsDoubles)
{
    // Squares, parallelograms, trapezoids, sectors with vertical and horizontal edges and
    // warped ones with both vanishing points; points inside, on the edges, on a corner and
    // outside, each compared bit for bit.
    using C = NVirtualCell::Corner;
    std::vector<std::vector<C>> sectors = {
        {{0, 0}, {10, 0}, {10, 10}, {0, 10}},
        {{0, 0}, {10, 2}, {12, 12}, {2, 10}},
        {{2, 0}, {8, 0}, {10, 10}, {0, 10}},
        {{0, 0}, {10, 0}, {10, 7}, {0, 10}},
        {{222.2, 0}, {466.7, 22.2}, {444.4, 466.7}, {200.0, 444.4}},
        {{-3.5, 1.25}, {97.3, -4.75}, {101.9, 88.1}, {0.5, 92.6}},
    };
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    for (int k = 0; k < 40; ++k) {
        std::vector<C> warped;
        for (int i = 0; i < 4; ++i)
            warped.push_back({(i == 1 || i == 2 ? 300 : 0) + 60 * next(),
                              (i >= 2 ? 300 : 0) + 60 * next()});
        sectors.push_back(warped);
    }
    for (size_t s = 0; s < sectors.size(); ++s) {
        const std::vector<C>& p = sectors[s];
        NVirtualCell cell;
        cell.Set(p[0], p[1], p[2], p[3]);
        double left = p[0].x, right = p[0].x, top = p[0].y, bottom = p[0].y;
        for (const C& q : p) {
            left = std::min(left, q.x);
            right = std::max(right, q.x);
            top = std::min(top, q.y);
            bottom = std::max(bottom, q.y);
        }
        std::vector<C> points(p.begin(), p.end());
        points.push_back({(p[0].x + p[1].x) / 2, (p[0].y + p[1].y) / 2});
        for (int i = 0; i < 400; ++i)
            points.push_back({left - 5 + (right - left + 10) * next(),
                              top - 5 + (bottom - top + 10) * next()});
        for (double y = std::floor(top); y < bottom; y += 7)
            for (double x = std::floor(left); x < right; x += 7)
                points.push_back({x + 0.5, y + 0.5});
        // Four points of a row at a time give what each gives alone.
        for (size_t i = 0; i + 4 <= points.size(); i += 4) {
            const double xs[4] = {points[i].x, points[i + 1].x, points[i + 2].x,
                                  points[i + 3].x};
            NVirtualCell::Span spans[4];
            cell.AcrossEach<4>(xs, points[i].y, spans);
            for (int k = 0; k < 4; ++k) {
                double alone[6] = {};
                const bool ok = cell.Across(xs[k], points[i].y, &alone[0], &alone[1], &alone[2],
                                            &alone[3], &alone[4], &alone[5]);
                const double together[6] = {spans[k].uMinus, spans[k].uPlus, spans[k].lengthH,
                                            spans[k].vMinus, spans[k].vPlus, spans[k].lengthV};
                ASSERT_EQ(spans[k].ok, ok);
                ASSERT_EQ(std::memcmp(together, alone, sizeof(alone)), 0)
                    << "sector " << s << " at " << xs[k] << ", " << points[i].y;
            }
        }
        for (const C& q : points) {
            const ReferenceAcross expected = referenceAcross(cell, q.x, q.y);
            double got[6] = {};
            const bool ok = cell.Across(q.x, q.y, &got[0], &got[1], &got[2], &got[3], &got[4],
                                        &got[5]);
            ASSERT_EQ(ok, expected.ok) << "sector " << s << " at " << q.x << ", " << q.y;
            for (int v = 0; v < 6; ++v)
                ASSERT_EQ(std::memcmp(&got[v], &expected.values[v], sizeof(double)), 0)
                    << "sector " << s << " at " << q.x << ", " << q.y << " value " << v << ": "
                    << got[v] << " against " << expected.values[v];
        }
    }
}
