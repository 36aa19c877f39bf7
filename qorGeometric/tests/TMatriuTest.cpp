// TMatriuTest.cpp (qorGeometric tests)

#include "CAD/Geom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace qorGeom;

namespace {

// The point is taken by value because Transformar changes it in place; the caller's point stays as
// it was.
TPunt apply(const TMatriu& m, TPunt p)
{
    p.Transformar(m);
    return p;
}

// Compares entry by entry; a tolerance of 0 demands exact values.
void expectMatrix(const TMatriu& m, const TMatriu& expected, double tolerance)
{
    EXPECT_NEAR(m.a, expected.a, tolerance);
    EXPECT_NEAR(m.b, expected.b, tolerance);
    EXPECT_NEAR(m.c, expected.c, tolerance);
    EXPECT_NEAR(m.d, expected.d, tolerance);
    EXPECT_NEAR(m.e, expected.e, tolerance);
    EXPECT_NEAR(m.f, expected.f, tolerance);
}

} // namespace

TEST(TMatriu, ProductAppliedToAPointIsTheComposition)
{
    std::mt19937 random(37);
    std::uniform_real_distribution<double> value(-10, 10);
    for (int i = 0; i < 200; ++i) {
        const TMatriu m(value(random), value(random), value(random), value(random),
                        value(random), value(random));
        const TMatriu n(value(random), value(random), value(random), value(random),
                        value(random), value(random));
        const TPunt p(value(random), value(random));
        const TPunt composed = apply(m, apply(n, p));
        // m * n applies n first and then m, so swapping the factors changes the result.
        const TPunt product = apply(m * n, p);
        EXPECT_NEAR(product.x, composed.x, 1e-9);
        EXPECT_NEAR(product.y, composed.y, 1e-9);
        TMatriu inPlace(m);
        inPlace *= n;
        // Exact equality: the in-place product must not read entries it has already overwritten.
        EXPECT_TRUE(inPlace == m * n);
    }
}

TEST(TMatriu, InvertRefusesANearlySingularMatrix)
{
    // The determinant is 5e-8·1, small enough to count as singular though not zero. Invert then
    // returns -1 and must leave the matrix unchanged.
    TMatriu singular(5e-8, 0, 0, 1, 3, 4);
    EXPECT_EQ(singular.Invert(), -1);
    EXPECT_TRUE(singular == TMatriu(5e-8, 0, 0, 1, 3, 4));

    const TMatriu m(2, 1, -1, 3, 5, -7);
    TMatriu inverse(m);
    ASSERT_EQ(inverse.Invert(), 0);
    // The determinant is 2·3 - 1·(-1) = 7, so an inverse exists. The default matrix is the
    // identity, and the product must reach it from both sides.
    expectMatrix(inverse * m, TMatriu(), 1e-12);
    expectMatrix(m * inverse, TMatriu(), 1e-12);
}

TEST(TMatriu, BuildersMapTheirReferencePoints)
{
    TMatriu rotation;
    // Turning about (1, 0) by 90 degrees takes (2, 0), one unit to the right of the centre, to (1,
    // 1), one unit above it.
    rotation.Rotate(1, 0, TAngle::angle90);
    const TPunt turned = apply(rotation, TPunt(2, 0));
    EXPECT_NEAR(turned.x, 1, kTolerance);
    EXPECT_NEAR(turned.y, 1, kTolerance);

    TMatriu scale;
    // The first pair is the centre, which must not move; the second pair holds the factors.
    scale.Scale(2, 3, 4, 5);
    const TPunt fixed = apply(scale, TPunt(2, 3));
    EXPECT_DOUBLE_EQ(fixed.x, 2);
    EXPECT_DOUBLE_EQ(fixed.y, 3);

    TMatriu skew;
    // The point (0, 10) stays fixed. For (1, 14), x becomes 1 + 0.5·(14 - 10) = 3.
    skew.Skew(0, 10, TAngle(std::atan(0.5)), TAngle(0));
    const TPunt sheared = apply(skew, TPunt(1, 14));
    EXPECT_NEAR(sheared.x, 3, 1e-12);   // x moves 0.5 per unit of y beyond 10
    EXPECT_NEAR(sheared.y, 14, 1e-12);

    TMatriu box;
    // Maps the first rectangle's corners onto the second's: x is scaled by 10/10 = 1, y by 40/20 =
    // 2, and the origin lands on (100, 100).
    box.Transform(0, 0, 10, 20, 100, 100, 110, 140);
    expectMatrix(box, TMatriu(1, 0, 0, 2, 100, 100), 0);
    expectMatrix(TMatriu(TRectangle(0, 0, 10, 20), TRectangle(100, 100, 110, 140)), box, 0);
    TMatriu unchanged(box);
    // A source width this close to zero leaves the existing matrix as it was, so the caller keeps
    // its old mapping.
    unchanged.Transform(0, 0, 5e-8, 20, 0, 0, 1, 1);
    EXPECT_TRUE(unchanged == box);
    // A source without width gives the identity.
    EXPECT_TRUE(TMatriu(TRectangle(0, 0, 0, 20), TRectangle(100, 100, 110, 140)) == TMatriu());

    // The two vectors become the images of the x and y axes, and the point becomes the
    // translation.
    const TMatriu frame(TPunt(5, 6), TVector(1, 2), TVector(3, 4));
    EXPECT_TRUE(frame == TMatriu(1, 2, 3, 4, 5, 6));
}

TEST(TMatriu, DistancesKeepTheirSign)
{
    // A distance along x is multiplied by the length of (a, b), √(9 + 16) = 5, and one along y by
    // the length of (c, d), 2. The translation 9, 9 plays no part.
    const TMatriu m(3, 4, 0, 2, 9, 9);
    struct Case { double dist, x, y; };
    const Case cases[] = {{2, 10, 4}, {-2, -10, -4}};
    for (const Case& c : cases) {
        double x = c.dist, y = c.dist;
        m.AplicarDistX(x);
        m.AplicarDistY(y);
        EXPECT_DOUBLE_EQ(x, c.x);
        EXPECT_DOUBLE_EQ(y, c.y);
    }
    TMatriu scale;
    scale.Scale(7, 7, 2, 4);
    double x = 6, y = -8;
    scale.DesaplicarDistX(x);
    scale.DesaplicarDistY(y);
    EXPECT_DOUBLE_EQ(x, 3);
    EXPECT_DOUBLE_EQ(y, -2);
    double px = 15, py = 20;
    // Points, unlike distances, are undone about the centre: 7 + (15 - 7)/2 = 11 and 7 + (20 -
    // 7)/4 = 10.25.
    scale.Desaplicar(px, py);
    EXPECT_DOUBLE_EQ(px, 11);
    EXPECT_DOUBLE_EQ(py, 10.25);
}

TEST(TMatriu, ClassifiersRecogniseTheirKind)
{
    double dx = -1, dy = -1;
    EXPECT_EQ(TMatriu(1, 0, 0, 1, 3, 4).EsMoviment(dx, dy), 1);
    EXPECT_EQ(dx, 3);
    EXPECT_EQ(dy, 4);
    EXPECT_EQ(TMatriu().EsMoviment(dx, dy), 0);
    EXPECT_EQ(TMatriu(2, 0, 0, 1, 3, 4).EsMoviment(dx, dy), 0);

    double x0 = -1, y0 = -1, sx = -1, sy = -1;
    // The identity does not count as a scaling, yet the outputs are still filled with factors 1
    // and centre 0.
    EXPECT_EQ(TMatriu().EsEscalat(x0, y0, sx, sy), 0);
    EXPECT_EQ(sx, 1);
    EXPECT_EQ(sy, 1);
    EXPECT_EQ(x0, 0);
    EXPECT_EQ(y0, 0);
    TMatriu scale;
    scale.Scale(2, 3, 2, 4);
    // The centre is recovered from the translation: e = 2 - 2·2 = -2, and -2/(1 - 2) = 2.
    EXPECT_EQ(scale.EsEscalat(x0, y0, sx, sy), 1);
    EXPECT_DOUBLE_EQ(x0, 2);
    EXPECT_DOUBLE_EQ(y0, 3);
    EXPECT_EQ(sx, 2);
    EXPECT_EQ(sy, 4);

    TMatriu rotation;
    rotation.Rotate(5, -2, TAngle(0.7));
    TAngle angle;
    ASSERT_EQ(rotation.EsRotacio(x0, y0, angle), 1);
    EXPECT_NEAR(x0, 5, 1e-9);
    EXPECT_NEAR(y0, -2, 1e-9);
    EXPECT_NEAR(angle, 0.7, 1e-12);
    EXPECT_EQ(TMatriu().EsRotacio(x0, y0, angle), 0);
    EXPECT_EQ(scale.EsRotacio(x0, y0, angle), 0);

    TMatriu skew;
    skew.Skew(3, 4, TAngle(0.3), TAngle(0.2));
    TAngle ax, ay;
    ASSERT_EQ(skew.EsInclinacio(x0, y0, ax, ay), 1);
    EXPECT_NEAR(x0, 3, 1e-12);
    EXPECT_NEAR(y0, 4, 1e-12);
    EXPECT_NEAR(ax, 0.3, 1e-12);
    EXPECT_NEAR(ay, 0.2, 1e-12);
    EXPECT_EQ(TMatriu().EsInclinacio(x0, y0, ax, ay), 0);

    // A rotation combined with equal factors and a shift stays uniform; a mirrored axis or unequal
    // factors do not.
    TMatriu uniform = rotation * TMatriu(3, 0, 0, 3, 1, 1);
    EXPECT_TRUE(uniform.EsTransfUniforme());
    EXPECT_FALSE(TMatriu(-1, 0, 0, 1, 0, 0).EsTransfUniforme());
    EXPECT_FALSE(TMatriu(2, 0, 0, 1, 0, 0).EsTransfUniforme());
}

TEST(TMatriu, DecompositionSplitsAxisAlignedMatricesOnly)
{
    double rotation = -1, skewX = -1, skewY = -1;
    TMatriu scale;
    scale.Scale(0, 0, 2, 3);
    TMatriu residual =
        scale.DeterminarTipusTransformacio(rotation, skewX, skewY, TPunt(10, 20), 0.5);
    // The translation is rebuilt so that (10, 20) stays in place: 10 - 2·10 = -10 and 20 - 3·20 =
    // -40.
    expectMatrix(residual, TMatriu(2, 0, 0, 3, -10, -40), 1e-12);
    EXPECT_EQ(rotation, 0);
    EXPECT_EQ(skewX, 0);
    EXPECT_EQ(skewY, 0);

    // A mirrored x axis counts as a negative scale, not as a half turn.
    residual = TMatriu(-2, 0, 0, 1, 0, 0).DeterminarTipusTransformacio(rotation, skewX, skewY,
                                                                        TPunt(0, 0), 0.5);
    expectMatrix(residual, TMatriu(-2, 0, 0, 1, 0, 0), 1e-12);
    EXPECT_EQ(rotation, 0);

    // Axes off the axis directions: the matrix comes back unchanged.
    TMatriu turned;
    // TAngle takes radians, hence the division. Thirty degrees is far beyond the limit of 0.5
    // passed below.
    turned.Rotate(0, 0, TAngle(30 / kDegreesPerRadian));
    residual = turned.DeterminarTipusTransformacio(rotation, skewX, skewY, TPunt(0, 0), 0.5);
    EXPECT_TRUE(residual == turned);
}
