// QorVTransformTest.cpp (qorVips tests)

#include "QorVTransform.h"

#include <gtest/gtest.h>

#include <cmath>

// Each later step applies to the result of the earlier ones. The point (1, 1) is scaled to (2, 3)
// and then moved to (12, 23); the opposite order would give (22, 63). The scale and the shift must
// also read back unchanged from the combined matrix.
TEST(QorVTransform, ComposesNewStepInFront)
{
    QorVTransform t;
    EXPECT_TRUE(t.qorIsIdentity());
    t.qorScale(2.0, 3.0);
    t.qorTranslate(10.0, 20.0);
    double x = 1.0, y = 1.0;
    t.qorTransPt(&x, &y);
    EXPECT_DOUBLE_EQ(x, 12.0);     // scaled first, then moved
    EXPECT_DOUBLE_EQ(y, 23.0);
    double tx, ty, sx, sy;
    t.qorIsTranslated(&tx, &ty);
    t.qorIsScaled(&sx, &sy);
    EXPECT_DOUBLE_EQ(tx, 10.0);
    EXPECT_DOUBLE_EQ(ty, 20.0);
    EXPECT_DOUBLE_EQ(sx, 2.0);
    EXPECT_DOUBLE_EQ(sy, 3.0);
    EXPECT_FALSE(t.qorIsIdentity());
}

TEST(QorVTransform, RotationAngles)
{
    struct Case { double angle; double expected; };
    // The three quarter turns must come back as exactly these ten-digit constants. 1.5707963268
    // differs from M_PI / 2 by about 5e-12, so even the 1e-12 tolerance used for the other angles
    // would reject the plain value.
    const Case cases[] = {
        {M_PI / 2, 1.5707963268}, {M_PI, 3.1415926536}, {3 * M_PI / 2, 4.7123889804},
        {0.3, 0.3}, {-0.4, -0.4}, {0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "angle " << c.angle);
        QorVTransform t;
        t.qorRotate(c.angle);
        // The start value of -1.0 matches no case, so an angle left unwritten would be noticed
        // even for a rotation of 0.0.
        double angle = -1.0;
        t.qorIsRotated(&angle);
        if (c.angle == M_PI / 2 || c.angle == M_PI || c.angle == 3 * M_PI / 2)
            EXPECT_EQ(angle, c.expected);
        else
            EXPECT_NEAR(angle, c.expected, 1e-12);
    }

    // The identity check itself is exact, as IdentityCheck shows with 1e-9, so a rotation this
    // small has to be dropped by qorRotate.
    QorVTransform tiny;
    tiny.qorRotate(1e-9);
    EXPECT_TRUE(tiny.qorIsIdentity());

    // The comparison is exact: cos(M_PI / 2) in doubles is about 6e-17, so qorRotate has to store
    // a true zero here.
    QorVTransform quarter;
    quarter.qorRotate(M_PI / 2);
    EXPECT_EQ(quarter[0], 0.0);
    EXPECT_EQ(quarter[1], 1.0);
    EXPECT_EQ(quarter[3], -1.0);

    // The centre of a rotation is its fixed point; (5, 5) turned by half a circle about itself
    // stays put.
    QorVTransform about;
    about.qorRotate(5.0, 5.0, M_PI);
    double x = 5.0, y = 5.0;
    about.qorTransPt(&x, &y);
    EXPECT_NEAR(x, 5.0, 1e-12);
    EXPECT_NEAR(y, 5.0, 1e-12);
}

TEST(QorVTransform, CopiesAreCopyOnWrite)
{
    QorVTransform a(1, 0, 0, 1, 4, 5);
    QorVTransform b = a;
    EXPECT_EQ(a.mask(), b.mask());      // shared storage
    b[2] = 7.0;
    EXPECT_NE(a.mask(), b.mask());
    EXPECT_EQ(a[2], 4.0);
    EXPECT_EQ(b[2], 7.0);
    // A composing step has to detach from shared storage just as an element write does: c moves
    // from 4 to 5 while a keeps 4.
    QorVTransform c = a;
    c.qorTranslate(1.0, 1.0);
    EXPECT_EQ(a[2], 4.0);
    EXPECT_EQ(c[2], 5.0);

    QorVTransform d;
    // A mask can be assigned if it is 3 × 3; the 2 × 2 one below throws.
    d = vips::VDMask(3, 3, 1.0, 0.0, {2, 0, 1, 0, 2, 1, 0, 0, 1});
    EXPECT_EQ(d[0], 2.0);
    EXPECT_THROW(d = vips::VDMask(2, 2), vips::VError);
}

TEST(QorVTransform, IdentitiesShareOneMatrixUntilWritten)
{
    // Default objects share one identity matrix, so a write through either [] or () must detach
    // first. Otherwise the object c made further down would start with the 3.0 or 2.0 written
    // here.
    QorVTransform a;
    QorVTransform b;
    EXPECT_EQ(a.mask(), b.mask());
    a[2] = 3.0;
    b(1, 1) = 2.0;                      // column 1, row 1: the vertical scale
    EXPECT_NE(a.mask(), b.mask());
    EXPECT_FALSE(a.qorIsIdentity());
    EXPECT_FALSE(b.qorIsIdentity());
    EXPECT_EQ(b[4], 2.0);
    QorVTransform c;
    EXPECT_TRUE(c.qorIsIdentity());
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(c[i], i % 4 == 0 ? 1.0 : 0.0) << i;
    c.qorScale(2.0, 2.0);
    EXPECT_TRUE(QorVTransform().qorIsIdentity());
    // Columns run from 0 to 2, so column 3 throws instead of reaching into the next row.
    EXPECT_THROW(c(3, 0) = 1.0, vips::VError);
}

TEST(QorVTransform, IdentityCheck)
{
    // Each case changes one coefficient of the identity.
    struct Case { int index; double value; bool identity; };
    // Coefficients are compared by value and without tolerance: -0.0 equals 0.0 and passes, while
    // 1.0 + 1e-15 and 1e-300 are distinct doubles and fail.
    const Case cases[] = {
        {0, 1.0, true},   {4, 1.0, true},    {1, -0.0, true},   {2, -0.0, true},
        {0, -1.0, false}, {4, 1.0 + 1e-15, false}, {1, 1e-300, false}, {3, 0.5, false},
        {2, 1e-9, false}, {5, -2.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "coefficient " << c.index << " = " << c.value);
        QorVTransform t;
        t[c.index] = c.value;
        EXPECT_EQ(t.qorIsIdentity(), c.identity);
    }
    // Identity is judged by the current content, not by how the object was built or changed:
    // shifts of 5 and -5 cancel exactly.
    QorVTransform moved(1, 0, 0, 1, 0, 0);
    EXPECT_TRUE(moved.qorIsIdentity());
    moved.qorTranslate(5.0, 0.0);
    moved.qorTranslate(-5.0, 0.0);
    EXPECT_TRUE(moved.qorIsIdentity());
    moved.qorRotate(M_PI / 2);
    EXPECT_FALSE(moved.qorIsIdentity());
}
