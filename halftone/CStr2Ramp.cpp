// CStr2Ramp.cpp (halftone)

#include "CStr2Ramp.h"

#include "CBezier.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {

// Table indexes are kept far inside the 64-bit range before they are truncated.
constexpr double kIndexLimit = 1e15;

// Halves move away from zero: 2.5 gives 3 and -2.5 gives -3.
double roundHalfAway(double v)
{
    return std::trunc(v < 0 ? v - 0.5 : v + 0.5);
}

// Parses with the C locale, so "0.5" keeps its fraction even when the program's locale uses a
// decimal comma. Only if that locale cannot be created does atof follow the current one.
double parseDecimal(const char* text)
{
    static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    return cLocale ? strtod_l(text, nullptr, cLocale) : std::atof(text);
}

// Carries the table and its limits through the untyped user pointer of CBezier::Segmentar.
struct ChordTarget
{
    const CStr2Ramp* ramp;
    int maxValue;
    int length;
    int* table;
};

// Returns 0 each time, so the flattening never stops early.
int drawChord(double x0, double y0, double x1, double y1, void* user)
{
    const ChordTarget& target = *static_cast<const ChordTarget*>(user);
    target.ramp->executeLineTo(x0, y0, x1, y1, target.maxValue, target.length, target.table);
    return 0;
}

} // namespace

// Text beyond kMaxText characters is cut off, and strncpy adds no terminator in that case, hence
// the explicit one. A null source leaves an empty text, which yields a ramp of zeros.
CStr2Ramp::CStr2Ramp(const char* source, double period, double maximum, double gamma)
    : period(period), maximum(maximum), gamma(gamma)
{
    text[0] = '\0';
    if (source) {
        std::strncpy(text, source, kMaxText);
        text[kMaxText] = '\0';
    }
}

// Clears the table, then walks the M, L and B commands, drawing from the current point (cx, cy);
// other characters in command position are skipped. With period and maximum 100, length 101,
// maxValue 255 and gamma 1, "M0,0;L100,50" rises from entry 0 to 127 at entry 100, and entry 10
// holds 12.7 rounded to 13.
int CStr2Ramp::CreateRamp(int* table, int length, int maxValue) const
{
    if (!table || length <= 0)
        return 0;
    std::fill(table, table + length, 0);

    double cx = 0.0, cy = 0.0;
    const int end = int(std::strlen(text));
    for (int pos = 0; pos < end;) {
        const char command = text[pos++];
        if (command == 'M') {
            // pos has already moved past the letter, so 1 means the text starts with this M. Only
            // then is a lead-in drawn from the origin; a later M just moves the current point.
            const bool first = pos == 1;
            const double x = _number(pos), y = _number(pos);
            if (first && x > 0)
                executeLineTo(0.0, 0.0, x, y, maxValue, length, table);
            cx = x;
            cy = y;
        }
        else if (command == 'L') {
            const double x = _wrap(_number(pos), cx), y = _number(pos);
            executeLineTo(cx, cy, x, y, maxValue, length, table);
            cx = x;
            cy = y;
        }
        else if (command == 'B') {
            // Each declarator is evaluated in full before the next, which keeps the reads in text
            // order. Moving the _number calls into one argument list would lose that order.
            const double x1 = _wrap(_number(pos), cx), y1 = _number(pos);
            const double x2 = _wrap(_number(pos), cx), y2 = _number(pos);
            const double x3 = _wrap(_number(pos), cx), y3 = _number(pos);
            executeBezierTo(cx, cy, x1, y1, x2, y2, x3, y3, maxValue, length, table);
            cx = x3;
            cy = y3;
        }
    }
    return 0;
}

void CStr2Ramp::executeLineTo(double x0, double y0, double x1, double y1, int maxValue,
                              int length, int* table) const
{
    if (length <= 0)
        return;
    // Scales y by (x / period)^(1 / gamma) over x / period. With gamma 2, period 100 and the point
    // (25, 25), the factor is 0.5 / 0.25, so y becomes 50. Points with x at or below 0 are left
    // alone, which avoids dividing by zero.
    if (gamma != 1.0) {
        if (x0 > 0)
            y0 = std::pow(x0 / period, 1.0 / gamma) * y0 * period / x0;
        if (x1 > 0)
            y1 = std::pow(x1 / period, 1.0 / gamma) * y1 * period / x1;
        y0 = std::min(y0, maximum);
        y1 = std::min(y1, maximum);
    }
    const long long i0 = _index(x0, length);
    long long i1 = _index(x1, length);
    // A segment that ends behind its start runs across the end of the table: with length 100,
    // indexes 90 to 10 become 90 to 110 and fill 90..99, then 0..10.
    if (i1 < i0)
        i1 += length;
    // Nothing is drawn within a single entry, and the slope below cannot divide by zero.
    if (i1 == i0)
        return;

    const double yStart = std::trunc(y0 * maxValue / maximum);
    const double yEnd = std::trunc(y1 * maxValue / maximum);
    const double slope = (yEnd - yStart) / double(i1 - i0);
    // a segment longer than the table only overwrites itself: draw its last turn
    for (long long i = std::max(i0, i1 - length + 1); i <= i1; ++i) {
        double v = roundHalfAway(yStart + slope * double(i - i0));
        // Written as a negated comparison so that NaN also becomes 0; v < 0 would let it through
        // to the integer conversion.
        if (!(v >= 0))
            v = 0;
        v = std::min(v, double(maxValue));
        // The second remainder brings negative indexes into range: with length 100, -3 lands on
        // entry 97.
        table[((i % length) + length) % length] = int(v);
    }
}

void CStr2Ramp::executeBezierTo(double x0, double y0, double x1, double y1, double x2,
                                double y2, double x3, double y3, int maxValue, int length,
                                int* table) const
{
    if (length <= 0)
        return;
    long long span = _index(x3, length) - _index(x0, length);
    if (span < 0)
        span += length;
    // About one chord per two table entries, capped at the table length: a span of 40 gives 20
    // chords. A span of 0 or 1 gives none, so such a curve draws nothing.
    const int chords = int(std::min<long long>(span / 2, length));
    ChordTarget target{this, maxValue, length, table};
    CBezier({x0, y0}, {x1, y1}, {x2, y2}, {x3, y3}).Segmentar(chords, drawChord, &target);
}

long long CStr2Ramp::_index(double x, int length) const
{
    // Scaling by length - 1 puts x = period on the last entry, not back on entry 0.
    double i = std::trunc(x * (length - 1) / period);
    // Only NaN differs from itself; it becomes index 0, since neither clamp nor the integer cast
    // can handle it.
    if (!(i == i))
        i = 0;
    return (long long)std::clamp(i, -kIndexLimit, kIndexLimit);
}

// Reads one number ending at ',' or ';' (or the end of the text) and steps past the separator.
double CStr2Ramp::_number(int& pos) const
{
    char digits[kMaxNumber + 1];
    int n = 0;
    while (text[pos] != '\0' && text[pos] != ',' && text[pos] != ';') {
        // Characters beyond kMaxNumber are dropped but still stepped over, so the next read starts
        // at the right separator.
        if (n < kMaxNumber)
            digits[n++] = text[pos];
        ++pos;
    }
    digits[n] = '\0';
    // At the end of the text pos stays on the terminator, so further reads return 0: "L50" is
    // taken as x 50, y 0.
    if (text[pos] != '\0')
        ++pos;
    return parseDecimal(digits);
}

// An x behind the current one moves forward by whole periods.
double CStr2Ramp::_wrap(double x, double current) const
{
    // With period 100 and a current x of 150, an x of 20 moves by ceil(1.3) = 2 periods to 220.
    // Infinite or NaN values and a period of 0 or less pass through unchanged.
    if (x < current && period > 0 && std::isfinite(x) && std::isfinite(current))
        x += std::ceil((current - x) / period) * period;
    return x;
}
