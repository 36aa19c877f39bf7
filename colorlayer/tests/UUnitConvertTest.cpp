// UUnitConvertTest.cpp (qorOlderLayer tests)
// Conversions between measuring units at a resolution, with divisors of 0 giving 0.

#include "UUnitConvert.h"

#include <gtest/gtest.h>

// Converts values between units by way of pixels and compares them with worked results, first from
// a table for Convert and then through the helpers for resolutions and for distances at 72 an
// inch. Convert takes a value, a resolution per inch, a column width in pixels and the two units.
// No state is shared between the two tests, so rows and checks can be added in any order.
TEST(UUnitConvert, ConvertBetweenUnits)
{
    // The units are plain ints so that a row can hold 9, which names no unit; they are cast at the
    // call.
    struct Case { double value, resolution, columnWidth; int from, to; double expected; };
    // The column rows show the width being counted in pixels: 2.5 columns of 100 are 250 pixels,
    // and 250 / 300 * 72 = 60 points.
    const Case cases[] = {
        {72, 300, 0, kMeasurePoints, kMeasurePixels, 300},
        {25.4, 300, 0, kMeasureMillimeters, kMeasureInches, 1.0},
        {1, 300, 0, kMeasureInches, kMeasureCentimeters, 2.54},
        {2, 72, 0, kMeasureCentimeters, kMeasureMillimeters, 20},
        {1, 100, 0, kMeasureMeters, kMeasureCentimeters, 100},
        {1, 300, 0, kMeasureFactorUnit, kMeasurePixels, 1812},     // 1811.59...
        {300, 300, 0, kMeasurePixels, kMeasureFactorUnit, 0.1656},
        {250, 300, 100, kMeasurePixels, kMeasureColumns, 2.5},
        {2.5, 300, 100, kMeasureColumns, kMeasurePoints, 60},
        // Pixels round half away from zero.
        {0.6, 300, 0, kMeasurePoints, kMeasurePixels, 3},
        {-0.6, 300, 0, kMeasurePoints, kMeasurePixels, -3},
        {2.4, 300, 0, kMeasurePixels, kMeasurePixels, 2.4},        // same unit: unchanged
        // Unknown units: 0 from the source, the pixel value at the target.
        {5, 300, 0, 9, kMeasurePixels, 0},
        {1, 300, 0, kMeasureInches, 9, 300},
        // Divisors of 0 give 0.
        {300, 0, 0, kMeasurePixels, kMeasureInches, 0},
        {300, 0, 0, kMeasurePixels, kMeasurePoints, 0},
        {300, 300, 0, kMeasurePixels, kMeasureColumns, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " from " << c.from << " to " << c.to
                                        << " at " << c.resolution);
        EXPECT_NEAR(UUnitConvert::Convert(c.value, c.resolution, c.columnWidth,
                                          static_cast<MeasureUnits>(c.from),
                                          static_cast<MeasureUnits>(c.to)),
                    c.expected, 1e-9);
    }
}

TEST(UUnitConvert, ResolutionsAndDistances)
{
    EXPECT_DOUBLE_EQ(UUnitConvert::ConvertResolution(100, kResPerCentimeter, kResPerInch), 254);
    EXPECT_DOUBLE_EQ(UUnitConvert::ConvertResolution(254, kResPerInch, kResPerCentimeter), 100);
    EXPECT_DOUBLE_EQ(UUnitConvert::ConvertResolution(254, kResPerInch, kResPerInch), 254);

    EXPECT_DOUBLE_EQ(UUnitConvert::ConvertToStandardRes(300, 300), 72);
    EXPECT_DOUBLE_EQ(UUnitConvert::ConvertToStandardRes(300, 0), 0);
    // This direction gives whole pixels, with halves going away from zero, so -1.5 below becomes
    // -2 and not -1.
    EXPECT_EQ(UUnitConvert::ConvertFromStandardRes(72, 300), 300);
    EXPECT_EQ(UUnitConvert::ConvertFromStandardRes(0.3, 300), 1);      // 1.25 px
    EXPECT_EQ(UUnitConvert::ConvertFromStandardRes(-0.36, 300), -2);   // -1.5 px

    // Distances are points at 72 an inch.
    EXPECT_DOUBLE_EQ(UUnitConvert::ConvertUnitsToDistance(1, 300, 0, kMeasureInches), 72);
    EXPECT_DOUBLE_EQ(UUnitConvert::ConvertUnitsToDistance(150, 300, 0, kMeasurePixels), 36);
    EXPECT_DOUBLE_EQ(UUnitConvert::ConvertUnitsToDistance(2, 300, 100, kMeasureColumns), 48);
    // An inch needs no resolution to become 72 points, but a resolution of 0 still gives 0.
    EXPECT_DOUBLE_EQ(UUnitConvert::ConvertUnitsToDistance(1, 0, 0, kMeasureInches), 0);
    EXPECT_DOUBLE_EQ(UUnitConvert::ConvertDistanceToUnits(72, 300, 0, kMeasureInches), 1);
    // 36.1 / 72 * 300 is about 150.4, so a target in pixels is rounded here too.
    EXPECT_DOUBLE_EQ(UUnitConvert::ConvertDistanceToUnits(36.1, 300, 0, kMeasurePixels), 150);
    EXPECT_DOUBLE_EQ(UUnitConvert::ConvertDistanceToUnits(72, 0, 0, kMeasureInches), 0);
}
