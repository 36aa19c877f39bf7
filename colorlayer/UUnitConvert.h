// UUnitConvert.h (qorOlderLayer)
// Converts lengths between measuring units at a resolution in pixels per inch.

#pragma once

enum MeasureUnits : int
{
    kMeasurePixels = 0,
    kMeasurePoints = 1,         // 72 an inch
    kMeasureInches = 2,
    kMeasureMillimeters = 3,
    kMeasureCentimeters = 4,
    kMeasureFactorUnit = 5,     // resolution / 0.1656 pixels a unit
    kMeasureColumns = 6,        // the column width in pixels a unit
    kMeasureMeters = 7,
};

enum ResUnits : int
{
    kResPerInch = 0,
    kResPerCentimeter = 1,
};

// A resolution or column width of 0 that would divide gives 0. A source unit outside 0 to 7
// gives 0, a target unit outside it the value in pixels unchanged.
class UUnitConvert
{
public:
    // To pixels the result is rounded half away from zero.
    static double Convert(double value, double resolution, double columnWidth, MeasureUnits from,
                          MeasureUnits to);
    static double ConvertResolution(double value, ResUnits from, ResUnits to);
    // Pixels at the resolution to points.
    static double ConvertToStandardRes(double value, double resolution);
    // Points to whole pixels at the resolution.
    static long ConvertFromStandardRes(double value, double resolution);
    static double ConvertUnitsToDistance(double value, double resolution, double columnWidth,
                                         MeasureUnits unit);
    static double ConvertDistanceToUnits(double distance, double resolution, double columnWidth,
                                         MeasureUnits unit);
};
