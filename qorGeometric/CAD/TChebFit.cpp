// TChebFit.cpp (qorGeometric)

#include "TChebFit.h"

#include "GeomBasic.h"
#include "TRecta.h"
#include "UColorFunc.h"

#include <cmath>
#include <memory>
#include <vector>

namespace {

// The first interval i with xs[i] <= x <= xs[i + 1]; -1 when none holds x.
template <class T>
int intervalOf(const T* xs, int n, double x)
{
    // Fewer than two samples form no interval, so the loop never runs and the result is -1.
    for (int i = 0; i + 1 < n; ++i) {
        // Both ends are inclusive, so a sample shared by two intervals goes to the earlier one:
        // with xs 0, 10, 20 the value 10 gives 0, not 1.
        if (xs[i] <= x && x <= xs[i + 1])
            return i;
    }
    return -1;
}

// Past the last sample no interval is found, so the final y is returned; below the first sample,
// the first y.
template <class T>
double linear(const T* xs, const T* ys, int n, double x)
{
    if (n <= 0)
        return 0;
    if (n == 1 || x < xs[0])
        return ys[0];
    const int i = intervalOf(xs, n, x);
    if (i < 0)
        return ys[n - 1];
    const double width = static_cast<double>(xs[i + 1]) - static_cast<double>(xs[i]);
    // Two samples with the same x would divide by zero below.
    if (width == 0)
        return ys[i];
    return UColorFunc::Linear_Interpolate(static_cast<double>(ys[i]),
                                          static_cast<double>(ys[i + 1]), (x - xs[i]) / width);
}

TVector unit(double x, double y)
{
    TVector v(x, y);
    v.Normalitzar();
    return v;
}

} // namespace

double TChebFit::polint(double* xs, double* ys, int n, double x, double* dy)
{
    if (n <= 0)
        return 0;
    // Working copies: c and d hold the corrections of the current tableau column, and the caller's
    // samples stay unchanged.
    std::vector<double> c(ys, ys + n), d(ys, ys + n);
    int k = 0;
    double nearest = std::fabs(x - xs[0]);
    for (int i = 1; i < n; ++i) {
        if (std::fabs(x - xs[i]) < nearest) {
            nearest = std::fabs(x - xs[i]);
            k = i;
        }
    }
    double y = ys[k], correction = 0;
    for (int m = 1; m < n; ++m) {
        for (int i = 0; i < n - m; ++i) {
            const double ho = xs[i] - x, hp = xs[i + m] - x, den = ho - hp;
            if (den == 0)
                break;
            const double w = (c[i + 1] - d[i]) / den;
            d[i] = hp * w;
            c[i] = ho * w;
        }
        // Picks the correction that keeps the path through the tableau centred on x. With xs 0, 1,
        // 2, ys 0, 1, 4 and x = 1.5 the start is k = 1, y = 1; then d[0] = 0.5 and c[0] = 0.75 are
        // added, giving 2.25.
        if (2 * k < n - m) {
            correction = c[k];
        } else {
            correction = d[k - 1];
            --k;
        }
        y += correction;
    }
    if (dy)
        *dy = correction;
    return y;
}

double TChebFit::linint(double* xs, double* ys, int n, double x)
{
    return linear(xs, ys, n, x);
}

double TChebFit::linint(unsigned short* xs, unsigned short* ys, int n, double x)
{
    return linear(xs, ys, n, x);
}

double TChebFit::linint(unsigned char* xs, unsigned char* ys, int n, double x)
{
    return linear(xs, ys, n, x);
}

TBezier TChebFit::calcularBezier(double* xs, double* ys, int n, double x, int& i, double& t)
{
    i = intervalOf(xs, n, x);
    // Outside the samples the nearest end interval is used, and t then falls outside 0..1. At
    // least two samples are needed, because xs[i + 1] is read.
    if (i < 0)
        i = x < xs[0] ? 0 : n - 2;
    const double width = xs[i + 1] - xs[i];
    t = width != 0 ? (x - xs[i]) / width : 0;
    const TPunt P(xs[i], ys[i]), Q(xs[i + 1], ys[i + 1]);
    const double c = std::hypot(Q.x - P.x, Q.y - P.y);
    const double third = 0.3333333333333333;

    TVector dQ;
    // At an inner sample the tangent bisects the directions of the two chords that meet there, so
    // neighbouring intervals share it. If no bisector results, a zero vector puts the control
    // point on the end itself.
    if (i < n - 2) {
        if (unit(Q.x - P.x, Q.y - P.y).Bisectriu(unit(xs[i + 2] - Q.x, ys[i + 2] - Q.y), dQ) != 0)
            dQ = TVector();
    } else if (P.y >= 2 * P.x) {
        // The last interval has no next chord, so the position of P decides: (10, 40) satisfies 40
        // >= 20 and gives a horizontal end tangent.
        dQ = unit(Q.x - P.x, 0);
    } else if (P.y <= P.x / 2) {
        dQ = unit(0, Q.y - P.y);
    } else {
        dQ = unit(Q.x - P.x, Q.y - P.y);
    }
    TVector dP;
    if (i >= 1) {
        if (unit(P.x - xs[i - 1], P.y - ys[i - 1]).Bisectriu(unit(Q.x - P.x, Q.y - P.y), dP) != 0)
            dP = TVector();
    } else if (Q.y >= 2 * Q.x) {
        // The first interval mirrors this with Q, and a steep Q gives a vertical start.
        dP = unit(0, Q.y - P.y);
    } else if (Q.y <= Q.x / 2) {
        dP = unit(Q.x - P.x, 0);
    } else {
        dP = unit(Q.x - P.x, Q.y - P.y);
    }
    return TBezier(P, TPunt(P.x + c * dP.x * third, P.y + c * dP.y * third),
                   TPunt(Q.x - c * dQ.x * third, Q.y - c * dQ.y * third), Q);
}

double TChebFit::smoothint(double* xs, double* ys, int n, double x)
{
    // This also guarantees calcularBezier at least three samples and an x inside their range.
    if (n <= 2 || x < xs[0] || x > xs[n - 1])
        return linint(xs, ys, n, x);
    int i = 0;
    double t = 0;
    const TBezier curve = calcularBezier(xs, ys, n, x, i, t);
    const double xq = UColorFunc::Linear_Interpolate(xs[i], xs[i + 1], t);
    TRecta vertical;
    // The y at x is found by cutting the curve with a vertical line, because the Bezier parameter
    // is not the fraction of x.
    vertical.Init(TPunt(xq, 0), TVector(0, 255));
    int count = 0;
    double* ts = nullptr;
    // Both arrays returned by Intersectar are owned here, so they are released on either return.
    std::unique_ptr<TPunt[]> pts(curve.Intersectar(vertical, count, ts, -1));
    std::unique_ptr<double[]> params(ts);
    // A curve the line misses falls back to the straight value.
    if (count < 1)
        return linint(xs, ys, n, x);
    return pts[0].y;
}
