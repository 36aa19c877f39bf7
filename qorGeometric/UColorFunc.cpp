// UColorFunc.cpp (qorGeometric)

#include "UColorFunc.h"

#include "CAD/GeomBasic.h"
#include "CAD/TBezier.h"
#include "CAD/TChebFit.h"
#include "CAD/TRecta.h"
#include "UNaturalCubicSpline.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

constexpr double kPi = 3.1415926536;
// Marks a table entry that no path has written. Both raster paths clamp their values to zero or
// more, so it cannot collide with a real one.
constexpr int kUnset = std::numeric_limits<int>::min();

// Truncation toward zero that saturates; NaN gives 0.
int toInt(double v)
{
    if (std::isnan(v))
        return 0;
    // The limits are tested before the cast because converting an out-of-range double to int is
    // undefined.
    if (v >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

int nearest(double v)
{
    // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
    return toInt(v >= 0 ? v + 0.5 : v - 0.5);
}

double cosineWeight(double x)
{
    // Rises from 0 at x = 0 through 0.5 at x = 0.5 to 1 at x = 1, flat at both ends. Past 1 it
    // swings back down rather than extrapolating.
    return (1 - std::cos(x * kPi)) * 0.5;
}

// Entries a path left unset: the first point's output below it, the last point's above it,
// otherwise the entry before.
void fillUnset(std::vector<int>& T, int firstX, int firstY, int lastX, int lastY)
{
    // Must run upwards: a gap copies the entry before it, which by then is already filled. Entry 0
    // has no predecessor and so takes the first point's output.
    for (int v = 0; v < static_cast<int>(T.size()); ++v) {
        if (T[v] != kUnset)
            continue;
        if (v < firstX || v == 0)
            T[v] = firstY;
        else if (v > lastX)
            T[v] = lastY;
        else
            T[v] = T[v - 1];
    }
}

// Callback for TBezier::Segmentar; user carries the address of the point vector. The first chord
// also stores its start, so m joined chords leave m + 1 points.
int collectChord(double x0, double y0, double x1, double y1, unsigned long user)
{
    auto* q = reinterpret_cast<std::vector<TPunt>*>(user);
    if (q->empty())
        q->push_back(TPunt(x0, y0));
    q->push_back(TPunt(x1, y1));
    return 0;
}

// The control point at distance d / 3 from `from` along the bisector of the two directions;
// `from` itself when the bisector does not exist.
TPunt controlPoint(TPunt from, TVector a, TVector b, double d, double sign)
{
    TVector u;
    if (a.Bisectriu(b, u) != 0)
        return from;
    const double third = 0.3333333333333333;
    return TPunt(from.x + sign * (d * third) * u.x, from.y + sign * (d * third) * u.y);
}

// One smooth piece between points j and j + 1 into T[X[j] .. X[j + 1]].
void rasterSmoothPiece(const std::vector<double>& X, const std::vector<double>& Y, int j,
                       std::vector<int>& T)
{
    const int n = static_cast<int>(X.size());
    const TPunt Pj(X[j], Y[j]), Pk(X[j + 1], Y[j + 1]);
    const TVector dir(Pk.x - Pj.x, Pk.y - Pj.y);
    const double d = std::hypot(dir.x, dir.y);
    TPunt c1 = Pj, c2 = Pk;
    // The first and last points have no outer neighbour to take a direction from, so there the
    // control point stays on the end point itself.
    if (j > 0)
        c1 = controlPoint(Pj, dir, TVector(Pj.x - X[j - 1], Pj.y - Y[j - 1]), d, 1);
    if (j < n - 2)
        c2 = controlPoint(Pk, dir, TVector(X[j + 2] - Pk.x, Y[j + 2] - Pk.y), d, -1);
    const double lo = std::min(X[j], X[j + 1]), hi = std::max(X[j], X[j + 1]);
    // A Bezier curve stays within the hull of its control points, so clamping them keeps the piece
    // inside its own x interval and the 16-bit output range.
    for (TPunt* c : {&c1, &c2}) {
        c->x = std::clamp(c->x, lo, hi);
        c->y = std::clamp(c->y, 0.0, 65535.0);
    }
    const TBezier curve(Pj, c1, c2, Pk);
    const int x0 = static_cast<int>(X[j]), x1 = static_cast<int>(X[j + 1]);
    // Pieces up to 15 wide become a single chord, wider ones about one chord per 8 entries: a
    // width of 100 gives 12.
    const int m = x1 - x0 <= 15 ? 1 : (x1 - x0) / 8;
    std::vector<TPunt> q;
    q.reserve(m + 1);
    curve.Segmentar(m, collectChord, reinterpret_cast<unsigned long>(&q));
    size_t l = 0;
    // Both ends are included, so neighbouring pieces share an entry and the later piece overwrites
    // it.
    for (int v = std::max(x0, 0); v <= x1 && v < static_cast<int>(T.size()); ++v) {
        // The chords run left to right, so the search goes on from the last chord found.
        auto holds = [&](size_t k) { return q[k].x <= v && v <= q[k + 1].x; };
        size_t k = l;
        while (k + 1 < q.size() && !holds(k))
            ++k;
        // Nothing found from the last chord onwards, so the search restarts at the first one. If
        // that fails too, the entry stays unset for fillUnset.
        if (k + 1 >= q.size()) {
            for (k = 0; k + 1 < q.size() && !holds(k); ++k) {
            }
            if (k + 1 >= q.size())
                continue;
        }
        l = k;
        TRecta chord, vertical;
        chord.Init(q[k], q[k + 1]);
        // The curve's height at v is read by crossing the chord with a vertical line through x =
        // v.
        vertical.Init(TPunt(v, 0), TVector(0, 65535));
        TPunt hit;
        if (!chord.Interseccio(vertical, hit))
            continue;
        T[v] = std::clamp(toInt(hit.y), 0, 65535);
    }
}

template <class Out>
void levels(int black, int mid, int white, Out* t, int top, int size)
{
    // This order also keeps the logarithm's argument below strictly between 0 and 1, so L is
    // negative and the division by it is defined.
    if (!(black < mid && mid < white))
        return;
    // Percentages become table positions, truncated toward zero: 25 with top 255 gives 63. The
    // product is taken in 64 bits because the percentages have no range check.
    const long long lo = static_cast<long long>(black) * top / 100;
    const long long md = static_cast<long long>(mid) * top / 100;
    const long long hi = static_cast<long long>(white) * top / 100;
    const double L = std::log(static_cast<double>(mid - black) / (white - black));
    // The numerator is the logarithm of one half, so the mid point comes out at half of top. With
    // black 0, mid 25 and white 100 the exponent is 0.5, and 0.25 to the power 0.5 is 0.5.
    const double exponent = -0.6931471805599453 / L;
    const long long last = size - 1;
    // True exactly when lo, truncated toward zero, is not negative; a black point below the table
    // gets no run of zeros.
    if (static_cast<long long>(black) * top >= -99) {
        for (long long i = 0; i <= std::min(std::max(lo, 0LL), last); ++i)
            t[i] = 0;
    }
    // True exactly when hi does not exceed top, so a white point beyond the table gets no run of
    // full values.
    if (static_cast<long long>(white) * top <= 100LL * top + 99) {
        for (long long i = std::max(hi, 0LL); i <= last; ++i)
            t[i] = static_cast<Out>(top);
    }
    if (md >= 0 && md <= last)
        t[md] = static_cast<Out>(top / 2);
    const double width = static_cast<double>(hi - lo);
    // Starts at lo, where the power is 0, and stops before hi, which already holds top. The bounds
    // cut off parts of the curve outside the table.
    for (long long k = std::max(lo, 0LL); k < std::min(hi, last + 1); ++k)
        t[k] = static_cast<Out>(toInt(std::pow((k - lo) / width, exponent) * top));
}

} // namespace

int UColorFunc::GenerarTaulaGamma(unsigned char* t, double g)
{
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<unsigned char>(toInt(std::pow(i / 255.0, g) * 255.0));
    return 0;
}

int UColorFunc::GenerarTaulaGamma(unsigned short* t, double g)
{
    for (int i = 0; i < 65536; ++i)
        t[i] = static_cast<unsigned short>(toInt(std::pow(i / 65535.0, g) * 65535.0));
    return 0;
}

int UColorFunc::GenerarTaulaDotGain(unsigned char* t, double p, double gain)
{
    // A gain of 20 gives a factor of 0.8; the factor is applied only when the gain is positive.
    const double k = gain / -100 + 1;
    for (int i = 0; i < 256; ++i) {
        // The power acts on the distance from the top end. With p = 2, entry 128 gives 191.7,
        // stored as 191.
        t[i] = static_cast<unsigned char>(toInt((1 - std::pow((255.0 - i) / 255.0, p)) * 255.0));
        // Scales the value already truncated: 191 with a gain of 20 gives 152.8, stored as 152.
        if (gain > 0)
            t[i] = static_cast<unsigned char>(toInt(t[i] * k));
    }
    return 0;
}

int UColorFunc::GenerarTaulaDotGain(unsigned short* t, double p, double gain)
{
    const double k = gain / -100 + 1;
    for (int i = 0; i < 65536; ++i) {
        t[i] = static_cast<unsigned short>(
            toInt((1 - std::pow((65535.0 - i) / 65535.0, p)) * 65535.0));
        if (gain > 0)
            t[i] = static_cast<unsigned short>(toInt(t[i] * k));
    }
    return 0;
}

int UColorFunc::CalcularTaulaTinta(std::list<NItemLUT>* points, unsigned char* t, int mode,
                                   double factor)
{
    const int n = static_cast<int>(points->size());
    if (n < 2)
        return 0;
    std::vector<int> X, Y;
    for (const NItemLUT& p : *points) {
        // Dividing by 257 takes 65535 to exactly 255, so 16-bit points land on the 8-bit scale.
        X.push_back(nearest(p.input() / 257.0));
        Y.push_back(nearest(p.output() / 257.0));
    }
    std::vector<int> T(256, kUnset);
    // Two points fall back to straight lines even in smooth mode.
    if (mode != 0 && n >= 3) {
        // Starting at X[0] makes the table index equal to the input value.
        UNaturalCubicSpline::RasterNaturalCubic(X.data(), Y.data(), n, 0, 255, T.data(), 256,
                                                X[0]);
    } else {
        std::vector<unsigned char> xs(X.begin(), X.end()), ys(Y.begin(), Y.end());
        // Writes every entry, so fillUnset finds nothing to do after this branch.
        for (int v = 0; v < 256; ++v)
            T[v] = std::clamp(toInt(TChebFit::linint(xs.data(), ys.data(), n, v)), 0, 255);
    }
    fillUnset(T, X.front(), Y.front(), X.back(), Y.back());
    // The value for input k goes to 255 - k, scaled by factor and truncated; input 0 ends up in
    // the last entry.
    for (int k = 0; k < 256; ++k)
        t[255 - k] = static_cast<unsigned char>(toInt(T[k] * factor));
    return 0;
}

int UColorFunc::CalcularTaulaTinta(std::list<NItemLUT>* points, unsigned short* t, int mode,
                                   double factor)
{
    const int n = static_cast<int>(points->size());
    if (n < 2)
        return 0;
    std::vector<double> X, Y;
    std::vector<unsigned short> xs, ys;
    for (const NItemLUT& p : *points) {
        X.push_back(p.input());
        Y.push_back(p.output());
        xs.push_back(p.input());
        ys.push_back(p.output());
    }
    std::vector<int> T(65536, kUnset);
    if (mode != 0 && n >= 3) {
        // Each piece looks at the points on either side of it for its end directions, so the whole
        // point list is passed along with j.
        for (int j = 0; j + 1 < n; ++j)
            rasterSmoothPiece(X, Y, j, T);
    } else {
        for (int v = 0; v < 65536; ++v)
            T[v] = std::clamp(toInt(TChebFit::linint(xs.data(), ys.data(), n, v)), 0, 65535);
    }
    fillUnset(T, xs.front(), ys.front(), xs.back(), ys.back());
    // The complement is taken in 64 bits: a saturated product stays in range.
    for (int k = 0; k < 65536; ++k)
        t[65535 - k] =
            static_cast<unsigned short>(65535 - static_cast<int64_t>(toInt(T[k] * factor)));
    return 0;
}

void UColorFunc::CalcularTaulaNivells(int black, int mid, int white, unsigned char* t)
{
    levels(black, mid, white, t, 255, 256);
}

void UColorFunc::CalcularTaulaNivells(int black, int mid, int white, unsigned short* t)
{
    levels(black, mid, white, t, 65535, 65536);
}

int UColorFunc::Linear_Interpolate(int a, int b, double x)
{
    // Rounds to nearest, unlike the BYTE and CLRINT forms, which truncate: halfway between 0 and 5
    // this gives 3 and they give 2.
    return nearest(b * x + (1 - x) * a);
}

unsigned char UColorFunc::Linear_Interpolate_BYTE(unsigned char a, unsigned char b, double x)
{
    return static_cast<unsigned char>(toInt(b * x + (1 - x) * a));
}

unsigned short UColorFunc::Linear_Interpolate_CLRINT(unsigned short a, unsigned short b, double x)
{
    return static_cast<unsigned short>(toInt(b * x + (1 - x) * a));
}

double UColorFunc::Linear_Interpolate(double a, double b, double x)
{
    if (x > 1)
        return a + (1 - x) * (b - a);
    return (1 - x) * a + b * x;
}

double UColorFunc::Linear_Interpolate(double a, double b, int i, int n)
{
    // Here n counts samples with both ends included, so i = n - 1 reaches b and n must not be 1.
    // From 0 to 10 with n = 5, i = 2 gives 5.
    return a + i * (b - a) / (n - 1);
}

unsigned char UColorFunc::Linear_Interpolate_BYTE(unsigned char a, unsigned char b, int i, int n)
{
    // Here n counts steps, so i = n reaches b, and n must not be zero. The integer division drops
    // the fraction: from 10 to 20, one step of 3 gives 13.
    return static_cast<unsigned char>(a + (b - a) * i / n);
}

unsigned short UColorFunc::Linear_Interpolate_CLRINT(unsigned short a, unsigned short b, int i,
                                                     int n)
{
    return static_cast<unsigned short>(a + (b - a) * i / n);
}

int UColorFunc::Cosine_Interpolate(int a, int b, double x)
{
    const double w = cosineWeight(x);
    return nearest(b * w + (1 - w) * a);
}

double UColorFunc::Cosine_Interpolate(double a, double b, double x)
{
    const double w = cosineWeight(x);
    if (w > 1)
        return a + (1 - w) * (b - a);
    return (1 - w) * a + b * w;
}

double UColorFunc::Soft_Interpolate(double a, double b, double x)
{
    // The mean of both kernels: from 0 to 100 at x = 0.25 the linear one gives 25 and the cosine
    // one about 14.6, so the result is about 19.8.
    return (Linear_Interpolate(a, b, x) + Cosine_Interpolate(a, b, x)) / 2;
}

int UColorFunc::Soft_Interpolate(int a, int b, double x)
{
    // The doubles select the double overloads, so the value is cut to an integer once, at the end;
    // the int overloads would each round first.
    const double da = a, db = b;
    return toInt((Linear_Interpolate(da, db, x) + Cosine_Interpolate(da, db, x)) / 2);
}

int UColorFunc::Cubic_Interpolate(int y0, int y1, int y2, int y3, double mu)
{
    // Computed in 64 bits so that differences of large ints do not overflow. The curve gives y1 at
    // mu = 0 and y2 at mu = 1; for 0, 10, 20, 30 at mu = 0.5 it gives 15.
    const long long a0 = static_cast<long long>(y3) - y2 - y0 + y1;
    const long long a1 = static_cast<long long>(y0) - y1 - a0;
    const long long a2 = static_cast<long long>(y2) - y0;
    return nearest(a0 * mu * mu * mu + a1 * mu * mu + a2 * mu + y1);
}

double UColorFunc::Cubic_Interpolate(double y0, double y1, double y2, double y3, double mu)
{
    // The same polynomial as the int form, left unrounded.
    const double a0 = y3 - y2 - y0 + y1, a1 = y0 - y1 - a0, a2 = y2 - y0;
    return a0 * mu * mu * mu + a1 * mu * mu + a2 * mu + y1;
}

double UColorFunc::CalcularSolitudTinta(double p, double q, double r, double s, double total)
{
    const double v[] = {p, q, r, s};
    const double M = std::max({p, q, r, s});
    int dominant = -1;
    // Takes the first value equal to the maximum. If another one ties with it, S equals M and the
    // result is 0.
    for (int i = 0; i < 4 && dominant < 0; ++i) {
        if (v[i] == M)
            dominant = i;
    }
    if (dominant < 0 || M == 0)
        return 0;
    double S = -std::numeric_limits<double>::max();
    for (int i = 0; i < 4; ++i) {
        if (i != dominant)
            S = std::max(S, v[i]);
    }
    // S is the largest of the other three values. For 80, 20, 10, 0 and a total of 100 this is 0.8
    // * 60 / 80 = 0.6.
    return (1 - S / total) * (M - S) / M;
}

unsigned UColorFunc::uipow(unsigned a, unsigned n)
{
    // An exponent of 0 gives 1, for a = 0 too. Overflow wraps as unsigned arithmetic does, and the
    // cost grows linearly with n.
    unsigned r = 1;
    for (unsigned i = 0; i < n; ++i)
        r *= a;
    return r;
}

double UColorFunc::fLab(double t)
{
    // The cube root becomes infinitely steep at 0, so small values use a straight line; the two
    // branches meet at about 0.2069 at the threshold.
    return t > 0.008856 ? std::pow(t, 0.3333333333333333) : 7.787 * t + 16.0 / 116.0;
}
