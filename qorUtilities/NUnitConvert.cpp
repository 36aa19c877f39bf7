// NUnitConvert.cpp (qorUtilities)

#include "NUnitConvert.h"
#include "NString.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <strings.h>

// Reads lengths such as "2,5 cm" or "1 1/2 in" and converts them with the point, 72 to the inch,
// as common measure. unit2eps turns text into points: _fraction reads texts with a slash, seeUnits
// and getValue the others, and toPoints applies the unit. unit2pix builds on it, unit2unit
// converts number to number through points, and eps2unit writes points as text. The lookups share
// the two tables here, whose order matters. The NString overloads hand their text to the
// std::string ones.
const char kNDefaultUnitStr[20][16] = {
    "pixels", "px", "point", "points", "pt", "millimeter", "mm", "centimeter", "cm", "meter",
    "m", "inch", "in", "pica", "pc", "repeat", "rep", "r", "rp", "%",
};

// Entry i is the unit of name i above, so both tables must change together. A unit's names must
// stay adjacent, because unitShortName returns the entry after the first.
const long long kNDefaultUnitValue[20] = {
    kUnitPixel, kUnitPixel, kUnitPoint, kUnitPoint, kUnitPoint,
    kUnitMillimeter, kUnitMillimeter, kUnitCentimeter, kUnitCentimeter, kUnitMeter,
    kUnitMeter, kUnitInch, kUnitInch, kUnitPica, kUnitPica,
    kUnitRepeat, kUnitRepeat, kUnitRepeat, kUnitRepeat, kUnitPercent,
};

namespace {

const int kUnitCount = 20;
// An inch is 25.4 mm or 72 points, so this is 72 / 25.4 and the next constant its inverse.
const double kPointsPerMillimeter = 2.834645669291339;
const double kMillimetersPerPoint = 0.35277777777777775;

std::string trimSpaces(const std::string& text)
{
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void firstCommaToPoint(std::string& text)
{
    size_t comma = text.find(',');
    if (comma != std::string::npos)
        text[comma] = '.';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads a run of decimal digits at `i`; false when there is none.
bool readDigits(const std::string& text, size_t& i, double& value)
{
    size_t start = i;
    value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i)
        value = value * 10 + (text[i] - '0');
    return i > start;
}

double toPoints(double value, UnitTypes unit)
{
    switch (unit) {
    case kUnitMillimeter: return value * kPointsPerMillimeter;
    case kUnitCentimeter: return value * kPointsPerMillimeter * 10;
    case kUnitMeter: return value * 100 * kPointsPerMillimeter * 10;
    case kUnitInch: return value * 72;
    case kUnitTwelveInches: return value * 864;
    // Other units come back unchanged; unit2pix relies on this to get the bare number of repeats
    // or pixels.
    default: return value;
    }
}

double roundHalfAway(double value)
{
    // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3, while 2.4 gives 2.
    return value < 0 ? std::trunc(value - 0.5) : std::trunc(value + 0.5);
}

std::string fixed(double value, int decimals)
{
    // eps2unit turns away values from 1e51 up, so the digits fit with plenty of room. to_chars
    // writes a point whatever the locale.
    char buffer[400];
    std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value,
                                           std::chars_format::fixed, decimals);
    return std::string(buffer, r.ptr);
}

int firstEntryOf(UnitTypes unit)
{
    if (unit == kUnitTwelveInches)
        return -1;
    for (int i = 0; i < kUnitCount; ++i) {
        if (kNDefaultUnitValue[i] == unit)
            return i;
    }
    return -1;
}

} // namespace

int cut_to_int32(double value)
{
    // The limits lie one outside the int range because the cast drops the fraction: 2147483647.9
    // still gives 2147483647. NaN fails both comparisons, which is why the test is negated.
    if (!(value > static_cast<double>(INT_MIN) - 1.0 && value < static_cast<double>(INT_MAX) + 1.0))
        return INT_MIN;
    return static_cast<int>(value);
}

UnitTypes NUnitConvert::_unitOfName(const std::string& name)
{
    // Unit names are ASCII: a plain ASCII name is compared without building texts.
    if (std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; })) {
        // The lengths must agree first, since strncasecmp looks at name.size() characters only and
        // would take "p" for "pixels".
        for (int i = 0; i < kUnitCount; ++i)
            if (name.size() == strlen(kNDefaultUnitStr[i]) &&
                strncasecmp(name.c_str(), kNDefaultUnitStr[i], name.size()) == 0)
                return static_cast<UnitTypes>(kNDefaultUnitValue[i]);
        return kUnitUnknown;
    }
    NString unitText(name);
    for (int i = 0; i < kUnitCount; ++i) {
        if (unitText.CompareNoCase(kNDefaultUnitStr[i]) == 0)
            return static_cast<UnitTypes>(kNDefaultUnitValue[i]);
    }
    return kUnitUnknown;
}

UnitTypes NUnitConvert::seeUnits(std::string text)
{
    if (text.empty())
        return kUnitNone;
    // A fraction names its unit after the fraction, as unit2eps reads it.
    double value = 0;
    UnitTypes unit = kUnitNone;
    // A text that _fraction refuses is read on below as a plain number with a unit.
    if (text.find('/') != std::string::npos && _fraction(text, kUnitNone, value, unit))
        return unit;
    text = trimSpaces(text);
    firstCommaToPoint(text);

    size_t numberLength = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A sign counts only as the first character. In "12.5mm" the count is 4, which leaves "mm"
        // as the name.
        if ((i == 0 && (c == '-' || c == '+')) || isDigit(c) || c == '.')
            ++numberLength;
    }
    std::string name = numberLength < text.size() ? text.substr(numberLength) : std::string();
    // A name of blanks only gives npos, which the minimum turns into the full length, so that
    // everything is erased.
    name.erase(0, std::min(name.find_first_not_of(' '), name.size()));
    if (name.empty())
        return kUnitNone;
    return _unitOfName(name);
}

UnitTypes NUnitConvert::seeUnits(NString text)
{
    return seeUnits(text.Data(0));
}

std::string NUnitConvert::getValue(std::string text)
{
    // The table names are in lower case. Only ASCII letters are changed, so the bytes of other
    // characters stay intact.
    for (char& c : text)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    // The table order keeps the number clean: "cm" is tried before "m", which would cut "5 cm" to
    // "5 c".
    for (int i = 0; i < kUnitCount; ++i) {
        size_t at = text.find(kNDefaultUnitStr[i]);
        if (at == std::string::npos)
            continue;
        std::string number = text.substr(0, at);
        firstCommaToPoint(number);
        // Spaces go from inside the number too, so "- 5 mm" gives "-5".
        number.erase(std::remove(number.begin(), number.end(), ' '), number.end());
        return number;
    }
    return text;
}

NString NUnitConvert::getValue(NString text)
{
    // The value is made in encoding 0, as the text was read, and then brought to the caller's
    // encoding.
    NString value(getValue(text.Data(0)), 0);
    value.Convert(text.Encoding());
    return value;
}

// A fraction, "a/b" or "w a/b" with an optional sign, then an optional unit word.
bool NUnitConvert::_fraction(const std::string& text, UnitTypes defaultUnit, double& value,
                             UnitTypes& unit)
{
    std::string t = trimSpaces(text);
    firstCommaToPoint(t);
    size_t i = 0;
    double sign = 1;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        sign = t[i++] == '-' ? -1 : 1;

    double whole = 0, numerator = 0, denominator = 0;
    if (!readDigits(t, i, numerator))
        return false;
    // A blank after the first number makes it the whole part, and digits must follow: "1 1/2" is
    // read, "1 /2" is refused.
    if (i < t.size() && isBlank(t[i])) {
        whole = numerator;
        while (i < t.size() && isBlank(t[i]))
            ++i;
        if (!readDigits(t, i, numerator))
            return false;
    }
    if (i >= t.size() || t[i] != '/')
        return false;
    ++i;
    if (!readDigits(t, i, denominator))
        return false;
    while (i < t.size() && isBlank(t[i]))
        ++i;

    // A unit word holds nothing of a number: "1/2.5px" and "1/2/3r" are no fractions.
    std::string word = t.substr(i);
    if (word.find_first_of("0123456789.,/") != std::string::npos)
        return false;
    unit = word.empty() ? defaultUnit : _unitOfName(word);
    // The sign covers the whole part and the fraction: "-1 1/2 in" gives -1.5 with inches, which
    // unit2eps turns into -108 points. A zero denominator gives 0 instead of a division.
    value = denominator == 0 ? 0.0 : sign * (whole + numerator / denominator);
    return true;
}

double NUnitConvert::unit2eps(std::string text, UnitTypes defaultUnit)
{
    if (text.empty())
        return 0;
    double value = 0;
    UnitTypes unit = kUnitNone;
    if (text.find('/') != std::string::npos) {
        // Unlike seeUnits, a text with a slash that is no fraction is not read further and counts
        // as 0.
        if (!_fraction(text, defaultUnit, value, unit))
            return 0;
    } else {
        unit = seeUnits(text);
        // The default replaces a missing unit only; an unknown name stays unknown, and toPoints
        // leaves its number as it is.
        if (unit == kUnitNone)
            unit = defaultUnit;
        value = NString::DoubleValue(getValue(text));
    }
    return toPoints(value, unit);
}

double NUnitConvert::unit2eps(NString text, UnitTypes defaultUnit)
{
    return unit2eps(text.Data(0), defaultUnit);
}

int NUnitConvert::unit2pix(std::string text, int tileSize, double resolution)
{
    UnitTypes unit = seeUnits(text);
    double pixels;
    // Repeats count tiles, so "2 rep" with a tile size of 50 gives 100, and pixels need no
    // resolution. Other lengths go through inches: "1 in" at 96 gives 72 / 72 * 96 = 96.
    if (unit == kUnitRepeat)
        pixels = unit2eps(text, kUnitRepeat) * tileSize;
    else if (unit == kUnitPixel)
        pixels = unit2eps(text, kUnitPixel);
    else
        pixels = unit2eps(text, unit) / 72 * resolution;
    // Adding half before the cut rounds to the nearest pixel, halves away from zero; a result
    // outside the int range gives INT_MIN.
    return cut_to_int32(pixels < 0 ? pixels - 0.5 : pixels + 0.5);
}

int NUnitConvert::unit2pix(NString text, int tileSize, double resolution)
{
    return unit2pix(text.Data(0), tileSize, resolution);
}

double NUnitConvert::unit2unit(double value, double resolution, UnitTypes from, UnitTypes to)
{
    // NaN and huge values are passed through unconverted.
    if (std::isnan(value) || std::fabs(value) >= 1e51)
        return value;
    // Pixels are handled here because they depend on the resolution, which toPoints does not know.
    double points = from == kUnitPixel ? value / resolution * 72 : toPoints(value, from);
    switch (to) {
    case kUnitMillimeter: return points * kMillimetersPerPoint;
    case kUnitCentimeter: return points * kMillimetersPerPoint / 10;
    case kUnitMeter: return points * kMillimetersPerPoint / 10 / 100;
    case kUnitInch: return points / 72;
    case kUnitTwelveInches: return points / 864;
    // Only pixels are rounded to whole numbers: 10 mm at a resolution of 72 is 28.35 and gives 28.
    case kUnitPixel: return roundHalfAway(points / 72 * resolution);
    default: return points;
    }
}

std::string NUnitConvert::eps2unit(double points, UnitTypes unit, bool withName)
{
    if (std::isnan(points) || std::fabs(points) >= 1e51)
        return points > 0 ? "#1.INF" : "-#1.INF";
    std::string text;
    double millimeters = points * kMillimetersPerPoint;
    // The number of decimals depends on the unit: 36 points are "12.7" in millimeters, "1.27" in
    // centimeters and "0.500" in inches.
    switch (unit) {
    case kUnitMillimeter: text = fixed(millimeters, 1); break;
    case kUnitCentimeter: text = fixed(millimeters / 10, 2); break;
    case kUnitMeter: text = fixed(millimeters / 10 / 100, 2); break;
    case kUnitInch: text = fixed(points / 72, 3); break;
    case kUnitTwelveInches: text = fixed(points / 864, 3); break;
    default: text = fixed(points, 0); break;
    }
    if (withName)
        text += " " + unitName(unit);
    return text;
}

std::string NUnitConvert::unitName(UnitTypes unit)
{
    int entry = firstEntryOf(unit);
    return entry < 0 ? std::string() : kNDefaultUnitStr[entry];
}

std::string NUnitConvert::unitShortName(UnitTypes unit)
{
    int entry = firstEntryOf(unit);
    // Percent is the last entry and has no name after it, so its short name is empty.
    if (entry < 0 || entry + 1 >= kUnitCount)
        return std::string();
    return kNDefaultUnitStr[entry + 1];
}
