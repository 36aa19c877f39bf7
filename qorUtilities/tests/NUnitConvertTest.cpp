// NUnitConvertTest.cpp (qorUtilities tests)

#include "NUnitConvert.h"

#include "NString.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

// Checks how NUnitConvert reads lengths written as text, converts them to points, pixels or other
// units, and writes them back. A text is split into a number and a unit word; lengths in real
// units meet in points, 72 to the inch, and pixels follow from a resolution. Repeats count tiles
// instead, and pixel and percent values reach points unscaled. The tables hold one text per row
// and print it when a row fails.
TEST(NUnitConvert, SeeUnitsFindsTheNamedUnit)
{
    struct Case { const char* text; int unit; };
    // Case and outer spaces do not matter. A text without a unit word gives -1 and an unknown word
    // gives -2, so callers can apply a default to the first only.
    const Case cases[] = {
        {"  3.5 MM  ", 0}, {"2,5 cm", 1}, {"1m", 2}, {"1in", 3}, {"1 Inch", 3},
        {"12 pt", 6}, {"12 points", 6}, {"5 px", 5}, {"2r", 8}, {"3 rep", 8}, {"50%", 9},
        {"4 pica", 7}, {"12", -1}, {"", -1}, {"  ", -1},
        {"12 furlongs", -2}, {"2 inches", -2},     // only exact names count
    };
    for (const Case& c : cases)
        EXPECT_EQ(NUnitConvert::seeUnits(std::string(c.text)), c.unit) << '"' << c.text << '"';
    EXPECT_EQ(NUnitConvert::seeUnits(NString("3 mm", 4)), 0);
}

TEST(NUnitConvert, GetValueTakesTheNumberPart)
{
    EXPECT_EQ(NUnitConvert::getValue(std::string("12,5 MM")), "12.5");
    EXPECT_EQ(NUnitConvert::getValue(std::string("12,5")), "12,5");   // no unit: no change
    // Spaces inside the number are dropped, so "1 0" reads as 10. The decimal comma turns into a
    // point only when a unit follows.
    EXPECT_EQ(NUnitConvert::getValue(std::string("1 0 mm")), "10");
    NString value = NUnitConvert::getValue(NString("2,5 cm", 4));
    EXPECT_EQ(value.Data(), "2.5");
    EXPECT_EQ(value.Encoding(), 4);
}

TEST(NUnitConvert, LengthsToPoints)
{
    struct Case { const char* text; UnitTypes defaultUnit; double points; };
    // The default unit applies only to a bare number: "12" with inches is 12 * 72 = 864, but "12
    // pt" stays 12. Millimeters go through the inch: 10 / 25.4 * 72 = 28.346.
    const Case cases[] = {
        {"10mm", kUnitPoint, 28.34645669291339},
        {"1in", kUnitPoint, 72},
        {"2,5 cm", kUnitPoint, 70.86614173228347},
        {"1 m", kUnitPoint, 2834.645669291339},
        {"12", kUnitInch, 864},
        {"1", kUnitTwelveInches, 864},
        {"12 pt", kUnitInch, 12},
        {"5 px", kUnitInch, 5},
        {"50%", kUnitInch, 50},
        {"2 inches", kUnitInch, 2},                 // unknown unit: the number as points
        {"", kUnitInch, 0},
        {"12,5", kUnitPoint, 0},                    // the comma stays and does not parse
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(NUnitConvert::unit2eps(std::string(c.text), c.defaultUnit), c.points)
            << '"' << c.text << '"';
    EXPECT_DOUBLE_EQ(NUnitConvert::unit2eps(NString("1 in", 4), kUnitPoint), 72);
}

TEST(NUnitConvert, FractionsAreReadWhole)
{
    struct Case { const char* text; UnitTypes defaultUnit; double points; };
    // The sign covers the whole mixed number: "-1 1/2 in" is -(1 + 1/2) * 72 = -108, not -36. A
    // malformed fraction gives 0 instead of the value of its first part, so "1/2/3r" does not pass
    // as one half.
    const Case cases[] = {
        {"1 3/4 in", kUnitPoint, 126},
        {"3/4in", kUnitPoint, 54},
        {"-1 1/2 in", kUnitPoint, -108},
        {"  1/2  ", kUnitInch, 36},                 // no unit: the default
        {"1/2 pt", kUnitInch, 0.5},
        {"1/2 furlong", kUnitInch, 0.5},            // unknown unit: not converted
        {"3/0 in", kUnitPoint, 0},                  // zero denominator
        {"1 / 2 in", kUnitPoint, 0},                // any other shape
        {"1.5/2 in", kUnitPoint, 0},
        {"/2", kUnitPoint, 0},
        {"1 3/", kUnitPoint, 0},
        {"1/2.5px", kUnitPoint, 0},                 // the unit word holds no number
        {"1/2,5 in", kUnitPoint, 0},
        {"1/2/3r", kUnitPoint, 0},
        {"1//2r", kUnitPoint, 0},
        {"1/2 3/4 in", kUnitPoint, 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(NUnitConvert::unit2eps(std::string(c.text), c.defaultUnit), c.points)
            << '"' << c.text << '"';
    // (1 + 3/4) * 100 pixels per inch; the tile size 0 plays no part because the unit is not a
    // repeat.
    EXPECT_EQ(NUnitConvert::unit2pix(std::string("1 3/4 in"), 0, 100), 175);
}

// A fraction names its unit after the fraction: seeUnits and unit2pix read it as unit2eps does.
TEST(NUnitConvert, FractionsKeepTheirUnit)
{
    struct Case { const char* text; int unit; int pixels; };
    // Repeats multiply the tile: -1/4 * 1000 = -250. Other lengths go through points: "3/4 mm" is
    // 0.75 / 25.4 * 300 = 8.86, rounded to 9, and "36/1" is 36 / 72 * 300 = 150.
    const Case cases[] = {          // tile 1000 pixels, 300 pixels per inch
        {"1/2r", 8, 500}, {"1 1/2 rep", 8, 1500}, {"-1/4r", 8, -250},
        {"1/2px", 5, 1}, {"3/2 px", 5, 2}, {"1 1/2px", 5, 2},
        {"1/2in", 3, 150}, {"3/4 mm", 0, 9}, {"1/2 %", 9, 2},
        {"36/1", -1, 150},              // no unit: points
        {"1/2 furlong", -2, 2},         // unknown unit: points
        {"3/0 r", 8, 0},
        {"1/2.5px", -2, 0},             // no fraction: seeUnits as for any text
        {"1/2/3r", -2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NUnitConvert::seeUnits(std::string(c.text)), c.unit);
        EXPECT_EQ(NUnitConvert::unit2pix(std::string(c.text), 1000, 300), c.pixels);
    }
    // Spaces around the slash stop the text from being a fraction, so what follows the number is
    // no known unit name.
    EXPECT_EQ(NUnitConvert::seeUnits(std::string("1 / 2 in")), -2);   // no fraction: as before
}

// Lengths are finite decimal numbers: "nan", "inf", overflowing and hexadecimal texts read as 0.
TEST(NUnitConvert, OnlyDecimalNumbersAreLengths)
{
    // The C library's number parsing accepts nan, inf and hexadecimal forms, so these must be
    // refused on purpose. The unit is varied because bare numbers, lengths, pixels and repeats are
    // converted differently.
    const char* texts[] = {"nan", "inf", "-inf mm", "nan px", "1e999", "1e999 in", "0x1p4",
                           "0x10 pt", "infinity r"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(NUnitConvert::unit2eps(std::string(text), kUnitPoint), 0.0);
        EXPECT_EQ(NUnitConvert::unit2pix(std::string(text), 1000, 300), 0);
    }
}

TEST(NUnitConvert, LengthsToPixels)
{
    struct Case { const char* text; int tile; double resolution; int pixels; };
    // Halves round away from zero: 0.5 gives 1 and -0.5 gives -1. A plain number with an unknown
    // unit gives 0 pixels here, although unit2eps takes it as points and a fraction such as "1/2
    // furlong" is also read as points.
    const Case cases[] = {
        {"1in", 0, 300, 300}, {"2r", 1000, 72, 2000}, {"12px", 0, 300, 12},
        {"36", 0, 300, 150}, {"0.5px", 0, 72, 1}, {"-0.5px", 0, 72, -1},
        {"1.4px", 0, 72, 1}, {"-1.6 px", 0, 72, -2}, {"12 furlongs", 0, 72, 0},
        {"1e300in", 0, 300, INT_MIN},               // out of range: the cut gives INT_MIN
    };
    for (const Case& c : cases)
        EXPECT_EQ(NUnitConvert::unit2pix(std::string(c.text), c.tile, c.resolution), c.pixels)
            << '"' << c.text << '"';
}

TEST(NUnitConvert, BetweenUnits)
{
    EXPECT_DOUBLE_EQ(NUnitConvert::unit2unit(1, 300, kUnitInch, kUnitPixel), 300);
    EXPECT_DOUBLE_EQ(NUnitConvert::unit2unit(300, 300, kUnitPixel, kUnitInch), 1);
    // The resolution may be 0 where neither side is a pixel, since only pixel conversions use it.
    EXPECT_DOUBLE_EQ(NUnitConvert::unit2unit(25.4, 0, kUnitMillimeter, kUnitInch), 1);
    EXPECT_DOUBLE_EQ(NUnitConvert::unit2unit(1, 0, kUnitMeter, kUnitCentimeter), 100);
    EXPECT_DOUBLE_EQ(NUnitConvert::unit2unit(864, 0, kUnitPoint, kUnitTwelveInches), 1);
    // A result in pixels is rounded to a whole number, so 0.3 becomes 0 and -0.5 becomes -1; other
    // targets keep their fraction.
    EXPECT_DOUBLE_EQ(NUnitConvert::unit2unit(0.3, 72, kUnitPoint, kUnitPixel), 0);
    EXPECT_DOUBLE_EQ(NUnitConvert::unit2unit(-0.5, 72, kUnitPoint, kUnitPixel), -1);
    // Pica to percent has no conversion and hands the value back unchanged. The huge value below
    // also comes back unconverted, where multiplying by 25.4 would give 5.08e52.
    EXPECT_DOUBLE_EQ(NUnitConvert::unit2unit(7, 0, kUnitPica, kUnitPercent), 7);
    EXPECT_DOUBLE_EQ(NUnitConvert::unit2unit(2e51, 0, kUnitInch, kUnitMillimeter), 2e51);
    EXPECT_TRUE(std::isnan(NUnitConvert::unit2unit(std::nan(""), 0, kUnitInch, kUnitPoint)));
}

TEST(NUnitConvert, PointsToText)
{
    struct Case { double points; UnitTypes unit; bool withName; const char* text; };
    // The unit sets the decimals: three for inches, two for centimeters and meters, one for
    // millimeters, none for points and pixels. So 72 points, 0.0254 meters, print as "0.03".
    // Values too large print a fixed text without the unit name even when it is asked for, and NaN
    // takes the negative form.
    const Case cases[] = {
        {72, kUnitInch, true, "1.000 inch"},
        {72, kUnitMillimeter, false, "25.4"},
        {72, kUnitCentimeter, true, "2.54 centimeter"},
        {72, kUnitMeter, false, "0.03"},
        {864, kUnitTwelveInches, false, "1.000"},
        {72, kUnitPoint, true, "72 point"},
        {72.4, kUnitPixel, true, "72 pixels"},
        {1e60, kUnitInch, true, "#1.INF"},
        {-1e60, kUnitInch, false, "-#1.INF"},
        {std::numeric_limits<double>::quiet_NaN(), kUnitInch, false, "-#1.INF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NUnitConvert::eps2unit(c.points, c.unit, c.withName), c.text) << c.text;
}

TEST(NUnitConvert, UnitNames)
{
    struct Case { int unit; const char* name; const char* shortName; };
    // Values without a name, among them the -1 and -2 of seeUnits, give empty texts rather than
    // failing. Percent has a name but no short name.
    const Case cases[] = {
        {0, "millimeter", "mm"}, {1, "centimeter", "cm"}, {2, "meter", "m"},
        {3, "inch", "in"}, {4, "", ""}, {5, "pixels", "px"}, {6, "point", "points"},
        {7, "pica", "pc"}, {8, "repeat", "rep"}, {9, "%", ""}, {-1, "", ""}, {-2, "", ""},
        {10, "", ""},
    };
    for (const Case& c : cases) {
        UnitTypes unit = static_cast<UnitTypes>(c.unit);
        EXPECT_EQ(NUnitConvert::unitName(unit), c.name) << c.unit;
        EXPECT_EQ(NUnitConvert::unitShortName(unit), c.shortName) << c.unit;
    }
}

TEST(NUnitConvert, CutToInt32)
{
    EXPECT_EQ(cut_to_int32(-2.7), -2);
    // The fraction is cut before the range counts, so 2147483647.9 still fits.
    EXPECT_EQ(cut_to_int32(2147483647.9), 2147483647);
    EXPECT_EQ(cut_to_int32(-2147483648.9), INT_MIN);
    // Converting an out-of-range double to int is undefined in C++, so such values, NaN and
    // infinity are mapped to INT_MIN. A caller cannot tell that result from a real -2147483648.
    EXPECT_EQ(cut_to_int32(2147483648.0), INT_MIN);
    EXPECT_EQ(cut_to_int32(-1e300), INT_MIN);
    EXPECT_EQ(cut_to_int32(std::nan("")), INT_MIN);
    EXPECT_EQ(cut_to_int32(std::numeric_limits<double>::infinity()), INT_MIN);
}
