// TIntervalBezierTest.cpp (qorGeometric tests)

#include "CAD/Geom.h"
#include "CAD/TBezier.h"
#include "CAD/TIntervalBezier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

TBezier intervalCurve(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                      double y3)
{
    return TBezier(TPunt(x0, y0), TPunt(x1, y1), TPunt(x2, y2), TPunt(x3, y3));
}

// Compares without tolerance, so a joint that differs merely by rounding fails.
bool same(TPunt a, TPunt b)
{
    return a.x == b.x && a.y == b.y;
}

// The pieces run from the curve's start to its end and each starts exactly where the one
// before it ends.
void expectChain(const std::vector<TBezier>& pieces, const TBezier& whole)
{
    // An empty vector must stop here, because front() and back() below are undefined on it. ASSERT
    // leaves just this helper; the calling test goes on.
    ASSERT_FALSE(pieces.empty());
    EXPECT_TRUE(same(pieces.front().P0, whole.P0));
    EXPECT_TRUE(same(pieces.back().P3, whole.P3));
    for (size_t i = 1; i < pieces.size(); ++i)
        EXPECT_TRUE(same(pieces[i - 1].P3, pieces[i].P0)) << i;
}

// Collects the start of each piece except the first, which are the inner joints. They are sorted
// by x, then y, since two curves may pass the same crossings in opposite order.
std::vector<std::pair<double, double>> joints(const std::vector<TBezier>& pieces)
{
    std::vector<std::pair<double, double>> out;
    for (size_t i = 1; i < pieces.size(); ++i)
        out.emplace_back(pieces[i].P0.x, pieces[i].P0.y);
    std::sort(out.begin(), out.end());
    return out;
}

// Lays arches one unit wide end to end from x = 0, each carrying one of the given numbers. A run
// of the first k intervals therefore has a box that ends at x = k.
IntervalList numberedIntervals(std::initializer_list<int> numbers)
{
    IntervalList list;
    double x = 0;
    for (int n : numbers) {
        list.emplace_back(TPunt(x, 0), TPunt(x + 0.3, 1), TPunt(x + 0.6, 1), TPunt(x + 1, 0), 0,
                          1, n);
        x += 1;
    }
    return list;
}

} // namespace

TEST(TIntervalBezier, IntervalsHalveAndCluster)
{
    const TIntervalBezier i(TPunt(0, 0), TPunt(1, 2), TPunt(3, 2), TPunt(4, 0), 0.5, 1, 3);
    // The box encloses the control points, not the curve itself, whose highest y is 0.75·2 = 1.5.
    EXPECT_EQ(i.ymax, 2);
    EXPECT_EQ(i.marked, 0);
    TIntervalBezier a, b;
    // Halving splits the parameter range at its middle, here 0.75. Interval n gives 2n + 1 to the
    // first half and 2n to the second, so 3 becomes 7 and 6, and numbers fall along the curve.
    i.Subdividir(a, b);
    EXPECT_EQ(a.t0, 0.5);
    EXPECT_EQ(a.t1, 0.75);
    EXPECT_EQ(a.number, 7);
    EXPECT_EQ(b.t0, 0.75);
    EXPECT_EQ(b.t1, 1);
    EXPECT_EQ(b.number, 6);
    EXPECT_TRUE(same(a.P3, b.P0));

    std::vector<CLUSTER_INTERVALS_STRUCT> clusters;
    // A cluster is a run in which each number is one less than the number before: 7, 6, 5 forms
    // one and 40, 39 the next. first and last are inclusive list positions, not interval numbers.
    GenerarClusters(numberedIntervals({7, 6, 5, 40, 39}), clusters);
    ASSERT_EQ(clusters.size(), 2u);
    EXPECT_EQ(clusters[0].first, 0);
    EXPECT_EQ(clusters[0].last, 2);
    EXPECT_EQ(clusters[1].first, 3);
    EXPECT_EQ(clusters[1].last, 4);
    EXPECT_EQ(clusters[0].box.xmax, 3);
    clusters.clear();
    // No two neighbours here have consecutive numbers, and an interval on its own makes no
    // cluster.
    GenerarClusters(numberedIntervals({1, 50, 100}), clusters);
    EXPECT_TRUE(clusters.empty());
}

// With a limit of 4, four unmarked intervals between marked ones are filled in, while a gap of
// five is left alone.
TEST(TIntervalBezier, GapFillingMarksShortRunsBetweenMarked)
{
    struct Case { std::vector<int> marks; std::vector<int> expected; };
    const Case cases[] = {
        {{1, 0, 0, 0, 0, 1}, {1, 1, 1, 1, 1, 1}},
        {{1, 0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 0, 1}},
        {{0, 0, 1, 0, 0}, {0, 0, 1, 0, 0}},         // runs at the ends stay
    };
    for (const Case& c : cases) {
        // The intervals added below share the same geometry and number, so the marks alone can
        // decide the result.
        IntervalList list = numberedIntervals({});
        for (int m : c.marks) {
            list.emplace_back(TPunt(0, 0), TPunt(0, 0), TPunt(1, 1), TPunt(1, 1), 0, 1, 0);
            list.back().marked = m;
        }
        TractarSolapamentsTangencies(list, 4);
        std::vector<int> got;
        for (const TIntervalBezier& i : list)
            got.push_back(i.marked);
        EXPECT_EQ(got, c.expected);
    }
}

TEST(TIntervalBezier, CurvesCutAtTheirCrossings)
{
    const TBezier arch = intervalCurve(0, 0, 0, 10, 10, 10, 10, 0);
    const TBezier valley = intervalCurve(0, 10, 0, 0, 10, 0, 10, 10);

    struct Case { const char* name; TBezier a, b; size_t piecesA, piecesB; };
    // Coinciding curves and curves that share just an end point stay whole. Arch and valley have
    // the same x(t), with y = 30t(1 - t) and 10 - 30t(1 - t). They meet where t(1 - t) = 1/6, at
    // about t = 0.21 and 0.79, which gives three pieces each.
    const Case cases[] = {
        {"identical", arch, arch, 1, 1},
        {"reversed", arch, intervalCurve(10, 0, 10, 10, 0, 10, 0, 0), 1, 1},
        {"shared end point", arch, intervalCurve(10, 0, 15, -5, 20, -5, 25, 0), 1, 1},
        {"apart", arch, intervalCurve(20, 0, 20, 5, 30, 5, 30, 0), 1, 1},
        {"two crossings", arch, valley, 3, 3},
        {"one crossing", intervalCurve(0, 0, 3, 3, 6, 6, 10, 10),
         intervalCurve(0, 10, 4, 6, 6, 4, 10, 0), 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TBezier> pa, pb;
        TBezier b = c.b;
        EXPECT_EQ(c.a.Intersectar(b, pa, pb), 0);
        ASSERT_EQ(pa.size(), c.piecesA);
        ASSERT_EQ(pb.size(), c.piecesB);
        expectChain(pa, c.a);
        expectChain(pb, c.b);
        EXPECT_EQ(joints(pa), joints(pb));      // both curves joined at the same points
    }
    std::vector<TBezier> pa, pb;
    // This curve lies on x + y = 10 and the other on y = x, so they meet at (5, 5). The tolerance
    // allows for a crossing located approximately, although the joints must match exactly.
    TBezier diagonal = intervalCurve(0, 10, 4, 6, 6, 4, 10, 0);
    intervalCurve(0, 0, 3, 3, 6, 6, 10, 10).Intersectar(diagonal, pa, pb);
    ASSERT_EQ(pa.size(), 2u);
    EXPECT_NEAR(pa[0].P3.x, 5, 0.05);
    EXPECT_NEAR(pa[0].P3.y, 5, 0.05);
}

TEST(TIntervalBezier, RandomCrossingsJoinExactly)
{
    // The fixed seed makes the engine's sequence repeatable. All control points lie in the 0 to
    // 100 square, so both curves stay inside it and must cross. How often they cross varies, so
    // piece counts are not checked.
    std::mt19937 random(38);
    std::uniform_real_distribution<double> coordinate(0, 100);
    for (int k = 0; k < 40; ++k) {
        // One curve from the left side to the right, the other from the bottom to the top.
        const TBezier a = intervalCurve(0, coordinate(random), 33, coordinate(random), 66,
                                        coordinate(random), 100, coordinate(random));
        TBezier b = intervalCurve(coordinate(random), 0, coordinate(random), 33, coordinate(random),
                                  66, coordinate(random), 100);
        SCOPED_TRACE(k);
        std::vector<TBezier> pa, pb;
        a.Intersectar(b, pa, pb);
        expectChain(pa, a);
        expectChain(pb, b);
    }
}

TEST(TIntervalBezier, CurvesTouchingAlongAStretch)
{
    // The middle of a curve lies on the curve itself: the runs of overlapping intervals still
    // cut both curves into pieces that join exactly.
    const TBezier arch = intervalCurve(0, 0, 0, 100, 100, 100, 100, 0);
    TBezier middle;
    arch.GetSubBezier(0.25, 0.75, middle);
    std::vector<TBezier> pa, pb;
    arch.Intersectar(middle, pa, pb);
    expectChain(pa, arch);
    expectChain(pb, middle);
}

TEST(TIntervalBezier, SelfCrossing)
{
    // Starts with a leftover piece to show that a curve without a self-crossing empties the output
    // vector.
    std::vector<TBezier> pieces{intervalCurve(1, 1, 1, 1, 1, 1, 1, 1)};
    intervalCurve(0, 0, 10, 10, 20, 10, 30, 0).AutoIntersectar(pieces);
    EXPECT_TRUE(pieces.empty());

    // The control points mirror each other about x = 5, so the curve crosses itself on that axis,
    // at (5, 3). Cutting there leaves the way in, the closed loop and the way out.
    const TBezier loop = intervalCurve(0, 0, 20, 10, -10, 10, 10, 0);
    loop.AutoIntersectar(pieces);
    ASSERT_EQ(pieces.size(), 3u);
    expectChain(pieces, loop);
    EXPECT_TRUE(same(pieces[0].P3, pieces[2].P0));      // both joints at the crossing
    EXPECT_NEAR(pieces[0].P3.x, 5, 0.1);
}

TEST(TIntervalBezier, CurveWithSegmentsAndLines)
{
    const TBezier arch = intervalCurve(0, 0, 0, 10, 10, 10, 10, 0);
    TSegment across;
    across.Init(TPunt(-5, 5), TPunt(15, 5));
    std::vector<TBezier> pieces;
    int n = -1;
    TPunt* raw = nullptr;
    double* ts = nullptr;
    arch.Intersectar(across, pieces, n, raw, ts);
    // The arrays come back as raw pointers that the caller must free with delete[]. They are
    // wrapped before the ASSERT below, so a failed check still releases them.
    std::unique_ptr<TPunt[]> pts(raw);
    std::unique_ptr<double[]> params(ts);
    ASSERT_EQ(n, 2);
    EXPECT_NEAR(pts[0].y, 5, 0.05);
    EXPECT_LT(pts[0].x, pts[1].x);
    EXPECT_EQ(params[0], 0);
    EXPECT_EQ(pieces.size(), 3u);

    std::vector<TSegment> segments;
    pieces.clear();
    arch.Intersectar(across, pieces, segments);
    // This overload also cuts the segment: the part left of the arch, the chord inside it and the
    // part to the right.
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].p.x, -5);
    // A segment is stored as a start point and a vector, so its end is p + v.
    EXPECT_NEAR(segments[2].p.x + segments[2].v.x, 15, 1e-12);

    TRecta line, missing;
    // A line is a point and a direction without end. x = 5 meets the arch at t = 0.5, where y =
    // 30·0.25 = 7.5.
    line.Init(TPunt(5, -100), TVector(0, 1));
    missing.Init(TPunt(500, 0), TVector(0, 1));
    pieces.clear();
    arch.Intersectar(line, pieces, n, raw, ts);
    // Takes over the new arrays and frees the earlier ones.
    pts.reset(raw);
    params.reset(ts);
    ASSERT_EQ(n, 1);
    EXPECT_NEAR(pts[0].y, 7.5, 0.05);
    // Without a hit both pointers are set to null, so there is nothing to take over. The previous
    // arrays still belong to pts and params.
    arch.Intersectar(missing, pieces, n, raw, ts);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(ts, nullptr);
}
