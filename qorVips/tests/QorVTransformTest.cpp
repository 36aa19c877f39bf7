// QorVTransformTest.cpp (qorVips tests)

#include "QorVTransform.h"

#include <gtest/gtest.h>

#include <cmath>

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
    const Case cases[] = {
        {M_PI / 2, 1.5707963268}, {M_PI, 3.1415926536}, {3 * M_PI / 2, 4.7123889804},
        {0.3, 0.3}, {-0.4, -0.4}, {0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "angle " << c.angle);
        QorVTransform t;
        t.qorRotate(c.angle);
        double angle = -1.0;
        t.qorIsRotated(&angle);
        if (c.angle == M_PI / 2 || c.angle == M_PI || c.angle == 3 * M_PI / 2)
            EXPECT_EQ(angle, c.expected);
        else
            EXPECT_NEAR(angle, c.expected, 1e-12);
    }

    QorVTransform tiny;
    tiny.qorRotate(1e-9);
    EXPECT_TRUE(tiny.qorIsIdentity());

    QorVTransform quarter;
    quarter.qorRotate(M_PI / 2);
    EXPECT_EQ(quarter[0], 0.0);
    EXPECT_EQ(quarter[1], 1.0);
    EXPECT_EQ(quarter[3], -1.0);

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
    QorVTransform c = a;
    c.qorTranslate(1.0, 1.0);
    EXPECT_EQ(a[2], 4.0);
    EXPECT_EQ(c[2], 5.0);

    QorVTransform d;
    d = vips::VDMask(3, 3, 1.0, 0.0, {2, 0, 1, 0, 2, 1, 0, 0, 1});
    EXPECT_EQ(d[0], 2.0);
    EXPECT_THROW(d = vips::VDMask(2, 2), vips::VError);
}
