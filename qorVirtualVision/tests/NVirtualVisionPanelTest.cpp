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
#include <limits>
#include <utility>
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

// Points and angles that are no finite numbers, and a texture point beyond the int range,
// give no texture point.
TEST(NVirtualVisionPanel, NonFiniteInputsGiveNoTexturePoint)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        int row;              // the model grid point replaced, row and column
        int column;
        qorTypes::FPoint at;  // its new value (v, h)
        bool texture;         // the texture grid's point instead of the model grid's
    };
    const Case cases[] = {
        {"model corner at infinity", 1, 1, {inf, inf}, false},
        {"model corner not a number", 0, 1, {0, nan}, false},
        {"model corner at minus infinity", 1, 0, {-inf, 0}, false},
        {"texture corner at infinity", 1, 1, {100, inf}, true},
        {"texture corner not a number", 0, 0, {nan, nan}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NVirtualVisionPanel panel = vvtest::squarePanel(100, 0, 100);
        NFGridSelection grid = c.texture ? *panel.TextureGrid().GridAddr()
                                         : *panel.ModelGrid().GridAddr();
        grid.SetPoint(c.row, c.column, c.at);
        if (c.texture) {
            NVirtualTextureGrid texture;
            texture.SetGrid(grid);
            panel.SetTextureGrid(texture);
        }
        else {
            NVirtualModelGrid model;
            model.SetGrid(grid);
            panel.SetModelGrid(model);
        }
        qorTypes::VPoint out{-7, -7};
        EXPECT_EQ(panel.CalculateTexturePt(at(50, 50), &out, 0.0), -1);
        EXPECT_EQ(out.h, -7);
        EXPECT_EQ(out.v, -7);
    }

    NVirtualVisionPanel panel = vvtest::squarePanel(100, 0, 100);
    for (double angle : {std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()}) {
        qorTypes::VPoint out{-7, -7};
        EXPECT_EQ(panel.CalculateTexturePt(at(50, 50), &out, angle), -1) << angle;
        EXPECT_EQ(out.h, -7);
    }
    // Two finite angles whose difference is not.
    NVirtualTexture huge;
    huge.SetAttributeForKey("Angle", 1.7e308);
    panel.SetTexture(huge);
    qorTypes::VPoint out{-7, -7};
    EXPECT_EQ(panel.CalculateTexturePt(at(50, 50), &out, -1.7e308), -1);
    EXPECT_EQ(out.h, -7);

    // Finite grids far out: the half turn about the model grid's corner leaves the int range.
    NVirtualVisionPanel far;
    NVirtualModelGrid model;
    model.SetGrid(vvtest::squareGrid(-1.5e38f, -1.5e38f, 3e38f));
    far.SetModelGrid(model);
    NVirtualTextureGrid texture;
    texture.SetGrid(vvtest::squareGrid(0, 0, 1e30f));
    far.SetTextureGrid(texture);
    NVirtualTexture half;
    half.SetAttributeForKey("Angle", 180.0);
    far.SetTexture(half);
    EXPECT_EQ(far.CalculateTexturePt(at(0, 0), &out, 0.0), -1);
    EXPECT_EQ(out.h, -7);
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

TEST(NVirtualCell, HypotGivesTheLibrarysDouble)
{
    // Both arms of the correction (the larger side about sqrt(3) times the smaller), sides far
    // apart, equal, zero, signed, tiny, huge and not finite; then random pairs over the whole
    // range. The single and the paired form are compared with the library bit for bit.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double sqrt3 = std::sqrt(3.0);
    std::vector<std::pair<double, double>> pairs = {
        {3, 4}, {-3, 4}, {3, -4}, {1, 1}, {-0.0, 0.0}, {0, 7.5}, {7.5, 0}, {-0.0, -2},
        {sqrt3, 1}, {1, sqrt3}, {std::nextafter(sqrt3, 0.0), 1}, {std::nextafter(sqrt3, 2.0), 1},
        {1, 0x1p-54}, {1, std::nextafter(0x1p-54, 1.0)}, {1, std::nextafter(0x1p-54, 0.0)},
        {1e300, 1e300}, {0x1p500, 0x1p499}, {std::nextafter(0x1p500, inf), 1}, {0x1p511, 3},
        {0x1p-400, 0x1p-400}, {std::nextafter(0x1p-400, 0.0), 1e-300}, {0x1p-470, 0x1p-471},
        {4.9e-324, 4.9e-324}, {1e-310, 3e-310}, {std::numeric_limits<double>::max(), 1},
        {inf, 1}, {1, -inf}, {nan, 1}, {1, nan}, {inf, nan}, {nan, inf},
    };
    uint64_t seed = 0x9e3779b97f4a7c15u;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    auto unit = [&] { return double(next() >> 11) * 0x1p-53; };
    for (int i = 0; i < 20000; ++i) {
        const double a = std::ldexp(unit() + 0.5, int(next() % 1300) - 650);
        // The other side near the first, near the arms' boundary, or anywhere.
        double b = 0;
        switch (i % 3) {
        case 0:
            b = a * (0.25 + 2 * unit());
            break;
        case 1:
            b = a / sqrt3 * (1 + (unit() - 0.5) * 1e-12);
            break;
        default:
            b = std::ldexp(unit() + 0.5, int(next() % 1300) - 650);
            break;
        }
        pairs.push_back({(next() & 1) ? -a : a, (next() & 1) ? -b : b});
    }
    for (int i = 0; i < 20000; ++i)
        pairs.push_back({2000 * unit() - 1000, 2000 * unit() - 1000});
    if (pairs.size() % 24)
        pairs.resize(pairs.size() - pairs.size() % 24);
    auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof(a)) == 0; };
    for (size_t i = 0; i < pairs.size(); i += 24) {
        double x[24], y[24], together[24];
        for (int k = 0; k < 24; ++k) {
            x[k] = pairs[i + k].first;
            y[k] = pairs[i + k].second;
        }
        NVirtualCell::HypotEach<24>(x, y, together);
        for (int k = 0; k < 24; ++k) {
            const double expected = std::hypot(x[k], y[k]);
            ASSERT_TRUE(same(NVirtualCell::Hypot(x[k], y[k]), expected) || std::isnan(expected))
                << x[k] << ", " << y[k];
            ASSERT_TRUE(same(together[k], expected) || std::isnan(expected))
                << x[k] << ", " << y[k];
            ASSERT_EQ(std::isnan(together[k]), std::isnan(expected)) << x[k] << ", " << y[k];
        }
    }
}

TEST(NVirtualCell, NearPointsGiveTheLibrarysPointsOrDecline)
{
    // Points half a pixel along lines of every slope from places of every size; then lines
    // whose half-direction puts the point a few units of 1e-16 from a rounding decision of its
    // coordinate. Wherever the quick form answers, its points are the library's bit for bit,
    // and near the decisions it has to decline at times.
    uint64_t seed = 0x2545f4914f6cdd1du;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    auto unit = [&] { return double(next() >> 11) * 0x1p-53; };
    using C = NVirtualCell::Corner;
    auto same = [](C a, C b) { return std::memcmp(&a, &b, sizeof(a)) == 0; };
    long answered = 0, declined = 0;
    auto check = [&](double slope, double x, double y) {
        C minus{}, plus{};
        const bool near = NVirtualCell::NearPoints(slope, x, y, &minus, &plus);
        // Two lines at once answer as each alone.
        const double slopes[2][2] = {{slope, -0.5 * slope}, {1 / slope, slope}};
        for (int j = 0; j < 2; ++j) {
            C pairMinus[2], pairPlus[2];
            const int both = NVirtualCell::NearPointsPair(slopes[j], x, y, pairMinus, pairPlus);
            ASSERT_EQ((both >> j & 1) != 0, near) << "slope " << slope << " at " << x << ", " << y;
            if (near)
                ASSERT_TRUE(same(pairMinus[j], minus) && same(pairPlus[j], plus));
        }
        if (!near) {
            ++declined;
            return;
        }
        ++answered;
        double s = 0, c = 0;
        sincos(std::atan(slope), &s, &c);
        const C expectedMinus{x + -0.5 * c, y + -0.5 * s};
        const C expectedPlus{x + 0.5 * c, y + 0.5 * s};
        ASSERT_TRUE(same(minus, expectedMinus) && same(plus, expectedPlus))
            << "slope " << slope << " at " << x << ", " << y;
    };
    const double slopes[] = {0, -0.0, 1e-300, 1e-17, -1e-9, 0.5, -1, 1e8, -1e15, 1e99, 2e100};
    for (double slope : slopes)
        for (double x : {0.0, 0.5, 1e-300, 3.25, -1999.5, 1e6 + 0.5})
            check(slope, x, x / 3);
    for (int i = 0; i < 200000; ++i) {
        const double slope = std::tan((unit() - 0.5) * 3.14159);
        const double x = std::ldexp(unit() + 0.5, int(next() % 40) - 10) * ((next() & 1) ? 1 : -1);
        const double y = std::floor(4000 * unit() - 2000) + 0.5;
        check(slope, x, y);
        check(slope, y, x);
    }
    for (int i = 0; i < 200000; ++i) {
        // The coordinate's unit at its size, and a cosine that puts x + c / 2 near the middle
        // between two doubles, a little to either side.
        const double x = std::ldexp(1 + unit(), int(next() % 12));
        const double ulp = std::nextafter(x, 2 * x) - x;
        const long steps = long(unit() * (1 / ulp - 1));
        const double offset = (unit() - 0.5) * 8e-15;
        const double c = 2 * ((double(steps) + 0.5) * ulp + offset);
        if (!(c > 0 && c < 1))
            continue;
        const double slope = std::sqrt(1 / (c * c) - 1) * ((next() & 1) ? 1 : -1);
        check(slope, x, std::floor(2000 * unit()) + 0.5);
        check(1 / slope, std::floor(2000 * unit()) + 0.5, x);
    }
    EXPECT_GT(answered, 0);
    EXPECT_GT(declined, 1000);
}

TEST(NVirtualCell, AcrossOfSmallFarAndSteepSectorsGivesTheLineObjectsDoubles)
{
    // Warped sectors near the origin, where units in the last place are small and the quick
    // forms decline often, far from it, as thin slivers with nearly vertical or horizontal
    // lines, and with nearly parallel edges; points at pixel centres and random ones, four of
    // a row together, against the construction with the line objects.
    using C = NVirtualCell::Corner;
    uint32_t seed = 777;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    struct Placement
    {
        double left, top, width, height, warp;
    };
    const Placement placements[] = {
        {0, 0, 3, 3, 0.4},           {0.001, 0.002, 0.5, 0.7, 0.1}, {-2, -2, 5, 4, 1},
        {1048576, 524288, 300, 200, 40}, {0, 0, 2000, 2, 0.5},      {0, 0, 2, 2000, 0.5},
        {10, 10, 200, 200, 1e-7},    {100.5, 300.5, 60, 60, 30},
    };
    for (const Placement& p : placements)
        for (int variant = 0; variant < 6; ++variant) {
            const C corners[4] = {
                {p.left + p.warp * next(), p.top + p.warp * next()},
                {p.left + p.width + p.warp * next(), p.top + p.warp * next()},
                {p.left + p.width + p.warp * next(), p.top + p.height + p.warp * next()},
                {p.left + p.warp * next(), p.top + p.height + p.warp * next()},
            };
            NVirtualCell cell;
            cell.Set(corners[0], corners[1], corners[2], corners[3]);
            std::vector<C> points;
            const double stepX = std::max(p.width / 40, 0.05);
            const double stepY = std::max(p.height / 40, 0.05);
            for (double y = std::floor(p.top - 1) + 0.5; y < p.top + p.height + 1; y += stepY)
                for (double x = std::floor(p.left - 1) + 0.5; x < p.left + p.width + 1;
                     x += stepX)
                    points.push_back({x, y});
            for (int i = 0; i < 200; ++i)
                points.push_back({p.left + p.width * next(), p.top + p.height * next()});
            for (size_t i = 0; i + 4 <= points.size(); i += 4) {
                const double xs[4] = {points[i].x, points[i + 1].x, points[i + 2].x,
                                      points[i + 3].x};
                NVirtualCell::Span spans[4];
                cell.AcrossEach<4>(xs, points[i].y, spans);
                for (int k = 0; k < 4; ++k) {
                    const ReferenceAcross expected = referenceAcross(cell, xs[k], points[i].y);
                    const double got[6] = {spans[k].uMinus, spans[k].uPlus, spans[k].lengthH,
                                           spans[k].vMinus, spans[k].vPlus, spans[k].lengthV};
                    ASSERT_EQ(spans[k].ok, expected.ok);
                    for (int v = 0; v < 6; ++v)
                        ASSERT_EQ(std::memcmp(&got[v], &expected.values[v], sizeof(double)), 0)
                            << "sector at " << p.left << ", " << p.top << " variant " << variant
                            << " point " << xs[k] << ", " << points[i].y << " value " << v
                            << ": " << got[v] << " against " << expected.values[v];
                }
            }
        }
}
