// UUnitConvert.cpp (qorOlderLayer)

#include "UUnitConvert.h"

#include <cmath>
#include <limits>

namespace {

// Used as a divisor in toPixels and as a multiplier in fromPixels, so both must share this one
// value for a round trip to cancel.
constexpr double kFactorUnit = 0.1656;

// a / b, or 0 for a divisor of 0.
double over(double a, double b)
{
    // The test also catches -0.0, which compares equal to 0.0.
    return b == 0.0 ? 0.0 : a / b;
}

// Half away from zero, saturated to long; NaN gives 0.
long roundToLong(double x)
{
    const double r = std::round(x);
    // NaN is the one value unequal to itself; it must leave here because converting it to long is
    // undefined.
    if (!(r == r))
        return 0;
    // With a 64-bit long the maximum becomes 2^63 as a double, one beyond the range, so equality
    // has to saturate as well.
    if (r >= static_cast<double>(std::numeric_limits<long>::max()))
        return std::numeric_limits<long>::max();
    if (r <= static_cast<double>(std::numeric_limits<long>::min()))
        return std::numeric_limits<long>::min();
    return static_cast<long>(r);
}

// First half of Convert: value times the pixels in one unit. 72 points at 300 pixels per inch give
// 72 * 300 / 72 = 300.
double toPixels(double value, double resolution, double columnWidth, int unit)
{
    switch (unit) {
    case kMeasurePixels:        return value;
    case kMeasurePoints:        return value * resolution / 72.0;
    case kMeasureInches:        return value * resolution;
    case kMeasureMillimeters:   return value * resolution / 25.4;
    case kMeasureCentimeters:   return value * resolution / 2.54;
    case kMeasureFactorUnit:    return value * resolution / kFactorUnit;
    case kMeasureColumns:       return value * columnWidth;
    case kMeasureMeters:        return value * resolution / 0.0254;
    default:                    return 0.0;
    }
}

// Second half of Convert, dividing by the same ratios, hence the guard of over(). 300 pixels at
// 300 per inch give 25.4 millimetres.
double fromPixels(double p, double resolution, double columnWidth, int unit)
{
    switch (unit) {
    case kMeasurePixels:        return std::round(p);
    case kMeasurePoints:        return over(p * 72.0, resolution);
    case kMeasureInches:        return over(p, resolution);
    case kMeasureMillimeters:   return over(p * 2.54 * 10.0, resolution);
    case kMeasureCentimeters:   return over(p * 2.54, resolution);
    case kMeasureFactorUnit:    return over(p * kFactorUnit, resolution);
    case kMeasureColumns:       return over(p, columnWidth);
    case kMeasureMeters:        return over(p * 2.54 / 100.0, resolution);
    default:                    return p;
    }
}

} // namespace

double UUnitConvert::Convert(double value, double resolution, double columnWidth,
                             MeasureUnits from, MeasureUnits to)
{
    // Equal units skip the trip through pixels, so a pixel value keeps its fraction here and an
    // unknown unit paired with itself returns the value.
    if (from == to)
        return value;
    return fromPixels(toPixels(value, resolution, columnWidth, from), resolution, columnWidth,
                      to);
}

double UUnitConvert::ConvertResolution(double value, ResUnits from, ResUnits to)
{
    // 100 per centimetre become 254 per inch. Pairs other than the two tested return the value as
    // it is.
    if (from == kResPerCentimeter && to == kResPerInch)
        return value * 2.54;
    if (from == kResPerInch && to == kResPerCentimeter)
        return value / 2.54;
    return value;
}

double UUnitConvert::ConvertToStandardRes(double value, double resolution)
{
    // 150 pixels at 300 per inch give 0.5 * 72 = 36 points.
    return over(value, resolution) * 72.0;
}

long UUnitConvert::ConvertFromStandardRes(double value, double resolution)
{
    // The inverse of ConvertToStandardRes, but in whole pixels: 36 points at 300 per inch give
    // 150.
    return roundToLong(value / 72.0 * resolution);
}

double UUnitConvert::ConvertUnitsToDistance(double value, double resolution, double columnWidth,
                                            MeasureUnits unit)
{
    // The pixel-to-point factor goes on before the unit conversion. One inch at 300 gives 0.24
    // here, and Convert multiplies by 300 to reach 72 points, rounded to a whole number.
    const double distance = over(value, resolution) * 72.0;
    if (unit == kMeasurePixels)
        return distance;
    return Convert(distance, resolution, columnWidth, unit, kMeasurePixels);
}

double UUnitConvert::ConvertDistanceToUnits(double distance, double resolution,
                                            double columnWidth, MeasureUnits unit)
{
    // Rounding to whole pixels comes first, so the returned length describes a pixel count: 72.1
    // points at 300 become 300 pixels, then exactly 1 inch.
    const long pixels = roundToLong(distance / 72.0 * resolution);
    if (unit == kMeasurePixels)
        return static_cast<double>(pixels);
    return Convert(static_cast<double>(pixels), resolution, columnWidth, kMeasurePixels, unit);
}
