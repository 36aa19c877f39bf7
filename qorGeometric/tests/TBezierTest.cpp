// TBezierTest.cpp (qorGeometric tests)

#include "CAD/Geom.h"
#include "CAD/TArc.h"
#include "CAD/TBezier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

TBezier curve(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
              double y3)
{
    return TBezier(TPunt(x0, y0), TPunt(x1, y1), TPunt(x2, y2), TPunt(x3, y3));
}

// Gathers what the flattening callbacks report. The size of ends can't equal the default stopAt of
// -1, so a run stops early only when a test sets it; result is the non-zero value then returned.
struct Chords
{
    std::vector<TPunt> ends;
    std::vector<double> ts;
    int stopAt = -1;
    int result = -3;
};

// The user value carries the address packed by ctx. Only the chord's end is kept, and it is stored
// before the stop test, so the stopping chord is counted too.
int recordChord(double, double, double x1, double y1, unsigned long user)
{
    auto* c = reinterpret_cast<Chords*>(user);
    c->ends.push_back(TPunt(x1, y1));
    return static_cast<int>(c->ends.size()) == c->stopAt ? c->result : 0;
}

// Adds the parameter and hands the rest to recordChord, which keeps ts and ends the same length.
int recordChordCAD(double x0, double y0, double x1, double y1, double t, unsigned long user)
{
    reinterpret_cast<Chords*>(user)->ts.push_back(t);
    return recordChord(x0, y0, x1, y1, user);
}

// The callbacks write through this address, so the Chords object must outlive the flattening call.
unsigned long ctx(Chords& c)
{
    return reinterpret_cast<unsigned long>(&c);
}

void expectPoint(TPunt p, double x, double y, double eps = 1e-9)
{
    EXPECT_NEAR(p.x, x, eps);
    EXPECT_NEAR(p.y, y, eps);
}

} // namespace

TEST(TBezier, EvaluationAndSplittingAgree)
{
    const TBezier b = curve(0, 0, 1, 3, 4, 3, 5, 0);
    // At 0.5 the weights are 1, 3, 3 and 1 over 8: x is (0 + 3 + 12 + 5) / 8 = 2.5 and y is (9 +
    // 9) / 8 = 2.25.
    expectPoint(b.GetPunt(0.5), 2.5, 2.25);
    // The derivative at the start is 3 * (P1 - P0) = (3, 9).
    expectPoint(b.GetPuntPrimeraDerivada(0), 3, 9);
    expectPoint(b.GetPuntSegonaDerivada(1), 6 * (1 - 2 * 4 + 5), 6 * (3 - 6 + 0));
    for (double t : {0.25, 0.5, 0.8}) {
        SCOPED_TRACE(t);
        TBezier a, c;
        b.Partir(a, c, t);
        // Each half runs over its own 0..1. For t = 0.25 the middle of the first is the original
        // at 0.125, and the middle of the second is the original at 0.625.
        expectPoint(a.GetPunt(0.5), b.GetPunt(t / 2).x, b.GetPunt(t / 2).y);
        expectPoint(c.GetPunt(0.5), b.GetPunt(t + (1 - t) / 2).x, b.GetPunt(t + (1 - t) / 2).y);
        expectPoint(a.P3, c.P0.x, c.P0.y, 0);
    }
    TBezier a, c;
    // A cut this close to the start is treated as being at 0: the first piece collapses exactly
    // onto P0 and the second keeps the original control points.
    b.Partir(a, c, 1e-8);
    for (TPunt p : {a.P0, a.P1, a.P2, a.P3})
        expectPoint(p, 0, 0, 0);
    expectPoint(c.P2, 4, 3, 0);
    TBezier sub;
    b.GetSubBezier(0.25, 0.75, sub);
    expectPoint(sub.P0, b.GetPunt(0.25).x, b.GetPunt(0.25).y, 1e-6);
    // The end is located on the polyline of the default tolerance (a squared distance).
    expectPoint(sub.P3, b.GetPunt(0.75).x, b.GetPunt(0.75).y, std::sqrt(0.2834645669291339));
}

TEST(TBezier, FlatteningByCountAndTolerance)
{
    const TBezier b = curve(0, 0, 1, 3, 4, 3, 5, 0);
    Chords none;
    // An integer first argument selects the number of chords, a double selects the tolerance. Zero
    // chords means no callback and result 0.
    EXPECT_EQ(b.Segmentar(0, recordChord, ctx(none)), 0);
    EXPECT_TRUE(none.ends.empty());

    Chords stopped;
    stopped.stopAt = 2;
    // The callback's non-zero value ends the run at the second of five chords and becomes the
    // return value.
    EXPECT_EQ(b.Segmentar(5, recordChord, ctx(stopped)), -3);
    EXPECT_EQ(stopped.ends.size(), 2u);

    Chords counted;
    EXPECT_EQ(b.SegmentarCAD(4, 0, 1, recordChordCAD, ctx(counted)), 0);
    // The parameter reported is that of each chord's end. Quarters are exact in binary, so
    // comparing them for equality works.
    EXPECT_EQ(counted.ts, (std::vector<double>{0.25, 0.5, 0.75, 1}));
    expectPoint(counted.ends.back(), 5, 0, 0);

    // A closed flat curve: nothing by Segmentar, one degenerate chord by SegmentarCAD.
    const TBezier closed = curve(1, 1, 1.1, 1, 1.1, 1, 1, 1);
    Chords plain, cad;
    EXPECT_EQ(closed.Segmentar(1.0, recordChord, ctx(plain)), 0);
    EXPECT_TRUE(plain.ends.empty());
    EXPECT_EQ(closed.SegmentarCAD(1.0, 0, 1, recordChordCAD, ctx(cad)), 0);
    ASSERT_EQ(cad.ends.size(), 1u);
    expectPoint(cad.ends[0], 1, 1, 0);
    EXPECT_EQ(cad.ts[0], 1);
}

TEST(TBezier, FlatteningStopsAtTwentyHalvings)
{
    const TBezier b = curve(0, 0, 10, 30, 40, 30, 50, 0);
    // A negative tolerance can't be met, so SegmentarCAD splits down to the limit and yields 2^20
    // = 1048576 chords. With 0 some pieces may become flat enough sooner, so only the upper bound
    // is checked.
    for (double tol : {-1.0, 0.0}) {
        SCOPED_TRACE(tol);
        Chords plain, cad;
        b.Segmentar(tol, recordChord, ctx(plain));
        b.SegmentarCAD(tol, 0, 1, recordChordCAD, ctx(cad));
        EXPECT_LE(plain.ends.size(), 1u << 20);
        EXPECT_LE(cad.ends.size(), 1u << 20);
        if (tol < 0) {
            EXPECT_EQ(cad.ends.size(), 1u << 20);
        }
        expectPoint(cad.ends.back(), 50, 0, 0);
    }
}

TEST(TBezier, TurningPointsBoundsAndCuts)
{
    struct Case { double a, b, c, d; int result, n; double t1, t2; };
    // The four numbers are one coordinate of the control points. 0, 1, 1, 0 has a derivative
    // proportional to 1 - 2t, with its root at 0.5; 0, 0, 1, 1 gives 6t(1 - t), with roots 0 and
    // 1; 0, 1, 2, 4 gives 3(1 + t^2), which has no real root.
    const Case cases[] = {
        {0, 1, 1, 0, 0, 1, 0.5, 0},     // A zero, one root
        {0, 0, 1, 1, 0, 2, 0, 1},       // roots at the ends
        {0, 1, 2, 3, 0, 0, 0, 0},       // straight: A and Bq zero
        {0, 1, 2, 4, -1, 0, 0, 0},      // no real root apart
    };
    const TBezier any;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << ' ' << c.b << ' ' << c.c << ' ' << c.d);
        double t1 = -9, t2 = -9;
        int n = -9;
        EXPECT_EQ(any.ZerosDerivada(c.a, c.b, c.c, c.d, t1, t2, n), c.result);
        EXPECT_EQ(n, c.n);
        if (n >= 1) {
            // With two roots the smaller is compared, so their order doesn't matter. With one
            // root, adding 9 keeps the unused t2 of the table from being picked as the minimum.
            EXPECT_NEAR(std::min(t1, n > 1 ? t2 : t1), std::min(c.t1, c.t2 + (n > 1 ? 0 : 9)),
                        1e-12);
        }
    }

    const TBezier arch = curve(0, 0, 0, 1, 1, 1, 1, 0);     // x monotone, y peaks at 0.5
    // The box follows the curve and not its control points: y reaches (3 + 3) / 8 = 0.75 although
    // two control points lie at 1.
    const TLimits box = arch.CalculaLimitsBezier();
    EXPECT_NEAR(box.ymax, 0.75, 1e-12);
    EXPECT_NEAR(box.xmax, 1, 1e-12);
    std::vector<TBezier> pieces;
    int n = -1;
    double ts[4] = {};
    arch.DivisioVH(pieces, &n, ts);
    // The x derivative is zero only at the ends 0 and 1, which don't count as cuts, so just the y
    // peak splits the curve.
    ASSERT_EQ(n, 1);
    EXPECT_NEAR(ts[0], 0.5, 1e-12);
    EXPECT_EQ(pieces.size(), 2u);
    // The list still holds two pieces from the call above. A curve without turning points empties
    // it and does not add itself, and a null parameter array is accepted.
    curve(0, 0, 1, 1, 2, 2, 3, 3).DivisioVH(pieces, &n, nullptr);
    EXPECT_TRUE(pieces.empty());
    EXPECT_EQ(n, 0);
}

TEST(TBezier, CuttingAtParametersKeepsCurveOrder)
{
    const TBezier b = curve(0, 0, 10, 30, 40, 30, 50, 0);
    struct Case { std::vector<double> ts; std::vector<double> cuts; };
    // The parameters come unsorted and may nearly coincide: 0.5 and 0.5000000001 merge into one
    // cut, so three values give two cuts and three pieces.
    const Case cases[] = {
        {{0.5, 0.5000000001, 0.25}, {0.25, 0.5}},
        {{0.3}, {0.3}},
        {{0.9, 0.1, 0.5}, {0.1, 0.5, 0.9}},
        {{0.8, 0.2, 0.4, 0.6, 0.1}, {0.1, 0.2, 0.4, 0.6, 0.8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ts.size());
        std::vector<double> ts = c.ts;
        int n = static_cast<int>(ts.size());
        std::vector<TBezier> out;
        // The count goes in as the number of parameters and comes back as the number of distinct
        // cuts.
        b.TallarPerTs(ts.data(), n, out);
        ASSERT_EQ(n, static_cast<int>(c.cuts.size()));
        ASSERT_EQ(out.size(), c.cuts.size() + 1);
        expectPoint(out.front().P0, 0, 0, 0);
        expectPoint(out.back().P3, 50, 0, 1e-9);
        // Neighbouring pieces must meet on the curve at the cut, in rising order of the parameter
        // whatever the input order was.
        for (size_t i = 0; i < c.cuts.size(); ++i) {
            const TPunt at = b.GetPunt(c.cuts[i]);
            expectPoint(out[i].P3, at.x, at.y, 1e-9);
            expectPoint(out[i + 1].P0, at.x, at.y, 1e-9);
        }
    }
}

TEST(TBezier, ValidityAndSubdivisionCount)
{
    struct Case { double v; bool valid; };
    // Tiny values and zero are accepted; a coordinate of 2e51 or NaN is not.
    const Case cases[] = {{1e-60, true}, {1e50, true}, {0, true},
                          {2e51, false}, {std::nan(""), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        const TBezier b = curve(c.v, c.v, c.v, c.v, c.v, c.v, c.v, c.v);
        EXPECT_EQ(TBezier::EsValida(&b), c.valid);
    }
    // The coordinates alone are small enough, but the squared distance is 1e52.
    const TBezier far = curve(0, 0, 1e26, 0, 1e26, 0, 1e26, 0);     // |P0P1|^2 above 1e51
    EXPECT_FALSE(TBezier::EsValida(&far));
    EXPECT_EQ(curve(0, 0, 2.5, 0, 5, 0, 2.5, 0).CalculNombreSubdivisions(-1), 0);
    EXPECT_EQ(curve(0, 0, 10, 0, 20, 0, 30, 0).CalculNombreSubdivisions(-1), 0);   // no bend
    EXPECT_GT(curve(0, 0, 10, 30, 40, 30, 50, 0).CalculNombreSubdivisions(-1), 0);
}

TEST(TBezier, PointToParameter)
{
    const TBezier line = curve(0, 0, 1, 0, 2, 0, 3, 0);
    double t = -1;
    // Evenly spaced control points make x = 3t, so x = 1.5 lies at t = 0.5.
    EXPECT_TRUE(line.PertanyPunt(TPunt(1.5, 0), 0.01, &t));
    EXPECT_NEAR(t, 0.5, 1e-9);
    EXPECT_FALSE(line.PertanyPunt(TPunt(1.5, 1), 0.01, nullptr));
    // A failed GetT resets t to 0, unlike PertanyPunt below, which leaves the caller's 7 alone.
    EXPECT_EQ(line.GetT(t, TPunt(1.5, 1), 0.01), 0);
    EXPECT_EQ(t, 0);
    // All control points equal: a one-vertex polyline finds nothing.
    const TBezier dot = curve(2, 2, 2, 2, 2, 2, 2, 2);
    t = 7;
    EXPECT_FALSE(dot.PertanyPunt(TPunt(2, 2), 1, &t));
    EXPECT_EQ(t, 7);
}

TEST(TBezier, LengthAndParameterAtLength)
{
    // The inner points lie at the thirds of a line from (0, 0) to (3, 4), so the length is 5.
    // Chords of a straight curve lose nothing, which is why the tolerance makes no difference.
    const TBezier straight = curve(0, 0, 1, 4.0 / 3, 2, 8.0 / 3, 3, 4);
    for (double tol : {0.0, 0.3, 10.0})
        EXPECT_NEAR(straight.Longitud(tol), 5, 1e-9);
    double t = 0;
    // A length beyond the curve's 5 is clamped to the end, t = 1; half the length gives 0.5 and
    // zero length gives 0.
    EXPECT_EQ(straight.GetT(t, 50.0, 0.01), 0);
    EXPECT_EQ(t, 1);
    straight.GetT(t, 2.5, 0.01);
    EXPECT_NEAR(t, 0.5, 1e-6);
    straight.GetT(t, 0.0, 0.01);
    EXPECT_EQ(t, 0);
}

TEST(TBezier, NearestChordAndBisection)
{
    const TBezier straight = curve(0, 0, 10.0 / 3, 0, 20.0 / 3, 0, 10, 0);
    TSegment chord;
    // The distance is squared: 3 units above the line gives 9. The chord handed back is a start
    // point and a vector, and its span must contain the foot of the point at x = 5.
    EXPECT_NEAR(straight.MinDistanciaQ(TPunt(5, 3), &chord, -1), 9, 1e-9);
    EXPECT_LE(chord.p.x, 5);
    EXPECT_GE(chord.p.x + chord.v.x, 5);
    double t = -1;
    // Searching for the end point must give exactly 1, not a value one bisection step short of it.
    EXPECT_EQ(straight.TrobarT(t, TPunt(10, 0), 0, 1, 1e-6), 0);
    EXPECT_EQ(t, 1);
}

TEST(TBezier, InflectionAndSelfCrossing)
{
    // At unit size the polyline of the default tolerance has too few vertices to find it.
    const TBezier small = curve(0, 0, 1, 1, 2, -1, 3, 0);
    EXPECT_TRUE(small.TePuntInflexio());
    EXPECT_FALSE(small.Autointersecta());
    // The S shape is symmetric about (15, 0), which puts its inflection at t = 0.5.
    const TBezier s = curve(0, 0, 10, 10, 20, -10, 30, 0);
    EXPECT_TRUE(s.TePuntInflexio());
    double t = 0;
    TPunt p;
    ASSERT_TRUE(s.BuscarPuntInflexio(p, t));
    EXPECT_NEAR(t, 0.5, 0.1);     // the middle of a chord of the coarse polyline
    EXPECT_FALSE(s.Autointersecta());
    TBezier a, b;
    EXPECT_TRUE(s.PartirPerPuntInflexio(a, b));

    // The inner control points are swapped in x, which folds the curve into a loop. It crosses
    // itself but has no inflection, so there is nothing to split at.
    const TBezier loop = curve(0, 0, 20, 10, -10, 10, 10, 0);
    EXPECT_FALSE(loop.TePuntInflexio());
    EXPECT_TRUE(loop.Autointersecta());
    EXPECT_FALSE(loop.PartirPerPuntInflexio(a, b));
}

TEST(TBezier, RecognisesSegmentsAndArcs)
{
    TSegment seg;
    EXPECT_TRUE(curve(0, 0, 1, 0, 2, 0, 3, 0).EsSegment(&seg, 0.01));
    EXPECT_NEAR(seg.v.x, 3, 0);
    // Lying on one line is not enough; the control points must also follow each other in order.
    EXPECT_FALSE(curve(0, 0, 2, 0, 1, 0, 3, 0).EsSegment(nullptr, 0.01));   // P1 beyond P2
    EXPECT_FALSE(curve(0, 0, 1, 1, 2, 1, 3, 0).EsSegment(nullptr, 0.01));

    // A quarter circle of radius 5 is an arc within a loose tolerance.
    const double k = 0.5522847498 * 5;
    const TBezier quarter = curve(5, 0, 5, k, k, 5, 0, 5);
    TArc arc;
    // A circle fitted to the quarter has to reproduce the radius 5 within 0.01, while the S curve
    // below bends both ways and can't be one arc.
    ASSERT_TRUE(quarter.EsArc(&arc, 0.01));
    EXPECT_NEAR(arc.radius, 5, 0.01);
    EXPECT_FALSE(curve(0, 0, 1, 1, 2, -1, 3, 0).EsArc(nullptr, 0.0001));

    // The initial -1 values show whether the callback ran. The lambda captures nothing, so it
    // converts to a plain function pointer and reaches this object through the user value.
    struct Seen { int calls = 0; double t0 = -1, t1 = -1; bool segment = false; } seen;
    auto cb = [](const TElementGeom* e, double t0, double t1, unsigned long user) {
        auto* s = reinterpret_cast<Seen*>(user);
        ++s->calls;
        s->t0 = t0;
        s->t1 = t1;
        s->segment = e->IsKindOf(TSegment::GetThisClass());
        return 0;
    };
    // A straight curve arrives as a single TSegment covering the whole range 0 to 1.
    curve(0, 0, 1, 0, 2, 0, 3, 0).SegmentarGeom(cb, reinterpret_cast<unsigned long>(&seen), 0.01);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_TRUE(seen.segment);
    EXPECT_EQ(seen.t0, 0);
    EXPECT_EQ(seen.t1, 1);
}

TEST(TBezier, PolylineCrossings)
{
    const TBezier arch = curve(0, 0, 0, 10, 10, 10, 10, 0);
    int n = -1;
    // Starts as a non-null marker that is not dereferenced, so the null check below proves that
    // the call resets it.
    double* ts = reinterpret_cast<double*>(1);
    // The caller owns the returned array, hence the array form of unique_ptr. The other curve lies
    // at x from 20 to 30, clear of the arch.
    std::unique_ptr<TPunt[]> none(arch.Intersectar(curve(20, 0, 20, 5, 30, 5, 30, 0), n, ts, -1));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(ts, nullptr);

    TRecta vertical;
    vertical.Init(TPunt(5, 0), TVector(0, 1));
    std::unique_ptr<TPunt[]> hit(arch.Intersectar(vertical, n, ts, -1));
    // The parameter array belongs to the caller as well; each later reset frees the previous one
    // and takes over the new one.
    std::unique_ptr<double[]> params(ts);
    ASSERT_GE(n, 1);     // the vertex at x = 5 ends two chords
    EXPECT_NEAR(hit[0].x, 5, 1e-9);
    EXPECT_NEAR(hit[0].y, 7.5, 0.05);
    EXPECT_NEAR(params[0], 0.5, 0.01);

    TSegment across;
    // The line y = 1 lies below the arch's peak of 7.5, so it cuts both flanks.
    across.Init(TPunt(-1, 1), TPunt(11, 1));
    std::unique_ptr<TPunt[]> two(arch.Intersectar(across, n, ts, 0));
    params.reset(ts);
    EXPECT_EQ(n, 2);

    // This is the arch mirrored at y = 5, so the two curves cross on that height, once on each
    // flank.
    const TBezier other = curve(0, 10, 0, 0, 10, 0, 10, 10);
    std::unique_ptr<TPunt[]> cross(arch.Intersectar(other, n, ts, -1));
    params.reset(ts);
    ASSERT_GE(n, 2);
    EXPECT_NEAR(cross[0].y, 5, 0.3);
}
