// NUnitConvert.h (qorUtilities)
// Reads lengths written as text with a unit and converts lengths between units.

#pragma once

#include <string>

class NString;

enum UnitTypes : int
{
    kUnitNone = -1,
    kUnitUnknown = -2,
    kUnitMillimeter = 0,
    kUnitCentimeter = 1,
    kUnitMeter = 2,
    kUnitInch = 3,
    kUnitTwelveInches = 4,
    kUnitPixel = 5,
    kUnitPoint = 6,
    kUnitPica = 7,
    kUnitRepeat = 8,
    kUnitPercent = 9
};

extern const char kNDefaultUnitStr[20][16];
extern const long long kNDefaultUnitValue[20];

// A double cut toward zero to an int; INT_MIN for NaN or a value outside the int range.
int cut_to_int32(double value);

class NUnitConvert
{
public:
    static UnitTypes seeUnits(std::string text);
    static UnitTypes seeUnits(NString text);
    static std::string getValue(std::string text);
    static NString getValue(NString text);
    static double unit2eps(std::string text, UnitTypes defaultUnit);
    static double unit2eps(NString text, UnitTypes defaultUnit);
    static int unit2pix(std::string text, int tileSize, double resolution);
    static int unit2pix(NString text, int tileSize, double resolution);
    static double unit2unit(double value, double resolution, UnitTypes from, UnitTypes to);
    static std::string eps2unit(double points, UnitTypes unit, bool withName);
    static std::string unitName(UnitTypes unit);
    static std::string unitShortName(UnitTypes unit);

private:
    static bool _fraction(const std::string& text, UnitTypes defaultUnit, double& value,
                          UnitTypes& unit);
    static UnitTypes _unitOfName(const std::string& name);
};
