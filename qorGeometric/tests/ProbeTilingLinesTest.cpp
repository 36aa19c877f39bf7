// Outside checks of the tiling iterator, lines, segments and Bresenham rasterisation.

#include "NLine.h"
#include "NSegment.h"
#include "UBresenham.h"
#include "UVRectIterator.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <tuple>
#include <vector>

using qorTypes::VRect;

namespace {

// Top and left come before bottom and right, the same order VRect takes in braces, so one
// EXPECT_EQ compares four edges and prints them together.
std::tuple<int32_t, int32_t, int32_t, int32_t> T(const VRect& r)
{
    return {r.top, r.left, r.bottom, r.right};
}

// Floor division in exact arithmetic.
int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    // C++ division truncates towards zero, so with unlike signs and a remainder the quotient is
    // one too high: -7 / 4 gives -1 with remainder -3 and becomes -2, while -8 / 4 has no
    // remainder and stays -2.
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Collects the tile from InitialVRect and then its successors until NextVRect returns false. The
// rectangle t is both the result and the cursor, so it goes back into the next call unchanged. The
// first tile is stored without a check, so the area must not be empty. At most limit + 1 tiles are
// gathered, which turns an iteration that fails to end into a wrong count instead of a hang.
std::vector<VRect> tilingWalk(const VRect& area, uint64_t w, uint64_t h, int64_t oh, int64_t ov,
                              unsigned char rowFirst, size_t limit)
{
    std::vector<VRect> tiles;
    VRect t{};
    UVRectIterator::InitialVRect(&area, &t, w, h, oh, ov);
    tiles.push_back(t);
    while (tiles.size() <= limit && UVRectIterator::NextVRect(&area, &t, w, h, oh, ov, rowFirst))
        tiles.push_back(t);
    return tiles;
}

// Every pixel once and each tile within one grid cell, checked in exact arithmetic on the
// tile rows and columns (the area is split into the grid's bands on each axis).
void expectExactCover(const VRect& area, uint64_t w, uint64_t h, int64_t oh, int64_t ov,
                      unsigned char rowFirst)
{
    SCOPED_TRACE(::testing::Message() << "area " << area.top << "," << area.left << ","
                                      << area.bottom << "," << area.right << " w " << w << " h "
                                      << h << " o " << oh << "," << ov << " rowFirst "
                                      << int(rowFirst));
    // Expected bands on each axis.
    auto bands = [](int64_t lo, int64_t hi, int64_t size, int64_t o) {
        std::vector<std::pair<int64_t, int64_t>> out;
        int64_t x = lo;
        while (x < hi) {
            // Finds the first grid line strictly after x. The + 1 moves on even when x lies on a
            // line, so the loop progresses for a positive size. With lo 5, hi 25, size 10 and
            // origin 3 the lines are 13, 23 and 33, and clipping the last gives 5..13, 13..23 and
            // 23..25.
            const int64_t next = (floorDiv(x - o, size) + 1) * size + o;
            const int64_t end = std::min<int64_t>(next, hi);
            out.push_back({x, end});
            x = end;
        }
        return out;
    };
    const auto cols = bands(area.left, area.right, static_cast<int64_t>(w), oh);
    const auto rows = bands(area.top, area.bottom, static_cast<int64_t>(h), ov);
    std::map<std::tuple<int64_t, int64_t, int64_t, int64_t>, int> expected;
    // Each pair of a row band and a column band is one expected tile, entered with a visit count
    // of zero.
    for (auto& r : rows)
        for (auto& c : cols)
            expected[{r.first, c.first, r.second, c.second}] = 0;
    // The four spare tiles let an overrun show up as a size mismatch below.
    const auto tiles = tilingWalk(area, w, h, oh, ov, rowFirst, expected.size() + 4);
    // With equal sizes, a match for each tile and no tile seen twice, the walk must have visited
    // each expected tile exactly once. A failed ASSERT leaves only this helper, so a caller that
    // wants to stop has to ask HasFatalFailure.
    ASSERT_EQ(tiles.size(), expected.size());
    for (const auto& t : tiles) {
        auto it = expected.find({t.top, t.left, t.bottom, t.right});
        ASSERT_NE(it, expected.end()) << "unexpected tile " << t.top << "," << t.left << ","
                                      << t.bottom << "," << t.right;
        // The count is raised before the comparison, so a second visit to the same tile reads 2
        // and fails.
        EXPECT_EQ(++it->second, 1);
    }
}

} // namespace

TEST(ProbeTilingIterator, ExamplesRowAndColumnFirst)
{
    // With tiles 10 wide and 4 high the columns are 10, 10 and 5 wide and the rows 4, 4 and 2
    // high, which makes 3 * 3 = 9 tiles.
    const VRect area{0, 0, 10, 25};
    auto rows = tilingWalk(area, 10, 4, 0, 0, 1, 20);
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(T(rows[0]), std::make_tuple(0, 0, 4, 10));
    EXPECT_EQ(T(rows[2]), std::make_tuple(0, 20, 4, 25));
    EXPECT_EQ(T(rows[3]), std::make_tuple(4, 0, 8, 10));
    EXPECT_EQ(T(rows[8]), std::make_tuple(8, 20, 10, 25));
    VRect t = rows[8];
    // Stepping on from the last tile returns false and also clears the rectangle to zeros, so t
    // can't serve as a cursor afterwards.
    EXPECT_FALSE(UVRectIterator::NextVRect(&area, &t, 10, 4, 0, 0, 1));
    EXPECT_EQ(T(t), std::make_tuple(0, 0, 0, 0));

    // With rowFirst 0 the walk goes down a column before moving right: tiles 1 and 2 stay in the
    // column 0..10, and tile 3 starts the column at 10.
    auto cols = tilingWalk(area, 10, 4, 0, 0, 0, 20);
    ASSERT_EQ(cols.size(), 9u);
    EXPECT_EQ(T(cols[1]), std::make_tuple(4, 0, 8, 10));
    EXPECT_EQ(T(cols[2]), std::make_tuple(8, 0, 10, 10));
    EXPECT_EQ(T(cols[3]), std::make_tuple(0, 10, 4, 20));

    const VRect shifted{0, 5, 10, 25};
    // A horizontal origin of 3 puts grid lines at 3, 13 and 23. The area starts at 5, inside the
    // first cell, so the first tile is cut to 5..13 and is 8 wide instead of 10.
    auto s = tilingWalk(shifted, 10, 4, 3, 0, 1, 20);
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(T(s[0]), std::make_tuple(0, 5, 4, 13));
    EXPECT_EQ(T(s[1]), std::make_tuple(0, 13, 4, 23));
    EXPECT_EQ(T(s[2]), std::make_tuple(0, 23, 4, 25));

    const VRect small{1, 1, 3, 8};
    // The area lies inside the single cell 0..4 by 0..10, so the one tile is the area itself and
    // not the whole cell.
    auto one = tilingWalk(small, 10, 4, 0, 0, 1, 5);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(T(one[0]), T(small));
}

TEST(ProbeTilingIterator, IndexedCountsAndSnapping)
{
    const VRect area{0, 0, 10, 25};
    VRect t{};
    // The counters start at 99 so that the first pair can equal (0, 0) only if InitialVRect writes
    // both of them.
    unsigned long c = 99, r = 99;
    UVRectIterator::InitialVRect(&area, &t, &c, &r, 10, 4, 0, 0);
    std::vector<std::pair<unsigned long, unsigned long>> seen{{c, r}};
    while (UVRectIterator::NextVRect(&area, &t, &c, &r, 10, 4, 0, 0, 1))
        seen.push_back({c, r});
    ASSERT_EQ(seen.size(), 9u);
    // Row by row with three columns, step i is column i % 3 and row i / 3; step 5 is column 2 of
    // row 1.
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], std::make_pair(static_cast<unsigned long>(i % 3),
                                          static_cast<unsigned long>(i / 3)));
    // The call that ended the loop has still moved the row counter one past the last row, 2.
    EXPECT_EQ(r, 3u);

    unsigned long cs = 0, rs = 0;
    // This overload counts the tiles touched on each axis. The overload below returns a single
    // number, and for this area that is 16 = (3 + 1) * (3 + 1), not the 9 tiles of the walk.
    UVRectIterator::CountVRects(&area, &cs, &rs, 10, 4, 0, 0);
    EXPECT_EQ(cs, 3u);
    EXPECT_EQ(rs, 3u);
    EXPECT_EQ(UVRectIterator::CountVRects(&area, 10, 4, 0, 0), 16u);

    unsigned long fc, fr, lc, lr;
    // First and last indices are inclusive, so three columns run from 0 to 2.
    UVRectIterator::IndexVRect(&area, &fc, &fr, &lc, &lr, 10, 4, 0, 0);
    EXPECT_EQ(std::make_tuple(fc, fr, lc, lr), std::make_tuple(0ul, 0ul, 2ul, 2ul));

    // Adjusting grows the rectangle outwards to whole cells: top 1 goes to 0, left 12 to 10,
    // bottom 9 to 12 and right 21 to 30.
    VRect adj{1, 12, 9, 21};
    UVRectIterator::AdjustVRect(&adj, 10, 4, 0, 0);
    EXPECT_EQ(T(adj), std::make_tuple(0, 10, 12, 30));
}

TEST(ProbeTilingIterator, RandomAreasAtOrAfterOriginCoverOnce)
{
    // The fixed seed repeats the same 400 cases on each run, so a failure can be reproduced.
    std::mt19937 rng(37);
    for (int i = 0; i < 400; ++i) {
        const uint64_t w = 1 + rng() % 17, h = 1 + rng() % 13;
        // The generator yields unsigned values; the cast comes before the subtraction so that
        // origins from -100 to 99 come out negative where they should.
        const int64_t oh = static_cast<int64_t>(rng() % 200) - 100;
        const int64_t ov = static_cast<int64_t>(rng() % 200) - 100;
        // Left and top are the origin plus 0 to 59, which keeps the area at or after the origin on
        // both axes. The extents below are 1 to 50, so it is not empty either.
        const int32_t left = static_cast<int32_t>(oh + rng() % 60);
        const int32_t top = static_cast<int32_t>(ov + rng() % 60);
        const VRect area{top, left, top + 1 + static_cast<int32_t>(rng() % 50),
                         left + 1 + static_cast<int32_t>(rng() % 50)};
        // The low bit of i alternates between column-first and row-first walks.
        expectExactCover(area, w, h, oh, ov, static_cast<unsigned char>(i & 1));
        if (HasFatalFailure())
            return;
    }
}

TEST(ProbeTilingIterator, BeforeOriginPowerOfTwoAndExtremeCoordinates)
{
    struct Case
    {
        VRect area;
        uint64_t w, h;
        int64_t oh, ov;
    };
    // Areas before the origin need rounding down, not towards zero: with left -50, origin 3 and
    // width 8, floorDiv(-53, 8) is -7, so the first line after -50 is -6 * 8 + 3 = -45. At the top
    // of the range the next grid line can exceed INT_MAX; a height of 2^31 puts it at 2147483648,
    // and the tile has to be clipped to the area's edge.
    const Case cases[] = {
        // Area before the origin, power-of-two tiles.
        {{-37, -50, 5, 3}, 8, 16, 3, 1},
        {{-1000, -1000, -990, -900}, 64, 4, 7, 0},
        // Near the top of the 32-bit range.
        {{INT_MAX - 20, INT_MAX - 100, INT_MAX, INT_MAX}, 7, 6, 0, 0},
        {{INT_MAX - 20, INT_MAX - 100, INT_MAX, INT_MAX}, 64, 64, 0, 0},
        {{0, 0, INT_MAX, 3}, 1ull << 31, 1ull << 31, 0, 0},
        {{0, INT_MAX - 5, 5, INT_MAX}, 1ull << 40, 3, INT_MIN, 0},
        // Near the bottom, origin far below.
        {{INT_MIN, INT_MIN, INT_MIN + 20, INT_MIN + 30}, 8, 4, -(INT64_C(1) << 40), 0},
        // Origin beyond the area's end (grid line after the area).
        {{0, 0, 10, 10}, 4, 4, 1024, 1024},
    };
    for (const auto& c : cases) {
        expectExactCover(c.area, c.w, c.h, c.oh, c.ov, 1);
        expectExactCover(c.area, c.w, c.h, c.oh, c.ov, 0);
    }
}

// ---------------------------------------------------------------- lines

TEST(ProbeLines, Examples)
{
    // One marker value serves as the slope of a vertical line and as the answer for a coordinate
    // that has no single value, such as x on a horizontal line or the y-intercept of a vertical
    // one.
    const double M = NLine::kVertical;
    NLine flat(1, 2, 3, 2);
    double a, b, c;
    flat.GetParameters(&a, &b, &c);
    // The parameters satisfy a * x + b * y + c = 0, so 0, 1 and -2 describe y = 2.
    EXPECT_EQ(std::make_tuple(a, b, c, flat.GetSlope()), std::make_tuple(0.0, 1.0, -2.0, 0.0));
    EXPECT_EQ(flat.CalculateY(7), 2.0);
    EXPECT_EQ(flat.CalculateX(2), M);

    NLine vert(1, 2, 1, 5);
    EXPECT_EQ(vert.GetSlope(), M);
    EXPECT_EQ(vert.GetY0(), M);
    // The angle is computed on request, before GetAngle reads it. The expected value is pi/2
    // rounded to ten decimals, and EXPECT_DOUBLE_EQ is strict enough to tell it from the
    // full-precision value.
    vert.InitAngle();
    EXPECT_DOUBLE_EQ(vert.GetAngle(), 1.5707963268);
    double x2 = 0, y2 = 0;
    // Three units along the vertical from (1, 2) is (1, 5). The tolerance of 1e-12 is tighter than
    // the error of about 1.5e-11 that the cosine of the rounded angle would bring into x.
    vert.LinePointsByDistance(1, 2, 3, &x2, &y2);
    EXPECT_NEAR(x2, 1, 1e-12);
    EXPECT_NEAR(y2, 5, 1e-12);

    // The two-argument constructor takes slope and y-intercept. Intersect returns 0 for a
    // crossing, 1 for the same line and 2 for parallel lines apart; y = x and y = -x + 2 cross at
    // (1, 1).
    NLine id(1.0, 0.0), anti(-1.0, 2.0), shiftUp(1.0, 1.0), id2(1.0, 0.0);
    double x = -7, y = -7;
    EXPECT_EQ(id.Intersect(&anti, &x, &y), 0);
    EXPECT_DOUBLE_EQ(x, 1);
    EXPECT_DOUBLE_EQ(y, 1);
    EXPECT_EQ(id.Intersect(&shiftUp, &x, &y), 2);
    EXPECT_EQ(id.Intersect(&id2, &x, &y), 1);

    // Verticals share the marker slope, so only their x tells them apart: 1 against 2 is parallel,
    // 1 against 1 is the same line whatever the y ranges.
    NLine x1(1, 0, 1, 5), x2l(2, 0, 2, 5), x1b(1, 3, 1, 9);
    EXPECT_EQ(x1.Intersect(&x2l, &x, &y), 2);
    EXPECT_EQ(x1.Intersect(&x1b, &x, &y), 1);
    // Vertical built by slope and point.
    NLine vs;
    vs.RedefineBySlopAndPoint(M, 2, 0);
    EXPECT_EQ(x1.Intersect(&vs, &x, &y), 2);
    EXPECT_EQ(x2l.Intersect(&vs, &x, &y), 1);

    NLine flat0(0.0, 0.0);
    // Distance gives 0 for a point one unit off the line until InitDistance has been called, so
    // that call has to come first.
    EXPECT_EQ(flat0.Distance(0, 1), 0.0);
    flat0.InitDistance();
    EXPECT_DOUBLE_EQ(flat0.Distance(0, 1), 1.0);

    // The tolerance applies to the vertical offset. (10, 10.6) is about 0.42 from y = x at a right
    // angle, yet it is refused because 0.6 exceeds 0.5.
    EXPECT_TRUE(id.PtInLine(10, 10.4, 0.5));
    EXPECT_FALSE(id.PtInLine(10, 10.6, 0.5));

    // Vertical line crossing an oblique one: x from the vertical.
    double vx = 0, vy = 0;
    EXPECT_EQ(x1.Intersect(&id, &vx, &vy), 0);
    EXPECT_DOUBLE_EQ(vx, 1);
    EXPECT_DOUBLE_EQ(vy, 1);
    EXPECT_EQ(id.Intersect(&x1, &vx, &vy), 0);
    EXPECT_DOUBLE_EQ(vx, 1);
    EXPECT_DOUBLE_EQ(vy, 1);
}

TEST(ProbeLines, SegmentCodes)
{
    NSegment s(0, 0, 2, 2);
    NLine v(3, 0, 3, 5);
    double x = 0, y = 0;
    // The line x = 3 meets the extension of the segment at (3, 3), beyond its end (2, 2). The high
    // bit reports this, which makes the code negative as a 16-bit value, and the meeting point is
    // still written.
    EXPECT_EQ(static_cast<int16_t>(s.Intersect(&v, &x, &y)), static_cast<int16_t>(0x8000));
    EXPECT_LT(static_cast<int16_t>(s.Intersect(&v, &x, &y)), 0);
    EXPECT_DOUBLE_EQ(x, 3);
    EXPECT_DOUBLE_EQ(y, 3);

    NSegment same(0, 0, 2, 2), overlap(1, 1, 3, 3), cross(0, 2, 2, 0), far(10, 0, 10, 1);
    EXPECT_EQ(s.Intersect(&same, &x, &y), 1);
    // An overlapping segment with other end points gives the same-line code 1 together with the
    // high bit, while the identical segment gives plain 1.
    EXPECT_EQ(static_cast<int16_t>(s.Intersect(&overlap, &x, &y)), static_cast<int16_t>(0x8001));
    EXPECT_EQ(s.Intersect(&cross, &x, &y), 0);
    EXPECT_DOUBLE_EQ(x, 1);
    EXPECT_DOUBLE_EQ(y, 1);
    EXPECT_EQ(static_cast<int16_t>(s.Intersect(&far, &x, &y)), static_cast<int16_t>(0x8000));
    EXPECT_DOUBLE_EQ(x, 10);
    EXPECT_DOUBLE_EQ(y, 10);
    // Through the virtual base: the segment's own rule applies.
    NLine* base = &s;
    // As plain lines the two would cross at (3, 3) and give 0, so the high bit shows that the
    // segment's override ran.
    EXPECT_EQ(static_cast<int16_t>(base->Intersect(&v, &x, &y)), static_cast<int16_t>(0x8000));
    // The tolerance reaches a little past the end point: 0.0005 beyond is accepted, while (2.01,
    // 2.01) is refused although it lies exactly on the supporting line.
    EXPECT_TRUE(s.PtInSegment(2.0005, 2.0, 0.001));
    EXPECT_FALSE(s.PtInSegment(2.01, 2.01, 0.001));
}

// ---------------------------------------------------------------- Bresenham

namespace {

// Independent integer Bresenham: one step per point along the longer axis, with an error term
// deciding when the other axis moves. The result has max(|dx|, |dy|) + 1 points, so equal end
// points give one.
std::vector<std::pair<long, long>> reference(long x0, long y0, long x1, long y1)
{
    const long dx = x1 - x0, dy = y1 - y0, n = std::labs(dx), m = std::labs(dy);
    const long sx = (dx > 0) - (dx < 0), sy = (dy > 0) - (dy < 0);
    std::vector<std::pair<long, long>> p{{x0, y0}};
    long x = x0, y = y0;
    if (n < m) {
        long e = 2 * n - m;
        for (long i = 0; i < m; ++i) {
            y += sy;
            if (e >= 0)
                x += sx;
            p.push_back({x, y});
            e += e < 0 ? 2 * n : 2 * (n - m);
        }
    } else {
        // The sign of e is tested before e is updated, and zero counts as a step. From (0, 0) to
        // (5, 2) e runs -1, 3, -3, 1, -5, so y rises at x = 2 and x = 4.
        long e = 2 * m - n;
        for (long i = 0; i < n; ++i) {
            x += sx;
            if (e >= 0)
                y += sy;
            p.push_back({x, y});
            e += e < 0 ? 2 * m : 2 * (m - n);
        }
    }
    return p;
}

} // namespace

TEST(ProbeBresenham, ExamplesAndCapacity)
{
    qorTypes::Point out[8];
    const qorTypes::Point sentinel{-1234, 4321};
    std::fill(std::begin(out), std::end(out), sentinel);
    // The V2 form returns the number of points written, here 5 + 1.
    ASSERT_EQ(UBresenham::CalculateV2(out, 6, 0, 0, 5, 2), 6);
    const int want[6][2] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(out[i].h, want[i][0]);
        EXPECT_EQ(out[i].v, want[i][1]);
    }
    EXPECT_EQ(out[6].v, sentinel.v);

    std::fill(std::begin(out), std::end(out), sentinel);
    // Six points don't fit into five places. The V2 forms answer 0 and Calculate answers -1, and
    // the sentinel loops below check that a refused call writes nothing, not even the points that
    // would have fitted.
    EXPECT_EQ(UBresenham::CalculateV2(out, 5, 0, 0, 5, 2), 0);
    EXPECT_EQ(UBresenham::Calculate(out, 5, 0, 0, 5, 2), -1);
    qorTypes::VPoint out32[8];
    std::fill(std::begin(out32), std::end(out32), qorTypes::VPoint{-9, -9});
    EXPECT_EQ(UBresenham::Calculate32V2(out32, 5, 0, 0, 5, 2), 0);
    for (auto& p : out)
        EXPECT_EQ(std::make_pair(p.v, p.h), std::make_pair(sentinel.v, sentinel.h));
    for (auto& p : out32)
        EXPECT_EQ(std::make_pair(p.v, p.h), std::make_pair(-9, -9));
    // Calculate reports success as 0, not as a count; 0 from the V2 forms means refusal.
    EXPECT_EQ(UBresenham::Calculate(out, 6, 0, 0, 5, 2), 0);
    EXPECT_EQ(out[5].h, 5);

    EXPECT_EQ(UBresenham::CalculateV2(out, 1, 3, 3, 3, 3), 1);
    EXPECT_EQ(std::make_pair(out[0].h, out[0].v), (std::pair<int16_t, int16_t>(3, 3)));
    std::fill(std::begin(out), std::end(out), sentinel);
    EXPECT_EQ(UBresenham::CalculateV2(out, 0, 3, 3, 3, 3), 0);
    EXPECT_EQ(UBresenham::Calculate(out, -4, 3, 3, 3, 3), -1);
    EXPECT_EQ(out[0].v, sentinel.v);

    // The vertical distance dominates and runs downwards, so v drops by one at each point.
    EXPECT_EQ(UBresenham::CalculateV2(out, 6, 0, 0, -2, -5), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(out[i].v, -i);
    EXPECT_EQ(std::make_pair(out[5].h, out[5].v), (std::pair<int16_t, int16_t>(-2, -5)));
}

TEST(ProbeBresenham, AllFormsAgreeWithReference)
{
    std::mt19937 rng(121);
    // Coordinates differ by at most 120 on either axis, so a line has at most 121 points and 200
    // places are enough.
    std::vector<qorTypes::Point> p16(200);
    std::vector<qorTypes::VPoint> p32(200);
    for (int i = 0; i < 2000; ++i) {
        // Mix small lines with ones whose coordinates exceed 16 bits.
        const long base = (i % 4 == 0) ? 100000L : 0L;
        const long x0 = base + static_cast<long>(rng() % 121) - 60;
        const long y0 = -base + static_cast<long>(rng() % 121) - 60;
        const long x1 = base + static_cast<long>(rng() % 121) - 60;
        const long y1 = -base + static_cast<long>(rng() % 121) - 60;
        const auto ref = reference(x0, y0, x1, y1);
        SCOPED_TRACE(::testing::Message() << x0 << "," << y0 << " -> " << x1 << "," << y1);
        const long cap = static_cast<long>(ref.size());
        ASSERT_EQ(UBresenham::CalculateV2(p16.data(), cap, x0, y0, x1, y1), cap);
        ASSERT_EQ(UBresenham::Calculate32V2(p32.data(), cap, x0, y0, x1, y1), cap);
        for (size_t k = 0; k < ref.size(); ++k) {
            ASSERT_EQ(p32[k].h, static_cast<int32_t>(ref[k].first));
            ASSERT_EQ(p32[k].v, static_cast<int32_t>(ref[k].second));
            // The 16-bit form keeps the low 16 bits: 100000 is stored as 100000 - 131072 = -31072.
            ASSERT_EQ(p16[k].h, static_cast<int16_t>(ref[k].first));
            ASSERT_EQ(p16[k].v, static_cast<int16_t>(ref[k].second));
        }
        ASSERT_EQ(UBresenham::Calculate(p16.data(), cap, x0, y0, x1, y1), 0);
        ASSERT_EQ(p16[ref.size() - 1].h, static_cast<int16_t>(ref.back().first));
        // One place fewer than the line needs must be refused.
        ASSERT_EQ(UBresenham::Calculate32V2(p32.data(), cap - 1, x0, y0, x1, y1), 0);
    }
}

// Extreme end points must give the small-capacity answer, not overflow.
TEST(ProbeBresenham, ExtremeEndPointsRefused)
{
    qorTypes::VPoint out[4] = {};
    // The absolute value of LONG_MIN doesn't fit a long, and in the next two calls even the
    // difference of the end points exceeds it, so the length has to be judged without signed
    // overflow.
    EXPECT_EQ(UBresenham::Calculate32V2(out, 4, 0, 0, LONG_MIN, 0), 0);
    EXPECT_EQ(UBresenham::Calculate32V2(out, 4, LONG_MIN, 0, LONG_MAX, 0), 0);
    EXPECT_EQ(UBresenham::Calculate32V2(out, 4, 0, LONG_MAX, 0, LONG_MIN), 0);
    EXPECT_EQ(out[0].h, 0);
}

// Origins at the ends of the 64-bit range: the difference is taken modulo 2^64.
// Disabled: under the sanitizer build the fault aborts the whole executable.
TEST(ProbeTilingIterator, OriginAtSixtyFourBitLimits)
{
    const VRect area{0, 0, 10, 10};
    VRect t{};
    // 0 - INT64_MIN = 2^63, a multiple of 8: a grid line at 0.
    UVRectIterator::InitialVRect(&area, &t, 8, 8, INT64_MIN, INT64_MIN);
    // The origin's distance leaves no remainder, so the first tile keeps the full cell size
    // instead of being cut short.
    EXPECT_EQ(T(t), std::make_tuple(0, 0, 8, 8));
}
