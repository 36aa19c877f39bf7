// NVirtualVisionPanelTest.cpp (qorVirtualVision tests)
// The point mapping of a panel and the point-in-polygon test.

#include "NPolygon.h"
#include "NVirtualVisionPanel.h"
#include "VirtualVisionFixtures.h"

#include <gtest/gtest.h>

namespace
{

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
