// CStringToRamp.cpp (vantelCMM)

#include "CStringToRamp.h"

#include "CBezier.h"
#include "VntNumbers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Plots a text of M, L and B commands into an integer table, where x selects the entry and y gives
// its value. CreateRamp clears the table and carries the current point from command to command,
// and L and B first unwrap x so that the path runs forward. Lines go to _line, which applies
// gamma, while _bezier passes _chord to the curve as a callback that leads back to _line.
// vntBuildRampTable runs this on 8192 entries and then inverts; vntRGBtoHSBSL is a separate colour
// conversion.
constexpr size_t kMaxText = 2047;
constexpr int kVntMax = 8191;
constexpr size_t kMaxNumber = 127;
// Indexes beyond this are not drawn: no table is that long.
constexpr double kMaxIndex = 1e12;

// The cast truncates towards zero, so the half is added away from it: 2.5 gives 3 and -2.5 gives
// -3.
long _round(double v) { return long(v < 0 ? v - 0.5 : v + 0.5); }

long _wrap(long long i, int count)
{
    const long long m = i % count;
    return long(m < 0 ? m + count : m);
}

int _clamp(long v, int maximum) { return int(v < 0 ? 0 : (v > maximum ? maximum : v)); }

// Travels through the callback's void* to _chord. Target is private to the class, so this struct
// cannot name it and holds a void* that _chord casts back.
struct BezierUser
{
    const void* ramp;
    const void* target;
};

} // namespace

CStringToRamp::CStringToRamp(const char* text_, double xRange_, double yRange_, double gamma_)
    : text(text_ ? std::string(text_, strnlen(text_, kMaxText)) : std::string()),
      xRange(xRange_), yRange(yRange_), gamma(gamma_)
{
}

// Each number ends at ',' or ';' (which is consumed) or at the end of the text.
bool CStringToRamp::_readNumbers(size_t& position, double* numbers, int n) const
{
    for (int k = 0; k < n; ++k) {
        const size_t end = std::min(text.find_first_of(",;", position), text.size());
        // Running out of text before n numbers are read fails, and CreateRamp then stops with what
        // it has drawn so far.
        if (position >= text.size())
            return false;
        const std::string number = text.substr(position, std::min(end - position, kMaxNumber));
        numbers[k] = vntStrtod(number.c_str(), nullptr);
        position = end < text.size() ? end + 1 : end;
    }
    return true;
}

// Adds whole multiples of xRange until x is no longer behind currentX. With xRange 100, x 20 after
// 250 needs ceil(2.3) = 3 periods and becomes 320.
double CStringToRamp::_unwrap(double x, double currentX) const
{
    if (!(x < currentX) || !(xRange > 0) || !std::isfinite(x) || !std::isfinite(currentX))
        return x;
    return x + std::ceil((currentX - x) / xRange) * xRange;
}

void CStringToRamp::_line(const Target& t, double x0, double y0, double x1, double y1) const
{
    // Scales y by the ratio of the gamma curve to the straight line at x. With gamma 2 and both
    // ranges 100, the point 25,25 moves to y 50. At x 0 the ratio would divide by zero, so y
    // stays.
    if (gamma != 1.0) {
        if (x0 > 0)
            y0 = y0 * std::pow(x0 / xRange, 1.0 / gamma) * xRange / x0;
        if (x1 > 0)
            y1 = y1 * std::pow(x1 / xRange, 1.0 / gamma) * xRange / x1;
        y0 = std::min(y0, yRange);
        y1 = std::min(y1, yRange);
    }
    const double fi0 = x0 * (t.count - 1) / xRange, fi1 = x1 * (t.count - 1) / xRange;
    const double fv0 = y0 * t.maximum / yRange, fv1 = y1 * t.maximum / yRange;
    for (double v : {fi0, fi1, fv0, fv1})
        if (!std::isfinite(v) || std::fabs(v) > kMaxIndex)
            return;
    const long long i0 = _round(fi0);
    long long i1 = _round(fi1);
    const long v0 = _round(fv0), v1 = _round(fv1);
    // An end before the start belongs to the next pass over the table. If both fall on one entry,
    // nothing is written.
    if (i1 < i0)
        i1 += t.count;
    if (i1 <= i0)
        return;
    const long long span = i1 - i0;
    const double step = double(v1 - v0) / double(span);
    // Only the last pass over the table stays, so earlier ones are not drawn.
    for (long long k = std::max(0LL, span - t.count + 1); k <= span; ++k)
        t.table[_wrap(i0 + k, t.count)] = _clamp(_round(v0 + step * k), t.maximum);
}

int CStringToRamp::_chord(double x0, double y0, double x1, double y1, void* user)
{
    const BezierUser* u = static_cast<const BezierUser*>(user);
    static_cast<const CStringToRamp*>(u->ramp)
        ->_line(*static_cast<const Target*>(u->target), x0, y0, x1, y1);
    return 0;
}

// p holds the current point and the three points of the curve.
void CStringToRamp::_bezier(const Target& t, const double* p) const
{
    const double fs = p[0] * (t.count - 1) / xRange, fe = p[6] * (t.count - 1) / xRange;
    if (!std::isfinite(fs) || !std::isfinite(fe) || std::fabs(fs) > kMaxIndex ||
        std::fabs(fe) > kMaxIndex)
        return;
    const long long is = _round(fs);
    long long ie = _round(fe);
    if (ie < is)
        ie += t.count;
    // One step for two table entries. A span below two entries gives 0 and leaves only the end
    // point to be set below.
    const long long n = (ie - is) / 2;
    if (n > 0 && n <= 4LL * t.count) {
        const CBezier curve({p[0], p[1]}, {p[2], p[3]}, {p[4], p[5]}, {p[6], p[7]});
        BezierUser user{this, &t};
        curve.Segmentar(int(n), &CStringToRamp::_chord, &user);
    }
    const double end = t.maximum * p[7] / yRange;
    if (ie < t.count && std::isfinite(end) && std::fabs(end) < kMaxIndex)
        t.table[_wrap(ie, t.count)] = _clamp(_round(end), t.maximum);
}

// With ranges 100, count 5 and maximum 100, "M0,0;L100,50;" gives 0, 13, 25, 38, 50. Entries the
// path does not reach stay 0, and characters that are no command are skipped one by one.
int CStringToRamp::CreateRamp(int* table, int count, int maximum)
{
    if (!table || count <= 0)
        return 0;
    std::fill(table, table + count, 0);
    const Target target{table, count, maximum};
    double cx = 0, cy = 0;
    size_t position = 0;
    while (position < text.size()) {
        const bool first = position == 0;
        const char command = text[position++];
        double v[6];
        if (command == 'M') {
            if (!_readNumbers(position, v, 2))
                break;
            // A leading move away from 0 still fills the table from the start.
            if (first && v[0] > 0)
                _line(target, 0, 0, v[0], v[1]);
            cx = v[0];
            cy = v[1];
        } else if (command == 'L') {
            if (!_readNumbers(position, v, 2))
                break;
            const double x = _unwrap(v[0], cx);
            _line(target, cx, cy, x, v[1]);
            cx = x;
            cy = v[1];
        } else if (command == 'B') {
            if (!_readNumbers(position, v, 6))
                break;
            // All three x values are unwrapped against the start of the curve, not against each
            // other.
            const double p[8] = {cx, cy, _unwrap(v[0], cx), v[1], _unwrap(v[2], cx), v[3],
                                 _unwrap(v[4], cx), v[5]};
            _bezier(target, p);
            cx = p[6];
            cy = p[7];
        }
    }
    return 0;
}

void vntRGBtoHSBSL(int r, int g, int b, int* hue, int* hsbS, int* hsbB, int* hslS, int* hslL)
{
    const int mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
    *hsbB = mx;
    *hslL = int((mx + mn) / 2.0);
    const int delta = mx - mn;
    if (delta == 0) {
        *hue = *hsbS = *hslS = 0;
        return;
    }
    *hsbS = int(8191.0 * delta / mx);
    *hslS = *hslL <= 4095 ? int(8191.0 * delta / (mx + mn))
                          : int(8191.0 * delta / (16382 - mx - mn));
    // Each hue is a difference of two such terms plus the offset of the largest channel. Full
    // magenta gives 4095.5 - 5460.67 = -1365.17, which the wrap below turns into 6826.
    auto t = [&](int c) { return ((mx - c) / 6.0 + delta / 2.0) * 8191.0 / delta; };
    double h;
    if (r == mx)
        h = t(b) - t(g);
    else if (g == mx)
        h = 2730.33333334 + t(r) - t(b);
    else
        h = 5460.66666667 + t(g) - t(r);
    if (h < 0)
        h += 8191;
    *hue = int(h + 0.5);
}

void vntBuildRampTable(const char* text, double xRange, double yRange, bool invertX,
                       bool invertY, double gamma, int* table)
{
    CStringToRamp(text, xRange, yRange, gamma).CreateRamp(table, 8192, kVntMax);
    // Entries the text never reached are inverted too, so an empty text gives 8191 throughout.
    if (invertY)
        for (int i = 0; i < 8192; ++i)
            table[i] = kVntMax - table[i];
    if (invertX)
        std::reverse(table, table + 8192);
}
