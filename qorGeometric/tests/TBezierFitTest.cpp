// TBezierFitTest.cpp (qorGeometric tests)

#include "CAD/Geom.h"
#include "CAD/TBezier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TBezier fitCurve(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                 double y3)
{
    return TBezier(TPunt(x0, y0), TPunt(x1, y1), TPunt(x2, y2), TPunt(x3, y3));
}

void expectFitPoint(TPunt p, double x, double y, double eps)
{
    EXPECT_NEAR(p.x, x, eps);
    EXPECT_NEAR(p.y, y, eps);
}

// The tolerance of 0 demands equal coordinates, so a failed operation that merely rounds the
// control points is noticed.
void expectSame(const TBezier& a, const TBezier& b)
{
    for (auto [p, q] : {std::pair{a.P0, b.P0}, {a.P1, b.P1}, {a.P2, b.P2}, {a.P3, b.P3}})
        expectFitPoint(p, q.x, q.y, 0);
}

// A quarter circle of radius 5 about the origin, from (5,0) to (0,5).
TBezier quarter()
{
    // The factor 4 * (sqrt(2) - 1) / 3 gives the handle length with which a cubic closely follows
    // a quarter circle; here the handles are about 2.76 long.
    const double k = 0.5522847498 * 5;
    return fitCurve(5, 0, 5, k, k, 5, 0, 5);
}

} // namespace

TEST(TBezierFit, TwoPointsFailAndTheConstructorDrawsTheLine)
{
    const TPunt two[] = {{0, 0}, {3, 6}};
    TBezier b = fitCurve(1, 1, 2, 2, 3, 3, 4, 4);
    const double ts[] = {0, 1};
    // Two points are too few for the fit: it returns 0 and leaves the curve alone.
    EXPECT_EQ(b.InterpolarBezierMQ(two, 2, ts), 0);
    expectSame(b, fitCurve(1, 1, 2, 2, 3, 3, 4, 4));
    // The constructor falls back to a straight cubic with its inner control points at the thirds,
    // (1, 2) and (2, 4).
    const TBezier line(two, 2);
    expectSame(line, fitCurve(0, 0, 1, 2, 2, 4, 3, 6));
}

TEST(TBezierFit, RefitsSamplesOfACubic)
{
    const TBezier source = fitCurve(0, 0, 10, 40, 40, 40, 50, 0);
    std::vector<TPunt> samples;
    for (int i = 0; i <= 20; ++i)
        samples.push_back(source.GetPunt(i / 20.0));
    const TBezier fitted(samples.data(), static_cast<int>(samples.size()));
    // The ends must equal the first and last samples exactly. The inner points get a tolerance
    // because the constructor is given only the points, not the parameters they were taken at.
    expectFitPoint(fitted.P0, 0, 0, 0);
    expectFitPoint(fitted.P3, 50, 0, 0);
    expectFitPoint(fitted.P1, 10, 40, 0.05);
    expectFitPoint(fitted.P2, 40, 40, 0.05);
    // Four samples at their own chord-length parameters a and 1 - a (the curve is symmetric).
    const TBezier wide = fitCurve(0, 0, 2, 20, 48, 20, 50, 0);
    // Compares the chord-length parameter of the sample at u with u itself. By symmetry the first
    // and last chords are equal, so the total is 2 * d0 + d1. Where the result is zero,
    // chord-length parameters are the true ones and the original cubic fits the four samples.
    auto excess = [&](double u) {
        const TPunt q = wide.GetPunt(u), r = wide.GetPunt(1 - u);
        const double d0 = std::hypot(q.x, q.y), d1 = std::hypot(r.x - q.x, r.y - q.y);
        return d0 / (2 * d0 + d1) - u;
    };
    double lo = 0.05, hi = 0.15;
    // Bisection needs opposite signs at the two ends, so the bracket is checked first.
    ASSERT_LT(excess(lo) * excess(hi), 0);
    // Each pass keeps the half where the sign changes; 200 passes go beyond the precision of a
    // double, so lo settles on the root.
    for (int i = 0; i < 200; ++i) {
        const double m = (lo + hi) / 2;
        (excess(m) > 0) == (excess(lo) > 0) ? lo = m : hi = m;
    }
    const double a = lo;
    const TPunt four[] = {wide.GetPunt(0), wide.GetPunt(a), wide.GetPunt(1 - a), wide.GetPunt(1)};
    const TBezier refit(four, 4);
    expectFitPoint(refit.P0, 0, 0, 0);
    expectFitPoint(refit.P3, 50, 0, 0);
    expectFitPoint(refit.P1, 2, 20, 1e-3);
    expectFitPoint(refit.P2, 48, 20, 1e-3);

    // ParametritzaBezier's own ten passes on the same samples.
    TBezier again;
    // The second argument may be null, and a non-zero result means success.
    ASSERT_NE(again.ParametritzaBezier(four, nullptr, 4), 0);
    expectFitPoint(again.P1, 2, 20, 1e-3);
    expectFitPoint(again.P2, 48, 20, 1e-3);
}

TEST(TBezierFit, PathFitAndJoins)
{
    // A move followed by line ends, with the points evenly spaced along the x axis, so the fitted
    // curve has to stay flat at y = 0.
    const TPSPunt path[] = {{0, 0, TPSPunt::kMove}, {10, 0, TPSPunt::kLineEnd},
                            {20, 0, TPSPunt::kLineEnd}, {30, 0, TPSPunt::kLineEnd}};
    TBezier b;
    EXPECT_EQ(b.InterpolarBeziers(path, 4), 1);
    expectFitPoint(b.P0, 0, 0, 0);
    expectFitPoint(b.P3, 30, 0, 0);
    EXPECT_NEAR(b.P1.y, 0, 1e-9);
    // A single point leaves nothing to fit.
    EXPECT_EQ(b.InterpolarBeziers(path, 1), 0);

    const TBezier a = fitCurve(0, 0, 10, 10, 20, 10, 30, 0);
    TBezier copy = a, joined;
    // A segment of zero length adds nothing, so joining it before or after a curve returns that
    // curve exactly.
    EXPECT_EQ(joined.InterpolarBeziers(TPunt(5, 5), TPunt(5, 5), copy), 1);
    expectSame(joined, a);
    EXPECT_EQ(joined.InterpolarBeziers(copy, TPunt(5, 5), TPunt(5, 5)), 1);
    expectSame(joined, a);

    // Two halves of one curve join back to it.
    TBezier left, right;
    a.Partir(left, right, 0.5);
    TBezier whole;
    EXPECT_EQ(whole.InterpolarBeziers(left, right), 1);
    expectFitPoint(whole.P0, 0, 0, 0);
    expectFitPoint(whole.P3, 30, 0, 0);
    // The halves are sampled at the coarse default tolerance (a squared distance of 0.28).
    EXPECT_LT(whole.MinDistanciaQ(a.GetPunt(0.25), nullptr, 0.01), 0.5);
    EXPECT_LT(whole.MinDistanciaQ(a.GetPunt(0.75), nullptr, 0.01), 0.5);

    TBezier withLine;
    // The line starts where the curve ends, and the joined curve must finish at the line's far
    // end.
    EXPECT_EQ(withLine.InterpolarBeziers(copy, TPunt(30, 0), TPunt(60, 0)), 1);
    expectFitPoint(withLine.P3, 60, 0, 0);
}

TEST(TBezierFit, Offsets)
{
    TPunt q0, q1, q2, q3;
    // With coincident control points there is no direction to offset along. The call reports false
    // but still fills the outputs with the unmoved points.
    EXPECT_FALSE(fitCurve(2, 2, 2, 2, 2, 2, 2, 2).PolContrParalela(1, q0, q1, q2, q3));
    expectFitPoint(q3, 2, 2, 0);
    ASSERT_TRUE(fitCurve(0, 0, 10, 0, 20, 0, 30, 0).PolContrParalela(2, q0, q1, q2, q3));
    expectFitPoint(q0, 0, -2, 1e-12); // the right-hand side of a line running along x
    expectFitPoint(q3, 30, -2, 1e-12);

    // Moving a radius of 5 inwards by 10 would pass the centre; this is refused and the curve
    // stays as it was. Outwards by 10 the radius becomes 15.
    TBezier inward = quarter();
    EXPECT_FALSE(inward.ParalelaProjectant(-10));
    expectSame(inward, quarter());
    TBezier outward = quarter();
    ASSERT_TRUE(outward.ParalelaProjectant(10));
    for (double t : {0.0, 0.5, 1.0}) {
        const TPunt p = outward.GetPunt(t);
        EXPECT_NEAR(std::hypot(p.x, p.y), 15, 0.2) << t;
    }
    const TBezier straight = fitCurve(0, 0, 10, 0, 20, 0, 30, 0);
    // The candidate runs 10 below the line, so it passes as the parallel at 10 and fails below
    // when 4 is asked for.
    EXPECT_TRUE(straight.TestBezierP(TPunt(0, -10), TPunt(10, -10), TPunt(20, -10),
                                     TPunt(30, -10), 10, 20, 0.05));
    EXPECT_FALSE(straight.TestBezierP(TPunt(0, -10), TPunt(10, -10), TPunt(20, -10),
                                      TPunt(30, -10), 4, 20, 0.05));

    // Radius 50, counter-clockwise: the right-hand offset runs outside.
    const double k = 0.5522847498 * 50;
    TBezier interpolated = fitCurve(50, 0, 50, k, k, 50, 0, 50);
    // A radius of 50 offset by 2 gives 52, checked at both ends and in the middle.
    EXPECT_EQ(interpolated.ParalelaInterpolant(2), 1);
    for (double t : {0.0, 0.5, 1.0}) {
        const TPunt p = interpolated.GetPunt(t);
        EXPECT_NEAR(std::hypot(p.x, p.y), 52, 0.2) << t;
    }
    // At radius 5 the polyline has one interior vertex: the fit fails and nothing changes.
    TBezier small = quarter();
    EXPECT_EQ(small.ParalelaInterpolant(2), 0);
    expectSame(small, quarter());
    // A curve without extent has no offset polyline to fit, so it too is left unchanged.
    TBezier dot = fitCurve(1, 1, 1, 1, 1, 1, 1, 1);
    EXPECT_EQ(dot.ParalelaInterpolant(2), 0);
    expectSame(dot, fitCurve(1, 1, 1, 1, 1, 1, 1, 1));
}

TEST(TBezierFit, ExtensionAndClipping)
{
    struct Case { double f; TBezier expected; };
    // The factor extends the parameter range at both ends: 0.5 on a line of length 3 adds 1.5 on
    // each side, giving -1.5 to 4.5. Zero and negative factors change nothing, and the return
    // value is 0 in these three cases.
    const Case cases[] = {
        {0.5, fitCurve(-1.5, 0, 0.5, 0, 2.5, 0, 4.5, 0)},
        {0, fitCurve(0, 0, 1, 0, 2, 0, 3, 0)},
        {-1, fitCurve(0, 0, 1, 0, 2, 0, 3, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        TBezier b = fitCurve(0, 0, 1, 0, 2, 0, 3, 0);
        EXPECT_EQ(b.Extendre(c.f), 0);
        for (auto [p, q] : {std::pair{b.P0, c.expected.P0}, {b.P3, c.expected.P3}})
            expectFitPoint(p, q.x, q.y, 1e-12);
    }
    TBezier bent = fitCurve(0, 0, 10, 20, 20, 20, 30, 0);
    const TBezier before = bent;
    bent.Extendre(0.2);
    // Extending by 0.2 at each end makes the new range 1.4 old units long, so the old start now
    // sits at 0.2 / 1.4, about 0.143.
    expectFitPoint(bent.GetPunt(0.2 / 1.4), before.P0.x, before.P0.y, 1e-9);

    const TBezier arch = fitCurve(0, 0, 0, 10, 10, 10, 10, 0);
    std::vector<TBezier> out;
    // A rectangle around the whole curve returns the curve itself, with its control points
    // unaltered.
    EXPECT_TRUE(arch.Clip(TRectangle(-1, -1, 11, 11), out, 0.01));
    ASSERT_EQ(out.size(), 1u);
    expectSame(out[0], arch);
    std::vector<TBezier> none;
    // Without any overlap the result is false and nothing is added to the list.
    EXPECT_FALSE(arch.Clip(TRectangle(20, 20, 30, 30), none, 0.01));
    EXPECT_TRUE(none.empty());
    // The top of the arch above y = 5: one piece from about x = 1.3 to 8.7.
    std::vector<TBezier> top;
    // The arch's height is 30 * t * (1 - t), which peaks at 7.5 and equals 5 near t = 0.21 and t =
    // 0.79. The clipped piece therefore starts and ends on the rectangle's lower edge.
    EXPECT_TRUE(arch.Clip(TRectangle(-1, 5, 11, 11), top, 0.001));
    ASSERT_EQ(top.size(), 1u);
    EXPECT_NEAR(top[0].P0.y, 5, 0.1);
    EXPECT_NEAR(top[0].P3.y, 5, 0.1);
}
