// Plane primitives and elements from outside: constants at their bounds, classifiers against
// the matrices that build them, path builders on degenerate input, clipping and cutting.

#include "CAD/Geom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// Looser bound than the 1e-9 and 1e-12 used elsewhere. It serves results such as the bisector of
// opposite vectors and a quarter turn about an offset centre.
constexpr double kTol = 1e-7;

// Takes the point by value because Transformar changes it in place. The caller's point survives,
// and calls can be nested on temporaries, with the inner matrix acting first.
TPunt Apply(const TMatriu& m, TPunt p)
{
    p.Transformar(m);
    return p;
}

} // namespace

TEST(ProbeGeomBasic, AngleNormalisationAndQuadrants)
{
    struct Case { double value; double held; };
    // Wrapping has a dead band just below zero: -5e-8 is held as it stands, while -2e-7 gains a
    // full turn. The 1e-9 bound in the checks is narrow enough to tell these two outcomes apart. A
    // whole turn folds to 0, and three turns plus 1 fold to 1.
    const Case norm[] = {
        {-0.5, 6.2831853072 - 0.5},
        {6.2831853072, 0},
        {-5e-8, -5e-8},
        {-2e-7, 6.2831853072 - 2e-7},
        {3 * 6.2831853072 + 1, 1},
        {-3 * 6.2831853072 - 1, 6.2831853072 - 1},
    };
    for (const Case& c : norm) {
        SCOPED_TRACE(c.value);
        EXPECT_NEAR(TAngle(c.value, 1).angle, c.held, 1e-9);
        EXPECT_NEAR(TAngle::normalitzar(c.value), c.held, 1e-9);
    }
    // With 0 as second argument the constructor stores the value as given, so a negative angle
    // stays negative until something normalises it.
    EXPECT_EQ(TAngle(-0.5, 0).angle, -0.5);

    struct Q { double a; int quadrant; int half; };
    // Each quadrant begins about 1e-7 before its nominal angle. Half a turn is 3.1415926536, so
    // 3.1415925535 (1.001e-7 short) is still quadrant 2, while 3.1415926 (5.4e-8 short) is already
    // quadrant 3. The last column is 1 for quadrants 1 and 2, and -1 for 3 and 4.
    const Q quads[] = {
        {0, 1, 1}, {-1e-7, 1, 1}, {-2e-7, 3, -1}, {1.5707962267, 1, 1}, {1.57079625, 2, 1},
        {3.1415925535, 2, 1}, {3.1415926, 3, -1}, {4.7123888803, 3, -1}, {4.7123888805, 4, -1},
        {6.2831853, 4, -1},
    };
    for (const Q& q : quads) {
        SCOPED_TRACE(q.a);
        EXPECT_EQ(TAngle(q.a).GetQuadrant(), q.quadrant);
        EXPECT_EQ(TAngle(q.a).GetSemipla(), q.half);
    }
}

TEST(ProbeGeomBasic, SupplementAndComplement)
{
    struct Case { double a; double supl; double compl_; };
    // The supplement runs to the next half turn and the complement to the next quarter turn,
    // whatever quadrant the angle is in. For 4.0 they are 6.2832 - 4.0 = 2.2832 and 4.7124 - 4.0 =
    // 0.7124. At 2.0 both targets are the half turn, so the two results agree.
    const Case cases[] = {
        {0.5, 3.1415926536 - 0.5, 1.5707963268 - 0.5},
        {2.0, 3.1415926536 - 2.0, 3.1415926536 - 2.0},
        {4.0, 6.2831853072 - 4.0, 4.7123889804 - 4.0},
        {5.0, 6.2831853072 - 5.0, 6.2831853072 - 5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        EXPECT_NEAR(TAngle(c.a).Suplementari().angle, c.supl, 1e-9);
        EXPECT_NEAR(TAngle(c.a).Complementari().angle, c.compl_, 1e-9);
    }
}

TEST(ProbeGeomBasic, IsBeetwenAnglesOrdinaryAndWrapped)
{
    struct Case { double a, from, to; bool inside; };
    // A start greater than the end selects the wrapped reading. The last row lies 5e-8 past the
    // start of an ordinary range, which is close enough to count as the excluded end itself.
    const Case cases[] = {
        {0, 6.0, 0.5, true},       // wrapped range through zero
        {6.0, 6.0, 0.5, true},     // wrapped range holds its ends
        {0.5, 6.0, 0.5, true},
        {3.0, 6.0, 0.5, false},
        {0.5, 0.5, 1.0, false},    // ordinary range excludes its ends
        {1.0, 0.5, 1.0, false},
        {0.75, 0.5, 1.0, true},
        {0.5 + 5e-8, 0.5, 1.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " in " << c.from << ".." << c.to);
        EXPECT_EQ(TAngle(c.a).IsBeetwenAngles(TAngle(c.from), TAngle(c.to)), c.inside);
    }
}

TEST(ProbeGeomBasic, VectorAnglesBisectorAndRotation)
{
    // The result is the receiver's direction minus the argument's, brought into one turn: 90 - 0
    // gives a quarter turn, and 0 - 90 gives three quarters. Swapping the operands therefore
    // changes the answer. AngleComplementari is the rest of the full turn, not of a right angle.
    EXPECT_NEAR(TVector(0, 1).Angle(TVector(1, 0)).angle, 1.5707963268, 1e-9);
    EXPECT_NEAR(TVector(1, 0).Angle(TVector(0, 1)).angle, 4.7123889804, 1e-9);
    EXPECT_NEAR(TVector(0, 1).AngleComplementari(TVector(1, 0)).angle, 4.7123889804, 1e-9);
    EXPECT_EQ(TVector(0, 0).Angle(TVector(1, 0)).angle, 0);
    EXPECT_NEAR(TVector(1, 0).Angle(TVector(1, 0)).angle, 0, 1e-9);

    TVector out(9, 9);
    // Opposite vectors cancel when added, so their bisector cannot come from the sum. The expected
    // answer is the receiver's perpendicular on its clockwise side, (0, -1).
    EXPECT_EQ(TVector(1, 0).Bisectriu(TVector(-1, 0), out), 0);
    EXPECT_NEAR(out.x, 0, kTol);
    EXPECT_NEAR(out.y, -1, kTol);
    // Lengths must not weigh in: adding (2, 0) and (0, 5) directly would lean towards the second
    // vector, whereas the expected unit result lies at exactly 45 degrees.
    EXPECT_EQ(TVector(2, 0).Bisectriu(TVector(0, 5), out), 0);
    EXPECT_NEAR(out.x, std::sqrt(0.5), 1e-9);
    EXPECT_NEAR(out.y, std::sqrt(0.5), 1e-9);
    out = TVector(9, 9);
    EXPECT_EQ(TVector(0, 0).Bisectriu(TVector(0, 5), out), -1);

    TVector z(0, 0);
    // A zero vector has no direction to keep, so normalising returns 0 and leaves it at zero
    // instead of dividing by its length.
    EXPECT_EQ(z.Normalitzar(), 0);
    EXPECT_EQ(z.x, 0);
    TVector r = TVector(1, 0).CrearAngle(-1.5707963268);
    EXPECT_NEAR(r.x, 0, 1e-9);
    EXPECT_NEAR(r.y, -1, 1e-9);

    // The result lies on the ray from the argument through the receiver, 5 units past the
    // receiver: (3, 4) + 5 * (0.6, 0.8) = (6, 8). When both points coincide there is no ray, and
    // the receiver's own position comes back.
    TPunt o = TPunt(3, 4).GetOposat(TPunt(0, 0), 5);
    EXPECT_NEAR(o.x, 6, 1e-12);
    EXPECT_NEAR(o.y, 8, 1e-12);
    o = TPunt(1, 1).GetOposat(TPunt(1, 1), 5);
    EXPECT_EQ(o.x, 1);
    EXPECT_EQ(o.y, 1);
}

TEST(ProbeGeomBasic, MatrixInvertAndBuilders)
{
    TMatriu nearSingular(1e-4, 0, 0, 5e-4, 3, 4); // det 5e-8
    const TMatriu before = nearSingular;
    // The determinant is not zero, yet it is small enough to be refused. A refused inversion must
    // leave the matrix as it was, so that a caller who gets -1 still holds usable values.
    EXPECT_EQ(nearSingular.Invert(), -1);
    EXPECT_TRUE(nearSingular == before);

    TMatriu m(2, 1, -1, 3, 5, -7);
    TMatriu inv = m;
    ASSERT_EQ(inv.Invert(), 0);
    TPunt p = Apply(inv, Apply(m, TPunt(1.5, -2.5)));
    EXPECT_NEAR(p.x, 1.5, 1e-12);
    EXPECT_NEAR(p.y, -2.5, 1e-12);
    TPunt q(4, 9);
    // TransformarInv is given the forward matrix and has to agree with applying the explicitly
    // inverted one.
    q.TransformarInv(m);
    TPunt q2 = Apply(inv, TPunt(4, 9));
    EXPECT_NEAR(q.x, q2.x, 1e-12);
    EXPECT_NEAR(q.y, q2.y, 1e-12);

    TMatriu rot;
    rot.Rotate(1, 0, TAngle::angle90);
    p = Apply(rot, TPunt(2, 0));
    EXPECT_NEAR(p.x, 1, kTol);
    EXPECT_NEAR(p.y, 1, kTol);

    TMatriu box;
    // Maps the first box onto the second: the scales are 4/2 and 8/4, both 2, so (1, 1) goes to
    // (10 + 2, 20 + 2).
    box.Transform(0, 0, 2, 4, 10, 20, 14, 28);
    p = Apply(box, TPunt(1, 1));
    EXPECT_NEAR(p.x, 12, 1e-12);
    EXPECT_NEAR(p.y, 22, 1e-12);
    // A source box only 5e-8 wide would need a division by almost nothing. Transform then leaves
    // the existing matrix alone, whereas the two-rectangle constructor below, having no earlier
    // value to keep, ends up equal to a default matrix.
    TMatriu flat(7, 0, 0, 7, 1, 1);
    flat.Transform(0, 0, 5e-8, 4, 10, 20, 14, 28);
    EXPECT_TRUE(flat == TMatriu(7, 0, 0, 7, 1, 1));

    TMatriu rr(TRectangle(0, 0, 2, 4), TRectangle(10, 20, 14, 28));
    EXPECT_TRUE(rr == TMatriu(2, 0, 0, 2, 10, 20));
    TMatriu deg(TRectangle(3, 0, 3, 4), TRectangle(10, 20, 14, 28));
    EXPECT_TRUE(deg == TMatriu());

    TMatriu sc;
    // Distances take the axis factor without translation and keep their sign: -2 * 3 = -6 along x,
    // then -6 / 4 = -1.5 when undone along y.
    sc.Scale(0, 0, 3, 4);
    double dist = -2;
    sc.AplicarDistX(dist);
    EXPECT_NEAR(dist, -6, 1e-12);
    sc.DesaplicarDistY(dist);
    EXPECT_NEAR(dist, -1.5, 1e-12);
}

TEST(ProbeGeomBasic, ClassifiersRecoverTheirBuilders)
{
    TMatriu r;
    // The centre is recovered as the point the matrix leaves in place. Only the matrix is passed
    // on, so the angle and both centre coordinates have to be worked out from its six numbers.
    r.Rotate(3, 4, TAngle(0.5236));
    double x0 = 0, y0 = 0;
    TAngle a;
    ASSERT_EQ(r.EsRotacio(x0, y0, a), 1);
    EXPECT_NEAR(x0, 3, 1e-6);
    EXPECT_NEAR(y0, 4, 1e-6);
    EXPECT_NEAR(a.angle, 0.5236, 1e-9);

    TMatriu s;
    s.Skew(2, 3, TAngle(0.3), TAngle(0.2));
    TAngle ax, ay;
    ASSERT_EQ(s.EsInclinacio(x0, y0, ax, ay), 1);
    EXPECT_NEAR(x0, 2, 1e-9);
    EXPECT_NEAR(y0, 3, 1e-9);
    EXPECT_NEAR(ax.angle, 0.3, 1e-9);
    EXPECT_NEAR(ay.angle, 0.2, 1e-9);

    double sx = 0, sy = 0;
    // The outputs start at 9 to show that they are written even when the answer is 0. An identity
    // matrix is reported as no scaling, with factors of 1 and the centre at the origin.
    x0 = y0 = 9;
    EXPECT_EQ(TMatriu().EsEscalat(x0, y0, sx, sy), 0);
    EXPECT_EQ(sx, 1);
    EXPECT_EQ(sy, 1);
    EXPECT_EQ(x0, 0);
    EXPECT_EQ(y0, 0);
    TMatriu k;
    // The centre has to be worked back from the translation: scaling x by 3 about 5 stores 5 * (1
    // - 3) = -10, and -10 / (1 - 3) gives 5 again. That division has no answer on an axis whose
    // factor is 1.
    k.Scale(5, -2, 3, 0.5);
    ASSERT_EQ(k.EsEscalat(x0, y0, sx, sy), 1);
    EXPECT_NEAR(x0, 5, 1e-12);
    EXPECT_NEAR(y0, -2, 1e-12);

    double dx = 0, dy = 0;
    EXPECT_EQ(TMatriu().EsMoviment(dx, dy), 0);
    EXPECT_EQ(TMatriu(1, 0, 0, 1, 3, -4).EsMoviment(dx, dy), 1);
    EXPECT_EQ(dx, 3);
    EXPECT_EQ(dy, -4);

    // Uniform here means a rotation with one common scale. The mirror keeps all lengths but
    // reverses orientation, so it fails just as unequal factors do.
    TMatriu uni;
    uni.Rotate(0, 0, TAngle(1.0));
    uni *= 2.0;
    EXPECT_TRUE(uni.EsTransfUniforme());
    TMatriu mirror;
    mirror.Scale(0, 0, 1, -1);
    EXPECT_FALSE(mirror.EsTransfUniforme());
    TMatriu uneven;
    uneven.Scale(0, 0, 1, 2);
    EXPECT_FALSE(uneven.EsTransfUniforme());
}

TEST(ProbeGeomBasic, ProductIsCompositionProperty)
{
    // The fixed seed repeats the same 200 cases on every run. They pin the order of a product: m *
    // n applies n first and then m, and m *= n multiplies on the right in the same way.
    std::mt19937 rng(37);
    std::uniform_real_distribution<double> u(-10, 10);
    for (int i = 0; i < 200; ++i) {
        TMatriu m(u(rng), u(rng), u(rng), u(rng), u(rng), u(rng));
        TMatriu n(u(rng), u(rng), u(rng), u(rng), u(rng), u(rng));
        TPunt p(u(rng), u(rng));
        TPunt viaProduct = Apply(m * n, p);
        TPunt composed = Apply(m, Apply(n, p));
        ASSERT_NEAR(viaProduct.x, composed.x, 1e-9);
        ASSERT_NEAR(viaProduct.y, composed.y, 1e-9);
        TMatriu acc = m;
        acc *= n;
        ASSERT_TRUE(acc == m * n);
    }
}

TEST(ProbeGeomBasic, RectangleBuilderCapacity)
{
    TPSPunt out[5];
    // The marker flags reveal a partial write. With room for 4 nodes the builder must report the 5
    // it needs and touch none of them; a null buffer gives the same count, so a caller can ask for
    // the size first.
    for (TPSPunt& n : out)
        n = TPSPunt(-1, -1, 0xABCD);
    EXPECT_EQ(TPSPunt::CrearRectangle(0, 0, 2, 3, out, 4), 5);
    for (const TPSPunt& n : out)
        EXPECT_EQ(n.flags, 0xABCD);
    EXPECT_EQ(TPSPunt::CrearRectangle(0, 0, 2, 3, nullptr, 5), 5);
    EXPECT_EQ(TPSPunt::CrearRectangle(0, 0, 2, 3, out, 5), 5);
    // The outline goes up the left side first and repeats the first corner to close. Kind 0 starts
    // a path and kind 4 ends a straight line, hence one start and four lines.
    const double xy[5][2] = {{0, 0}, {0, 3}, {2, 3}, {2, 0}, {0, 0}};
    const uint16_t kinds[5] = {0, 4, 4, 4, 4};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(out[i].x, xy[i][0]);
        EXPECT_EQ(out[i].y, xy[i][1]);
        EXPECT_EQ(out[i].flags, kinds[i]);
    }
}

TEST(ProbeGeomBasic, ConcatenarJoins)
{
    const TPSPunt first[] = {{0, 0, 0}, {1, 0, 4}, {1, 1, 4}};
    const TPSPunt second[] = {{1, 1, 0 | 0x100}, {2, 1, 4}, {2, 2, 4}};
    int total = 0;
    // The returned array belongs to the caller, here held by the unique_ptr. With 1 as last
    // argument the second path's start node, which repeats (1, 1), is left out: 3 + 3 - 1 = 5
    // nodes, and index 3 is already (2, 1).
    std::unique_ptr<TPSPunt[]> joined(TPSPunt::Concatenar(first, 3, second, 3, total, 1));
    ASSERT_EQ(total, 5);
    EXPECT_EQ(joined[0].Kind(), 0);
    for (int i = 1; i < 5; ++i)
        EXPECT_NE(joined[i].Kind(), 0) << i;
    EXPECT_EQ(joined[3].x, 2);

    // With 0 no node is dropped. The second path's start turns into a line node, since a start
    // left in the middle would split the result into two paths.
    joined.reset(TPSPunt::Concatenar(first, 3, second, 3, total, 0));
    ASSERT_EQ(total, 6);
    EXPECT_EQ(joined[3].Kind(), 4);
    EXPECT_EQ(joined[3].flags & 0x100, 0x100); // other bits kept

    // A first path that does not start with a start node gets one.
    const TPSPunt lineStart[] = {{5, 5, 4 | 0x8}};
    // Only the kind bits are cleared: 4 | 0x8 becomes 0x8, so the node keeps its smoothness.
    joined.reset(TPSPunt::Concatenar(lineStart, 1, second, 3, total, 0));
    ASSERT_EQ(total, 4);
    EXPECT_EQ(joined[0].flags, 0x8);
}

// Concatenating onto an empty path is how a path is built up from nothing.
TEST(ProbeGeomBasic, ConcatenarWithAnEmptyPath)
{
    const TPSPunt second[] = {{1, 1, 0}, {2, 1, 4}, {2, 2, 4}};
    int total = -1;
    // The join is requested, but there is no earlier node for the second path's start to merge
    // with, so all three nodes stay. The total begins at -1 to show that it is written.
    std::unique_ptr<TPSPunt[]> joined(TPSPunt::Concatenar(nullptr, 0, second, 3, total, 1));
    ASSERT_EQ(total, 3);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(joined[0].Kind(), 0);
    EXPECT_EQ(joined[2].y, 2);

    joined.reset(TPSPunt::Concatenar(second, 3, nullptr, 0, total, 1));
    EXPECT_EQ(total, 3);
    joined.reset(TPSPunt::Concatenar(nullptr, 0, nullptr, 0, total, 1));
    EXPECT_EQ(total, 0);
}

TEST(ProbeGeomBasic, InvertirMovesKindsAndSmoothness)
{
    TPSPunt path[] = {{0, 0, 0},          {1, 0, 1 | 0x08},       {2, 0, 2 | 0x10},
                      {3, 0, 3 | 0x10 | 0x100}, {4, 0, 4 | 0x08}};
    TPSPunt::Invertir(path, 5);
    // A node's kind describes the piece that ends there, so reversing moves it to the piece's
    // other end. The line's 4 goes from x = 4 to x = 3, the curve's 3 goes from x = 3 to x = 0,
    // and the two handles swap 1 and 2.
    const int kinds[] = {0, 4, 1, 2, 3};
    // Smoothness of line and curve ends travels with the kind: the 1 at x = 4 moves to x = 3, and
    // the 2 at x = 3 moves to x = 0. The handles at x = 2 and x = 1 keep their own values, and the
    // new start has none.
    const int smooth[] = {0, 1, 2, 1, 2};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(path[i].x, 4 - i);
        EXPECT_EQ(path[i].Kind(), kinds[i]);
        EXPECT_EQ(path[i].Smoothness(), smooth[i]);
        EXPECT_EQ(path[i].flags & ~0x1F, 0);
    }
    TPSPunt::Invertir(path, 0);
}

TEST(ProbeGeomBasic, ShiftClosedSquare)
{
    const TPSPunt square[] = {{0, 0, 0}, {0, 1, 4}, {1, 1, 4 | 0x08}, {1, 0, 4}, {0, 0, 4}};
    TPSPunt p[5];
    std::memcpy(p, square, sizeof p);
    // Shift works in place and returns the same pointer. First and last node coincide, so the old
    // closing copy of (0, 0) is merged and the new start (1, 1) is repeated at the end, which
    // keeps the count at 5. Its 0x08 bit appears on both copies.
    EXPECT_EQ(TPSPunt::Shift(p, 5, 2), p);
    const double xy[5][2] = {{1, 1}, {1, 0}, {0, 0}, {0, 1}, {1, 1}};
    const uint16_t flags[5] = {0x08, 4, 4, 4, 4 | 0x08};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p[i].x, xy[i][0]);
        EXPECT_EQ(p[i].y, xy[i][1]);
        EXPECT_EQ(p[i].flags, flags[i]);
    }
    const TPSPunt curve[] = {{0, 0, 0}, {1, 0, 1}, {1, 1, 2}, {0, 1, 3}, {0, 0, 4}};
    // Indexes 1 and 2 are curve handles, where a path cannot start; -1, 5 and 9 lie outside the
    // array, and 0 is already the start. Each must leave the path unchanged.
    for (int k : {-1, 0, 1, 2, 5, 9}) {
        SCOPED_TRACE(k);
        std::memcpy(p, curve, sizeof p);
        TPSPunt::Shift(p, 5, k);
        // Comparing raw bytes works even if the node type has padding, because the array was
        // filled by memcpy from the same source.
        EXPECT_EQ(std::memcmp(p, curve, sizeof p), 0);
    }
}

// Smoothing must cope with paths too short to have neighbours.
TEST(ProbeGeomBasic, SuavitzarShortPaths)
{
    TPSPunt lone[] = {{3, 3, 0}};
    TPSPunt::SuavitzarSP(lone, 1, 10);
    EXPECT_EQ(lone[0].x, 3);
    TPSPunt pair[] = {{3, 3, 0}, {3, 3, 4}};
    TPSPunt::SuavitzarSP(pair, 2, 10);
    EXPECT_EQ(pair[1].x, 3);
    TPSPunt open[] = {{0, 0, 0}, {1, 0, 4}};
    TPSPunt::SuavitzarSP(open, 2, 10);
    EXPECT_EQ(open[1].Smoothness(), 0);
}

TEST(ProbeGeomBasic, SmoothnessClassAndOffsets)
{
    struct Case { TPunt p0, p1, p2; double deg; int cls; };
    // Class 2 is a straight join with equal lengths, 1 a straight join with unequal lengths, and 0
    // a corner. The last row turns by about 2.9 degrees with lengths 1 and 1.00125, within both
    // the angle limit and the length allowance. A repeated point gives no direction and counts as
    // a corner.
    const Case cases[] = {
        {{0, 0}, {1, 0}, {2, 0}, 10, 2},
        {{0, 0}, {1, 0}, {3, 0}, 10, 1},
        {{0, 0}, {1, 0}, {1, 1}, 10, 0},
        {{0, 0}, {0, 0}, {1, 1}, 10, 0},
        {{0, 0}, {1, 0}, {2, 0.05}, 10, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        EXPECT_EQ(TPSPunt::CalculaSP(c.p0, c.p1, c.p2, c.deg), c.cls);
    }
    // The size is the distance between the first two points. The sign is negative when the first
    // point lies on the same side of the second as the third does, and positive when it lies
    // opposite or the third gives no direction.
    EXPECT_NEAR(TPSPunt::CalculaDistanciaSP({2, 0}, {0, 0}, {1, 0}), -2, 1e-12);
    EXPECT_NEAR(TPSPunt::CalculaDistanciaSP({-2, 0}, {0, 0}, {1, 0}), 2, 1e-12);
    EXPECT_NEAR(TPSPunt::CalculaDistanciaSP({2, 0}, {0, 0}, {0, 0}), 2, 1e-12);

    struct Off { int kind; int dir; int off; };
    // A handle of kind 1 comes right after its curve's start, so the two curve ends are at -1 and
    // +2; for kind 2 they are at -2 and +1. Direction 0 picks the nearer end, and nodes that are
    // not handles give 0.
    const Off offs[] = {{1, -1, -1}, {1, 0, -1}, {1, 1, 2}, {2, -1, -2}, {2, 0, 1},
                        {2, 1, 1},   {0, 1, 0},  {3, -1, 0}, {4, 1, 0}};
    for (const Off& o : offs) {
        SCOPED_TRACE(testing::Message() << o.kind << "/" << o.dir);
        EXPECT_EQ(TPSPunt(0, 0, static_cast<uint16_t>(o.kind)).GetOffsetNodeFort(o.dir), o.off);
    }
}

TEST(ProbeGeomBasic, PointInPolygon)
{
    const TPunt open[] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    const TPunt closed[] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}};
    // The outline must repeat its first point at the end. Without that, even the centre of the
    // square is reported as outside, by both functions.
    EXPECT_FALSE(AfxPuntDinsPoligon({2, 2}, open, 4));
    EXPECT_FALSE(AfxPuntDinsPoligonConvex({2, 2}, open, 4));
    EXPECT_TRUE(AfxPuntDinsPoligon({2, 2}, closed, 5));
    EXPECT_FALSE(AfxPuntDinsPoligon({5, 2}, closed, 5));
    EXPECT_TRUE(AfxPuntDinsPoligonConvex({2, 2}, closed, 5));
    EXPECT_FALSE(AfxPuntDinsPoligonConvex({5, 2}, closed, 5));
    const TPunt tri[] = {{0, 0}, {4, 0}, {0, 0}};
    EXPECT_FALSE(AfxPuntDinsPoligon({1, 0}, tri, 3));
    EXPECT_FALSE(AfxPuntDinsPoligon({1, 0}, nullptr, 0));
}

TEST(ProbeGeomBasic, ConvexTestMatchesGeneralOnRandomConvexPolygons)
{
    std::mt19937 rng(1037);
    std::uniform_real_distribution<double> ang(0, 6.283), rad(1, 5), pt(-6, 6);
    for (int poly = 0; poly < 100; ++poly) {
        const int k = 3 + poly % 8;
        std::vector<double> angles(k);
        for (double& a : angles)
            a = ang(rng);
        // Points on a circle taken in angle order form a convex polygon; unsorted, the edges could
        // cross and the convex test's precondition would fail. Reversing the closed list below
        // keeps it closed, so both winding directions are tried.
        std::sort(angles.begin(), angles.end());
        const double r = rad(rng);
        std::vector<TPunt> ccw;
        for (double a : angles)
            ccw.push_back(TPunt(r * std::cos(a), r * std::sin(a)));
        ccw.push_back(ccw.front());
        std::vector<TPunt> cw(ccw.rbegin(), ccw.rend());
        for (int i = 0; i < 50; ++i) {
            TPunt p(pt(rng), pt(rng));
            const bool general = AfxPuntDinsPoligon(p, ccw.data(), static_cast<int>(ccw.size()));
            ASSERT_EQ(AfxPuntDinsPoligonConvex(p, ccw.data(), static_cast<int>(ccw.size())),
                      general);
            ASSERT_EQ(AfxPuntDinsPoligonConvex(p, cw.data(), static_cast<int>(cw.size())),
                      general);
            ASSERT_EQ(AfxPuntDinsPoligon(p, cw.data(), static_cast<int>(cw.size())), general);
        }
    }
}

TEST(ProbeGeomBasic, ArrayEqualityAndAssignment)
{
    const TPSPunt a[] = {{0, 0, 0}, {1, 1, 4}, {2, 2, 4}};
    // Equality looks at coordinates within a small tolerance and ignores flags, which differ in
    // all three nodes here. A shift of 1e-6 is already too much, and the lengths must match.
    const TPSPunt near[] = {{0, 5e-8, 3}, {1, 1, 0}, {2 - 9e-8, 2, 1}};
    const TPSPunt far[] = {{0, 1e-6, 0}, {1, 1, 4}, {2, 2, 4}};
    EXPECT_TRUE(CArrayPSPunt(a, 3) == CArrayPSPunt(near, 3));
    EXPECT_FALSE(CArrayPSPunt(a, 3) == CArrayPSPunt(far, 3));
    EXPECT_FALSE(CArrayPSPunt(a, 3) == CArrayPSPunt(a, 2));
    EXPECT_EQ(CArrayPSPunt(a, -4).size(), 0u);
    CArrayPSPunt x(a, 3);
    CArrayPSPunt y(far, 2);
    x = y;
    EXPECT_EQ(x.size(), 2u);
    // Self-assignment must not release the storage before copying from it.
    x = x;
    EXPECT_EQ(x.size(), 2u);
}

// ---- Elements ---------------------------------------------------------------------------

TEST(ProbeGeom, RectangleUnionAndIntersection)
{
    // The null rectangle has its minimum above its maximum, so the first point or box merged into
    // it sets all four bounds. Starting from a box at the origin would drag the origin into the
    // union.
    TRectangle r = TRectangle::rctNull;
    r.Unio(2, 3);
    EXPECT_EQ(r.xmin, 2);
    EXPECT_EQ(r.ymin, 3);
    EXPECT_EQ(r.xmax, 2);
    EXPECT_EQ(r.ymax, 3);
    TRectangle u = TRectangle::rctNull;
    u.Unio(TRectangle(1, 1, 2, 2));
    EXPECT_EQ(u.xmin, 1);
    EXPECT_EQ(u.ymax, 2);

    // Touching edges meet only when strict is 0. The gap of 2e-7 is wide enough to count as apart
    // even then.
    const TRectangle a(0, 0, 1, 1), touching(1, 0, 2, 1), apart(1 + 2e-7, 0, 2, 1);
    struct Case { const TRectangle* other; int strict; bool meets; };
    const Case cases[] = {{&touching, 0, true}, {&touching, 1, false}, {&apart, 0, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(a.Interseccio(*c.other, c.strict), c.meets);
        TRectangle box(0, 0, 0, 0);
        EXPECT_EQ(box.Interseccio(a, *c.other, c.strict), c.meets);
    }
    EXPECT_EQ(TRectangle(0, 0, 2, 2).AreaIntersectada(TRectangle(1, 1, 3, 3)), 1);
    EXPECT_EQ(TRectangle(0, 0, 2, 2).AreaIntersectada(TRectangle(3, 3, 4, 4)), 0);

    TSegment crossing, outside;
    // Two points are taken as end points, while four numbers or a point and a vector give a start
    // and a direction. Both ends of this segment lie outside the box, so checking the ends alone
    // would miss the crossing.
    crossing.Init(TPunt(-1, 0.5), TPunt(3, 0.5));
    outside.Init(TPunt(-1, 2), TPunt(3, 2));
    EXPECT_TRUE(a.Interseccio(crossing));
    EXPECT_FALSE(a.Interseccio(outside));

    TRectangle t(0, 0, 2, 2);
    TMatriu rot;
    rot.Rotate(1, 1, TAngle(0.7853981634));
    // The result is the upright box around the turned corners. At 45 degrees each corner lies
    // sqrt(2) from the centre (1, 1), so the box grows instead of turning.
    EXPECT_EQ(t.Transformar(rot), 0);
    EXPECT_NEAR(t.xmin, 1 - std::sqrt(2.0), 1e-9);
    EXPECT_NEAR(t.ymax, 1 + std::sqrt(2.0), 1e-9);
    TMatriu singular(1, 1, 1, 1, 0, 0);
    EXPECT_EQ(t.TransformarInv(singular), -1);

    int n = 0;
    std::unique_ptr<TPSPunt[]> nodes(TRectangle(0, 0, 1, 2).ToPunts(n));
    ASSERT_EQ(n, 5);
    EXPECT_EQ(nodes[2].x, 1);
    EXPECT_EQ(nodes[2].y, 2);
    EXPECT_EQ(nodes[4].Kind(), 4);
    std::unique_ptr<TElementGeom> dup(TLimits(TRectangle(0, 0, 1, 2)).Duplicar());
    EXPECT_NE(dynamic_cast<TLimits*>(dup.get()), nullptr);
}

TEST(ProbeGeom, LinesFromCoefficientsAndParameters)
{
    struct Case { double a, b, c; TPunt p; TVector v; };
    // For ax + by + c = 0 the start is the crossing with the y axis and the direction is (1,
    // -a/b): 0, 2, -4 gives (0, 2) and (1, 0). With b = 0 there is no such crossing, so the point
    // (-c/a, 0) and a vertical direction are used.
    const Case cases[] = {
        {0, 2, -4, {0, 2}, {1, 0}},
        {1, 1, -2, {0, 2}, {1, -1}},
        {2, 0, -4, {2, 0}, {0, 1}},
    };
    for (const Case& c : cases) {
        TRecta l(c.a, c.b, c.c);
        EXPECT_NEAR(l.p.x, c.p.x, 1e-12);
        EXPECT_NEAR(l.p.y, c.p.y, 1e-12);
        EXPECT_NEAR(l.v.x, c.v.x, 1e-12);
        EXPECT_NEAR(l.v.y, c.v.y, 1e-12);
    }
    TRecta h(0, 1, -2);
    double t = 42;
    EXPECT_EQ(h.GetT(3, 2 + 2e-7, t), 0);
    EXPECT_EQ(h.GetT(3, 2 + 5e-8, t), 1);
    EXPECT_NEAR(t, 3, 1e-12);

    TRecta x, y;
    x.Init(0, 0, 1, 0);
    y.Init(0, 0, 0, 1);
    double u = 9;
    t = 9;
    EXPECT_EQ(x.Interseccio(y, t, u), 1);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(u, 0);
    TRecta par;
    par.Init(0, 1, 2, 0);
    EXPECT_EQ(x.Interseccio(par, t, u), 0);
    TRecta deg;
    // Two equal points define no direction, so Init returns -1, yet the point is still stored.
    EXPECT_EQ(deg.Init(TPunt(1, 1), TPunt(1, 1)), -1);
    EXPECT_EQ(deg.p.x, 1);
}

TEST(ProbeGeom, ClipOfLinesAndSegments)
{
    const TRectangle box(0, 0, 4, 4);
    struct Case { TPunt p; TVector v; int result; double t0, t1; };
    const Case lines[] = {
        {{-5, 1}, {1, 0}, 1, 5, 9},
        {{0, 0}, {1, 1}, 0, 0, 0},           // corner to corner: four crossings
        {{0, 1}, {1, 2}, 1, 0, 1.5},         // left side then top
        {{-1, 9}, {1, 0}, 0, 0, 0},          // misses the box
        {{0, 2}, {0, 1}, 1, -2, 2},          // collinear with the left side (length units)
    };
    for (const Case& c : lines) {
        SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y);
        TRecta l;
        l.Init(c.p, c.v);
        // The markers make an unwritten parameter stand out. They are compared only when a clip is
        // reported, so the values left after a 0 are not pinned.
        double t0 = -99, t1 = -99;
        ASSERT_EQ(l.Clip(box, t0, t1), c.result);
        if (c.result) {
            EXPECT_NEAR(t0, c.t0, 1e-9);
            EXPECT_NEAR(t1, c.t1, 1e-9);
        }
    }
    TSegment s;
    // A segment's parameter is a fraction of its length, so the clip is also limited to 0..1.
    // Moving 10 units from x = -5, it enters at 5/10 and leaves at 9/10, whereas the inner segment
    // keeps its whole range.
    s.Init(-5, 1, 10, 0);
    double t0, t1;
    ASSERT_EQ(s.Clip(box, t0, t1), 1);
    EXPECT_NEAR(t0, 0.5, 1e-12);
    EXPECT_NEAR(t1, 0.9, 1e-12);
    TSegment inner;
    inner.Init(2, 1, 1, 0);
    ASSERT_EQ(inner.Clip(box, t0, t1), 1);
    EXPECT_NEAR(t0, 0, 1e-12);
    EXPECT_NEAR(t1, 1, 1e-12);
    TSegment beyond;
    beyond.Init(5, 1, 1, 0);
    EXPECT_EQ(beyond.Clip(box, t0, t1), 0);
    TSegment out;
    ASSERT_EQ(s.Clip(box, out), 1);
    EXPECT_NEAR(out.p.x, 0, 1e-12);
    EXPECT_NEAR(out.v.x, 4, 1e-12);
}

TEST(ProbeGeom, LineThroughBoxParameters)
{
    const TRectangle box(0, 0, 4, 4);
    struct Case { TPunt p; TVector v; double t0, t1; };
    // The parameters follow the order of the sides, so t0 can exceed t1 and callers must not
    // assume an increasing range. In the last row y reaches 4 at t = 2 and 0 at t = 0, and the top
    // comes first.
    const Case cases[] = {
        {{2, -1}, {0, 2}, 0.5, 2.5},  // vertical: bottom then top
        {{-1, 1}, {2, 0}, 0.5, 2.5},  // horizontal: left then right
        {{0, 0}, {1, 2}, 0, 2},       // same signs: bottom crossing first
        {{0, 0}, {-1, 2}, 2, 0},      // opposite signs: top crossing first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v.x << "," << c.v.y);
        TRecta l;
        l.Init(c.p, c.v);
        double t0 = -99, t1 = -99;
        ASSERT_EQ(l.Interseccio(box, t0, t1), 1);
        EXPECT_NEAR(t0, c.t0, 1e-9);
        EXPECT_NEAR(t1, c.t1, 1e-9);
    }
}

TEST(ProbeGeom, SegmentIntersectionFlags)
{
    TSegment a, b;
    a.Init(0, 0, 1, 0);
    b.Init(0, 0, 0, 1);
    double t = 9;
    // The third argument is a set of bits that exclude end points: 1 the start of this segment, 2
    // its end, 4 the start of the other. Both segments meet at their starts here, so 1 and 4 each
    // reject the hit and 2 | 8 leaves it.
    EXPECT_FALSE(a.Interseccio(b, t, 1, 0));
    EXPECT_TRUE(a.Interseccio(b, t, 0, 0));
    EXPECT_NEAR(t, 0, 1e-12);
    EXPECT_FALSE(a.Interseccio(b, t, 4, 0)); // u = 0 excluded
    EXPECT_TRUE(a.Interseccio(b, t, 2 | 8, 0));

    TSegment c;
    c.Init(1, 0, 0, 1); // starts at a's end
    EXPECT_TRUE(a.Interseccio(c, t, 0, 1));
    EXPECT_NEAR(t, 1, 1e-12);
    EXPECT_FALSE(a.Interseccio(c, t, 2, 1));
    // Shared end of collinear segments found by the end-point pass, not by the lines.
    TSegment d;
    d.Init(1, 0, 1, 0);
    EXPECT_TRUE(a.Interseccio(d, t, 0, 1));
    EXPECT_FALSE(a.Interseccio(d, t, 0, 0));

    TSegment far;
    far.Init(5, -1, 0, 2);
    EXPECT_FALSE(a.Interseccio(far, t, 0, 0));
    TRecta vertical;
    // A line has no ends, so only the position on the segment is limited. The hit is 7 units
    // behind the line's start point and still counts.
    vertical.Init(0.25, 7, 0, 1);
    EXPECT_TRUE(a.Interseccio(vertical, t, 0));
    EXPECT_NEAR(t, 0.25, 1e-12);
}

TEST(ProbeGeom, IntersectarCutsPieces)
{
    TSegment s;
    s.Init(TPunt(0, 0), TPunt(4, 0));
    struct Case { TPunt a, b; std::vector<double> cuts; };
    // Each cuts list holds the piece boundaries along s, both ends included. An overlap cuts at 1
    // and 3 whichever way the other segment runs, and a touch at the end of s adds no cut, so no
    // piece of zero length appears.
    const Case cases[] = {
        {{2, -1}, {2, 1}, {0, 2, 4}},
        {{1, 0}, {3, 0}, {0, 1, 3, 4}},
        {{3, 0}, {1, 0}, {0, 1, 3, 4}},
        {{0, 0}, {4, 0}, {0, 4}},
        {{5, -1}, {5, 1}, {0, 4}},
        {{0, -1}, {0, 1}, {0, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.x << "," << c.a.y << " " << c.b.x << "," << c.b.y);
        TSegment other;
        other.Init(c.a, c.b);
        std::vector<TSegment> pieces(1); // appended after what is there
        EXPECT_EQ(s.Intersectar(other, pieces), 0);
        // One placeholder plus one piece fewer than there are boundaries gives equal sizes: cuts
        // {0, 2, 4} mean two pieces and a vector of three.
        ASSERT_EQ(pieces.size(), c.cuts.size());
        for (size_t i = 1; i < pieces.size(); ++i) {
            EXPECT_NEAR(pieces[i].p.x, c.cuts[i - 1], 1e-9);
            EXPECT_NEAR(pieces[i].p.x + pieces[i].v.x, c.cuts[i], 1e-9);
            EXPECT_NEAR(pieces[i].p.y, 0, 1e-12);
        }
    }
}

TEST(ProbeGeom, PointOnSegmentDistancesAndParallels)
{
    TSegment s;
    s.Init(0, 0, 1, 0);
    double t = -1;
    // The tolerance is a squared distance: 0.09 off the segment gives 0.0081, under 0.01, but 0.11
    // gives 0.0121. The parameter pointer may be null.
    EXPECT_TRUE(s.PuntEnSegment(TPunt(0.5, 0.09), 0.01, &t));
    EXPECT_NEAR(t, 0.5, 1e-12);
    EXPECT_FALSE(s.PuntEnSegment(TPunt(0.5, 0.11), 0.01, nullptr));
    EXPECT_FALSE(s.PuntEnSegment(TPunt(1.2, 0), 0.01, nullptr));
    TSegment dot;
    dot.Init(2, 2, 0, 0);
    EXPECT_TRUE(dot.PuntEnSegment(TPunt(2.05, 2), 0.01, &t));
    EXPECT_EQ(t, 0);

    // Distances are squared and measured to the nearest end when the point lies beyond it: (3, 0)
    // is 2 from (1, 0), hence 4.
    EXPECT_NEAR(s.DistanciaQ(TPunt(-1, 1)), 2, 1e-12);
    EXPECT_NEAR(s.DistanciaQ(TPunt(3, 0)), 4, 1e-12);
    EXPECT_NEAR(s.DistanciaQ(TPunt(0.5, 3)), 9, 1e-12);

    TSegment right, left;
    // Positive offsets go to the right of the direction of travel, negative ones to the left. A
    // segment without length has no side, so it is refused.
    ASSERT_EQ(s.CrearParalel(1, right), 0);
    EXPECT_NEAR(right.p.y, -1, 1e-12);
    ASSERT_EQ(s.CrearParalel(-1, left), 0);
    EXPECT_NEAR(left.p.y, 1, 1e-12);
    EXPECT_EQ(dot.CrearParalel(1, right), -1);

    TSegment r = s;
    r.Invertir();
    EXPECT_EQ(r.p.x, 1);
    r.Invertir();
    EXPECT_EQ(r.p.x, s.p.x);
    EXPECT_EQ(r.v.x, s.v.x);
    TSegment sub = s.GetSubSegment(0.25, 0.75);
    EXPECT_NEAR(sub.p.x, 0.25, 1e-12);
    EXPECT_NEAR(sub.v.x, 0.5, 1e-12);
}

TEST(ProbeGeom, EllipseOutline)
{
    TPSPunt out[13];
    for (TPSPunt& n : out)
        n = TPSPunt(-9, -9, 0xEEEE);
    EXPECT_EQ(TPSPunt::CrearElipse(TRectangle(0, 0, 4, 2), out, 12), 13);
    for (const TPSPunt& n : out)
        EXPECT_EQ(n.flags, 0xEEEE);
    EXPECT_EQ(TPSPunt::CrearElipse(TRectangle(0, 0, 4, 2), nullptr, 13), 13);
    ASSERT_EQ(TPSPunt::CrearElipse(TRectangle(0, 0, 4, 2), out, 13), 13);
    // Each handle lies this fraction of the radius from its curve end. With radii 2 and 1 the
    // first handle is at x = 2 - 1.10152 = 0.89848. One start and four quarter curves of three
    // nodes each make 13.
    const double k = 0.55076;
    const double want[13][3] = {
        {2, 0, 0},           {2 - 2 * k, 0, 1},   {0, 1 - k, 2},      {0, 1, 3},
        {0, 1 + k, 1},       {2 - 2 * k, 2, 2},   {2, 2, 3},          {2 + 2 * k, 2, 1},
        {4, 1 + k, 2},       {4, 1, 3},           {4, 1 - k, 1},      {2 + 2 * k, 0, 2},
        {2, 0, 3},
    };
    for (int i = 0; i < 13; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(out[i].x, want[i][0], 1e-9);
        EXPECT_NEAR(out[i].y, want[i][1], 1e-9);
        // The added 16 is the smoothness bit 0x10, which every node of the outline carries,
        // including the start.
        EXPECT_EQ(out[i].flags, 16 + static_cast<int>(want[i][2]));
    }
    TPSPunt centred[13];
    ASSERT_EQ(TPSPunt::CrearElipse(2, 1, 2, 1, centred, 13), 13);
    for (int i = 0; i < 13; ++i) {
        EXPECT_NEAR(centred[i].x, out[i].x, 1e-12);
        EXPECT_EQ(centred[i].flags, out[i].flags);
    }
}

TEST(ProbeGeomBasic, ModificaSPAlignsHandles)
{
    // Length of both handles, from offsets of 1 and 0.1. Aligning turns a handle about the middle
    // node without stretching it, so the ends land at 1 - L and 1 + L.
    const double L = std::sqrt(1.01);
    // All three selected: both handles turned onto the mean direction, symmetric.
    TPSPunt p0(0, 0, 2), p1(1, 0.1, 3), p2(2, 0, 1);
    TPSPunt::ModificaSP(p0, p1, p2, 1, 1, 1, 30);
    EXPECT_NEAR(p0.x, 1 - L, 1e-9);
    EXPECT_NEAR(p0.y, 0.1, 1e-9);
    EXPECT_NEAR(p2.x, 1 + L, 1e-9);
    EXPECT_NEAR(p2.y, 0.1, 1e-9);
    EXPECT_EQ(p0.Smoothness(), 2);
    EXPECT_EQ(p1.Smoothness(), 2);
    EXPECT_EQ(p2.Smoothness(), 2);
    EXPECT_EQ(p1.Kind(), 3);

    // Only p0 moves: it lines up with the outgoing handle, marked smooth.
    TPSPunt q0(0, 0, 2), q1(1, 0.1, 3), q2(2, 0, 1);
    // The outgoing handle runs along (1, -0.1), so the incoming one must lie opposite it: (1, 0.1)
    // - (1, -0.1) = (0, 0.2). The node that is not selected keeps both its place and its flags.
    TPSPunt::ModificaSP(q0, q1, q2, 1, 1, 0, 30);
    EXPECT_NEAR(q0.x, 0, 1e-9);
    EXPECT_NEAR(q0.y, 0.2, 1e-9);
    EXPECT_EQ(q0.Smoothness(), 1);
    EXPECT_EQ(q1.Smoothness(), 1);
    EXPECT_EQ(q2.flags, 1);

    // Too sharp a turn, or a zero handle: the selected nodes become corners, nothing moves.
    struct Case { TPunt a, b, c; };
    // The first row turns from about 6 to 90 degrees, far over the limit of 30; in the second the
    // incoming handle has no length and so no direction.
    const Case corners[] = {{{0, 0}, {1, 0.1}, {1, 1.1}}, {{1, 0.1}, {1, 0.1}, {2, 0}}};
    for (const Case& c : corners) {
        TPSPunt r0(c.a.x, c.a.y, 2 | 0x10), r1(c.b.x, c.b.y, 3 | 0x10), r2(c.c.x, c.c.y, 1 | 0x10);
        TPSPunt::ModificaSP(r0, r1, r2, 1, 1, 0, 30);
        EXPECT_EQ(r0.flags, 2);
        EXPECT_EQ(r1.flags, 3);
        EXPECT_EQ(r2.flags, 1 | 0x10);
        EXPECT_EQ(r0.x, c.a.x);
        EXPECT_EQ(r0.y, c.a.y);
    }
}

TEST(ProbeGeomBasic, SuavitzarPathMarksCurveJoins)
{
    // Around (3, 0) the handles lie at (-1, 0.1) and (1, -0.1), already opposite and equally long.
    // The join is therefore marked 2 without moving them, and the path's two ends, with a
    // neighbour on one side only, stay unmarked.
    TPSPunt path[] = {{0, 0, 0}, {1, 1, 1}, {2, 0.1, 2}, {3, 0, 3},
                      {4, -0.1, 1}, {5, 1, 2}, {6, 0, 3}};
    TPSPunt::SuavitzarSP(path, 7, 10);
    EXPECT_EQ(path[2].Smoothness(), 2);
    EXPECT_EQ(path[3].Smoothness(), 2);
    EXPECT_EQ(path[4].Smoothness(), 2);
    EXPECT_NEAR(path[2].x, 2, 1e-9);
    EXPECT_NEAR(path[4].y, -0.1, 1e-9);
    EXPECT_EQ(path[6].Smoothness(), 0);
    EXPECT_EQ(path[0].Smoothness(), 0);
}

TEST(ProbeGeom, ClassRecordsAndPolymorphicCopies)
{
    TSegment s;
    s.Init(1, 2, 3, 4);
    const TRecta& asLine = s;
    // Copying through a base reference must give the full derived object, so the copy still
    // reports TSegment and answers to each class above it.
    std::unique_ptr<TRecta> dup(asLine.Duplicar());
    EXPECT_STREQ(dup->GetRuntimeClass()->name.c_str(), "TSegment");
    EXPECT_TRUE(dup->IsKindOf(TRecta::GetThisClass()));
    EXPECT_TRUE(dup->IsKindOf(TElementGeom::GetThisClass()));
    EXPECT_FALSE(dup->IsKindOf(TRectangle::GetThisClass()));
    EXPECT_EQ(dup->p.x, 1);
    EXPECT_EQ(dup->v.y, 4);
    TLimits lim(TRectangle(0, 0, 1, 1));
    EXPECT_STREQ(lim.GetRuntimeClass()->name.c_str(), "TLimits");
    EXPECT_TRUE(lim.IsKindOf(TRectangle::GetThisClass()));
    EXPECT_EQ(TLimits::limNull.xmin, TRectangle::rctNull.xmin);
    EXPECT_GT(TRectangle::rctNull.xmin, TRectangle::rctNull.xmax);
    EXPECT_LT(TRectangle::rctInf.xmin, -1e300);
}

TEST(ProbeGeom, TransformsOfLinesAndVectors)
{
    TMatriu m;
    m.Rotate(0, 0, TAngle::angle90);
    // The translation is set after the rotation so that it is not turned with it: (1, 0) turns to
    // (0, 1) and then shifts to (5, 1). The line's direction only turns.
    m.e = 5;
    TRecta l;
    l.Init(1, 0, 2, 0);
    EXPECT_EQ(l.Transformar(m), 0);
    EXPECT_NEAR(l.p.x, 5, 1e-9);
    EXPECT_NEAR(l.p.y, 1, 1e-9);
    EXPECT_NEAR(l.v.x, 0, 1e-9);
    EXPECT_NEAR(l.v.y, 2, 1e-9);
    TVector v(2, 0);
    v.Transformar(m); // no translation for vectors
    EXPECT_NEAR(v.x, 0, 1e-9);
    EXPECT_NEAR(v.y, 2, 1e-9);
    v.TransformarInv(m);
    EXPECT_NEAR(v.x, 2, 1e-9);
    EXPECT_NEAR(v.y, 0, 1e-9);

    TRecta out;
    // The perpendicular passes through the given point, and its direction is the line's turned a
    // quarter to the left at the same length: (0, 2) becomes (-2, 0).
    l.CrearPerpendicular(TPunt(1, 1), 0, out);
    EXPECT_NEAR(out.v.x, -2, 1e-9);
    EXPECT_NEAR(out.v.y, 0, 1e-9);
    EXPECT_EQ(out.p.x, 1);

    TMatriu half;
    // A half turn has a sine of zero, so its matrix is also that of a scaling by -1 on both axes.
    // It must still be recognised as a rotation: x becomes 4 - x, which stays put at 2. A pure
    // translation has no fixed point and gives 0.
    half.Rotate(2, 3, TAngle::angle180);
    double x0 = 0, y0 = 0;
    TAngle a;
    ASSERT_EQ(half.EsRotacio(x0, y0, a), 1);
    EXPECT_NEAR(x0, 2, 1e-6);
    EXPECT_NEAR(y0, 3, 1e-6);
    EXPECT_EQ(TMatriu(1, 0, 0, 1, 4, 4).EsRotacio(x0, y0, a), 0);
}
