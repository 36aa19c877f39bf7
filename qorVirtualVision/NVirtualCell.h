// NVirtualCell.h (qorVirtualVision)
// The perspective construction over one grid sector shared by the point mapping and the
// renderer: edges, vanishing points, and where a point lies across the sector.

#pragma once

#include "NLine.h"
#include "NSegment.h"

#include <cmath>
#include <math.h>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Corners in line geometry (x horizontal, y vertical): A top-left, B top-right, C bottom-right,
// D bottom-left.
class NVirtualCell
{
public:
    struct Corner { double x; double y; };

    void Set(Corner a, Corner b, Corner c, Corner d);
    // Distances from the left edge of the points half a pixel before and after (x, y) along
    // the horizontal-ish line, with the chord length; the same from the top edge along the
    // vertical-ish line. False when a chord has no length.
    inline bool Across(double x, double y, double* uMinus, double* uPlus, double* lengthH,
                       double* vMinus, double* vPlus, double* lengthV) const;

    // What Across gives for one point.
    struct Span
    {
        double uMinus, uPlus, lengthH;
        double vMinus, vPlus, lengthV;
        bool ok;
    };
    // Across for K points of one row, step by step for all of them together, so that the
    // processor works on the points' independent chains of divisions and library calls at
    // the same time; each point gets the very values Across gives it.
    template <int K>
    void AcrossEach(const double* x, double y, Span* out) const;

    NSegment left;
    NSegment right;
    NSegment top;
    NSegment bottom;
    bool leftRightParallel = true;
    bool topBottomParallel = true;
    Corner leftRight{0, 0};
    Corner topBottom{0, 0};

    // A line as the geometry library keeps it (A x + B y + C = 0, slope and intercept), held
    // plainly so that the per-pixel construction runs without objects.
    struct Line
    {
        double A;
        double B;
        double C;
        double slope;
        double y0;
    };

    // The cosine and sine of a line's angle.
    struct Direction
    {
        double cosAngle;
        double sinAngle;
    };

    // The line operations of the geometry library, step for step (the same expressions in the
    // same order), so that they give the same doubles.
    // RedefineByPoints.
    static Line ByPoints(double x1, double y1, double x2, double y2)
    {
        return ByPoints(x1, y1, x2, y2, x1 != x2 && y1 != y2 ? (y1 - y2) / (x1 - x2) : 0);
    }

    // The same with the quotient (y1 - y2) / (x1 - x2) already taken.
    static Line ByPoints(double x1, double y1, double x2, double y2, double quotient)
    {
        Line l{};
        if (x1 != x2) {
            l.slope = y1 != y2 ? quotient : 0;
            l.A = -l.slope;
            l.B = 1;
            l.y0 = y1 - x1 * l.slope;
            l.C = -l.y0;
        }
        else {
            l.A = 1;
            l.B = 0;
            l.C = -x1;
            l.slope = NLine::kVertical;
            l.y0 = NLine::kVertical;
        }
        return l;
    }

    // RedefineBySlopAndPoint.
    static Line BySlopeAndPoint(double m, double x, double y)
    {
        Line l{};
        if (m == NLine::kVertical) {
            l.A = 1;
            l.B = 0;
        }
        else {
            l.A = m != 0 ? -m : 0;
            l.B = 1;
        }
        l.slope = m;
        l.C = -(l.A * x + l.B * y);
        l.y0 = m == NLine::kVertical ? NLine::kVertical : -l.C;
        return l;
    }

    // Intersect of a line with another: the crossing, or false when they are parallel or the
    // same (the point is then left as it is).
    static bool Cross(const Line& l, const Line& o, Corner* at)
    {
        if (l.slope == o.slope)
            return false;
        const double D = o.A, E = o.B, F = o.C;
        const double y = (l.C * D - l.A * F) / (l.A * E - l.B * D);
        const double x =
            l.A != 0 ? (-l.C - l.B * y) / l.A : (F + (E - l.B) * y - l.C) / (l.A - D);
        *at = {x, y};
        return true;
    }

    // InitAngle's cosine and sine of a line of this slope.
    static Direction AngleOf(double slope)
    {
        if (slope == NLine::kVertical)
            return {0, 1};
        Direction d{1, 0};
        // sincos gives the very values of sin and cos.
        sincos(std::atan(slope), &d.sinAngle, &d.cosAngle);
        return d;
    }

    static double Distance(Corner p, Corner q) { return Hypot(q.x - p.x, q.y - p.y); }

    // std::hypot without the call: for finite arguments of ordinary size the C library's own
    // steps (the square root of the sum of squares with its correction, the same operations in
    // the same order), so that it gives the same double; other arguments go to the library.
    static double Hypot(double x, double y)
    {
#pragma STDC FP_CONTRACT OFF
        double ax = std::fabs(x), ay = std::fabs(y);
        if (ay > ax)
            std::swap(ax, ay);
        if (!(ax <= 0x1p500 && ay >= 0x1p-400))
            return std::hypot(x, y);
        if (ay <= ax * 0x1p-54)
            return ax + ay;
        const double h = std::sqrt(ax * ax + ay * ay);
        double t1, t2;
        if (h <= ay + ay) {
            const double delta = h - ay;
            t1 = (delta + delta - ax) * ax;
            t2 = (delta - (ax - ay + (ax - ay))) * delta;
        }
        else {
            const double delta = h - ax;
            t1 = (delta + delta) * (ax - (ay + ay));
            t2 = (4.0 * delta - ay) * ay + delta * delta;
        }
        return h - (t1 + t2) / (h + h);
    }

    // Cross of K lines with one other, two at a time where the processor can (the same
    // operations on each, so the same doubles); a line that does not cross it gives the point
    // (x[k], y).
    template <int K>
    static void CrossEach(const Line* lines, const Line& other, const double* x, double y,
                          Corner* at);

    // Hypot of N pairs, two at a time where the processor can; each gives what Hypot gives.
    template <int N>
    static void HypotEach(const double* x, const double* y, double* out);

    // The points half a pixel before and after (x, y) along a line of the given slope, as
    // sincos(atan(slope)) turned into them: the direction is taken as 1 / sqrt(1 + m^2) and
    // m / sqrt(1 + m^2), within kDirectionError of the library's, and used where the whole
    // interval it may lie in gives the same points (rounding is monotonic); false elsewhere,
    // where the caller takes the library's direction.
    static bool NearPoints(double slope, double x, double y, Corner* minus, Corner* plus)
    {
#pragma STDC FP_CONTRACT OFF
        if (!(std::fabs(slope) < 1e100))
            return false;
        const double root = std::sqrt(1 + slope * slope);
        const double c = 1 / root, s = slope * c;
        const double cLow = c - kDirectionError, cHigh = c + kDirectionError;
        const double sLow = s - kDirectionError, sHigh = s + kDirectionError;
        minus->x = x + -0.5 * cHigh;
        minus->y = y + -0.5 * sHigh;
        plus->x = x + 0.5 * cLow;
        plus->y = y + 0.5 * sLow;
        return minus->x == x + -0.5 * cLow && minus->y == y + -0.5 * sLow
               && plus->x == x + 0.5 * cHigh && plus->y == y + 0.5 * sHigh;
    }

    // NearPoints of two lines through (x, y) together: bit k set where line k's points were
    // set.
    static int NearPointsPair(const double* slope, double x, double y, Corner* minus,
                              Corner* plus);

    // Bound on the distance between the direction above and the library's: sincos of atan,
    // each within a unit in the last place, is within 4.5e-16 of the true cosine and sine, and
    // the square-root form within 2.8e-16; taken with a margin of more than two.
    static constexpr double kDirectionError = 2e-15;

private:
    static Line _line(const NLine& line);

    Line edgeLeft{};
    Line edgeRight{};
    Line edgeTop{};
    Line edgeBottom{};
    // The directions of lines with the slopes of the top and the left edge, which the
    // construction takes where the opposite edges are parallel.
    Direction alongTop{1, 0};
    Direction alongLeft{1, 0};
};

bool NVirtualCell::Across(double x, double y, double* uMinus, double* uPlus, double* lengthH,
                          double* vMinus, double* vPlus, double* lengthV) const
{
    Span span;
    AcrossEach<1>(&x, y, &span);
    *uMinus = span.uMinus;
    *uPlus = span.uPlus;
    *lengthH = span.lengthH;
    *vMinus = span.vMinus;
    *vPlus = span.vPlus;
    *lengthV = span.lengthV;
    return span.ok;
}

template <int K>
void NVirtualCell::AcrossEach(const double* x, double y, Span* out) const
{
    // The lines through each point towards the vanishing points, or with the edges' slopes.
    bool hByEdge[K], vByEdge[K];
    Line horizontal[K], vertical[K];
    for (int k = 0; k < K; ++k) {
        hByEdge[k] = topBottomParallel || (topBottom.x == x[k] && topBottom.y == y);
        vByEdge[k] = leftRightParallel || (leftRight.x == x[k] && leftRight.y == y);
#if defined(__SSE2__)
        // The slopes towards both vanishing points in one division; used only where the
        // library divides.
        double quotient[2];
        _mm_storeu_pd(quotient, _mm_div_pd(_mm_set_pd(leftRight.y - y, topBottom.y - y),
                                           _mm_set_pd(leftRight.x - x[k], topBottom.x - x[k])));
        horizontal[k] = hByEdge[k] ? BySlopeAndPoint(edgeTop.slope, x[k], y)
                                   : ByPoints(topBottom.x, topBottom.y, x[k], y, quotient[0]);
        vertical[k] = vByEdge[k] ? BySlopeAndPoint(edgeLeft.slope, x[k], y)
                                 : ByPoints(leftRight.x, leftRight.y, x[k], y, quotient[1]);
#else
        horizontal[k] = hByEdge[k] ? BySlopeAndPoint(edgeTop.slope, x[k], y)
                                   : ByPoints(topBottom.x, topBottom.y, x[k], y);
        vertical[k] = vByEdge[k] ? BySlopeAndPoint(edgeLeft.slope, x[k], y)
                                 : ByPoints(leftRight.x, leftRight.y, x[k], y);
#endif
    }
    // Their angles (a line with an edge's slope has that edge's direction, a vertical one
    // points down), then where they meet the edges, then the directions.
    bool hTurns[K], vTurns[K];
    for (int k = 0; k < K; ++k) {
        hTurns[k] = !hByEdge[k] && horizontal[k].slope != NLine::kVertical;
        vTurns[k] = !vByEdge[k] && vertical[k].slope != NLine::kVertical;
    }
    // A line that does not meet an edge keeps the point itself.
    Corner h0[K], h1[K], v0[K], v1[K];
    CrossEach<K>(horizontal, edgeLeft, x, y, h0);
    CrossEach<K>(horizontal, edgeRight, x, y, h1);
    CrossEach<K>(vertical, edgeTop, x, y, v0);
    CrossEach<K>(vertical, edgeBottom, x, y, v1);
    // The points half a pixel before and after each point along its lines.
    Corner hMinus[K], hPlus[K], vMinus[K], vPlus[K];
    auto step = [](double px, double py, Direction d, Corner* minus, Corner* plus) {
        *minus = {px + -0.5 * d.cosAngle, py + -0.5 * d.sinAngle};
        *plus = {px + 0.5 * d.cosAngle, py + 0.5 * d.sinAngle};
    };
    for (int k = 0; k < K; ++k) {
        const double slopes[2] = {horizontal[k].slope, vertical[k].slope};
        Corner minus[2], plus[2];
        const int near = hTurns[k] || vTurns[k] ? NearPointsPair(slopes, x[k], y, minus, plus)
                                                 : 0;
        if (hTurns[k] && (near & 1)) {
            hMinus[k] = minus[0];
            hPlus[k] = plus[0];
        }
        else {
            Direction d = hByEdge[k] ? alongTop : Direction{0, 1};
            if (hTurns[k])
                sincos(std::atan(horizontal[k].slope), &d.sinAngle, &d.cosAngle);
            step(x[k], y, d, &hMinus[k], &hPlus[k]);
        }
        if (vTurns[k] && (near & 2)) {
            vMinus[k] = minus[1];
            vPlus[k] = plus[1];
        }
        else {
            Direction d = vByEdge[k] ? alongLeft : Direction{0, 1};
            if (vTurns[k])
                sincos(std::atan(vertical[k].slope), &d.sinAngle, &d.cosAngle);
            step(x[k], y, d, &vMinus[k], &vPlus[k]);
        }
    }
    // The chords' lengths and those points' distances from the left and the top edge, all
    // together; just outside the starting edge a point is measured from the other end.
    double dx[6 * K], dy[6 * K], distance[6 * K];
    auto pair = [&](int at, Corner p, Corner q) {
        dx[at] = q.x - p.x;
        dy[at] = q.y - p.y;
    };
    for (int k = 0; k < K; ++k) {
        pair(6 * k, h0[k], h1[k]);
        pair(6 * k + 1, v0[k], v1[k]);
        pair(6 * k + 2, hMinus[k], h0[k]);
        pair(6 * k + 3, hPlus[k], h0[k]);
        pair(6 * k + 4, vMinus[k], v0[k]);
        pair(6 * k + 5, vPlus[k], v0[k]);
    }
    HypotEach<6 * K>(dx, dy, distance);
    auto along = [](double from, Corner q, Corner end, double length) {
        if (from < 1)
            from = length - Distance(q, end);
        return from;
    };
    for (int k = 0; k < K; ++k) {
        Span& o = out[k];
        const double* d = distance + 6 * k;
        o.lengthH = d[0];
        o.lengthV = d[1];
        o.uMinus = along(d[2], hMinus[k], h1[k], o.lengthH);
        o.uPlus = along(d[3], hPlus[k], h1[k], o.lengthH);
        o.vMinus = along(d[4], vMinus[k], v1[k], o.lengthV);
        o.vPlus = along(d[5], vPlus[k], v1[k], o.lengthV);
        o.ok = o.lengthH != 0 && o.lengthV != 0;
    }
}

template <int N>
void NVirtualCell::HypotEach(const double* x, const double* y, double* out)
{
#if defined(__SSE2__)
    static_assert(N % 2 == 0, "pairs of two");
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d large = _mm_set1_pd(0x1p500), tiny = _mm_set1_pd(0x1p-400);
    const __m128d apart = _mm_set1_pd(0x1p-54), four = _mm_set1_pd(4.0);
    auto select = [](__m128d mask, __m128d a, __m128d b) {
        return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
    };
    for (int i = 0; i < N; i += 2) {
        const __m128d a = _mm_andnot_pd(sign, _mm_loadu_pd(x + i));
        const __m128d b = _mm_andnot_pd(sign, _mm_loadu_pd(y + i));
        const __m128d ax = _mm_max_pd(a, b), ay = _mm_min_pd(a, b);
        // Neither is NaN (the larger and smaller of a NaN and a number are the number).
        const __m128d ordinary = _mm_and_pd(
            _mm_and_pd(_mm_cmpord_pd(a, b), _mm_cmple_pd(ax, large)),
            _mm_and_pd(_mm_cmpge_pd(ay, tiny), _mm_cmpgt_pd(ay, _mm_mul_pd(ax, apart))));
        const __m128d h = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(ax, ax), _mm_mul_pd(ay, ay)));
        const __m128d ay2 = _mm_add_pd(ay, ay);
        // h <= 2 ay
        const __m128d d1 = _mm_sub_pd(h, ay);
        const __m128d axy = _mm_sub_pd(ax, ay);
        const __m128d t1 = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(_mm_add_pd(d1, d1), ax), ax),
                                      _mm_mul_pd(_mm_sub_pd(d1, _mm_add_pd(axy, axy)), d1));
        // h > 2 ay
        const __m128d d2 = _mm_sub_pd(h, ax);
        const __m128d t2 = _mm_add_pd(
            _mm_mul_pd(_mm_add_pd(d2, d2), _mm_sub_pd(ax, ay2)),
            _mm_add_pd(_mm_mul_pd(_mm_sub_pd(_mm_mul_pd(four, d2), ay), ay), _mm_mul_pd(d2, d2)));
        const __m128d t = select(_mm_cmple_pd(h, ay2), t1, t2);
        _mm_storeu_pd(out + i, _mm_sub_pd(h, _mm_div_pd(t, _mm_add_pd(h, h))));
        const int plain = _mm_movemask_pd(ordinary);
        for (int j = 0; j < 2; ++j)
            if (!(plain & (1 << j)))
                out[i + j] = Hypot(x[i + j], y[i + j]);
    }
#else
    for (int i = 0; i < N; ++i)
        out[i] = Hypot(x[i], y[i]);
#endif
}

template <int K>
void NVirtualCell::CrossEach(const Line* lines, const Line& other, const double* x, double y,
                             Corner* at)
{
    int k = 0;
#if defined(__SSE2__)
    const __m128d D = _mm_set1_pd(other.A), E = _mm_set1_pd(other.B), F = _mm_set1_pd(other.C);
    const __m128d slope = _mm_set1_pd(other.slope), zero = _mm_setzero_pd();
    const __m128d sign = _mm_set1_pd(-0.0);
    auto select = [](__m128d mask, __m128d a, __m128d b) {
        return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
    };
    for (; k + 2 <= K; k += 2) {
        const Line& l0 = lines[k];
        const Line& l1 = lines[k + 1];
        const __m128d A = _mm_set_pd(l1.A, l0.A), B = _mm_set_pd(l1.B, l0.B);
        const __m128d C = _mm_set_pd(l1.C, l0.C);
        const __m128d cy = _mm_div_pd(_mm_sub_pd(_mm_mul_pd(C, D), _mm_mul_pd(A, F)),
                                      _mm_sub_pd(_mm_mul_pd(A, E), _mm_mul_pd(B, D)));
        // l.A != 0: (-C - B y) / A; else (F + (E - B) y - C) / (A - D).
        const __m128d byA = _mm_cmpneq_pd(A, zero);
        const __m128d numerator =
            select(byA, _mm_sub_pd(_mm_xor_pd(C, sign), _mm_mul_pd(B, cy)),
                   _mm_sub_pd(_mm_add_pd(F, _mm_mul_pd(_mm_sub_pd(E, B), cy)), C));
        const __m128d cx = _mm_div_pd(numerator, select(byA, A, _mm_sub_pd(A, D)));
        const __m128d px = _mm_loadu_pd(x + k), py = _mm_set1_pd(y);
        const __m128d parallel = _mm_cmpeq_pd(_mm_set_pd(l1.slope, l0.slope), slope);
        const __m128d ox = select(parallel, px, cx), oy = select(parallel, py, cy);
        _mm_storeu_pd(&at[k].x, _mm_unpacklo_pd(ox, oy));
        _mm_storeu_pd(&at[k + 1].x, _mm_unpackhi_pd(ox, oy));
    }
#endif
    for (; k < K; ++k)
        if (!Cross(lines[k], other, &at[k]))
            at[k] = {x[k], y};
}

inline int NVirtualCell::NearPointsPair(const double* slope, double x, double y, Corner* minus,
                                        Corner* plus)
{
#if defined(__SSE2__)
    const __m128d sign = _mm_set1_pd(-0.0), error = _mm_set1_pd(kDirectionError);
    const __m128d half = _mm_set1_pd(0.5), minusHalf = _mm_set1_pd(-0.5);
    const __m128d m = _mm_loadu_pd(slope);
    const __m128d fits = _mm_cmplt_pd(_mm_andnot_pd(sign, m), _mm_set1_pd(1e100));
    const __m128d root = _mm_sqrt_pd(_mm_add_pd(_mm_set1_pd(1.0), _mm_mul_pd(m, m)));
    const __m128d c = _mm_div_pd(_mm_set1_pd(1.0), root), s = _mm_mul_pd(m, c);
    const __m128d cLow = _mm_sub_pd(c, error), cHigh = _mm_add_pd(c, error);
    const __m128d sLow = _mm_sub_pd(s, error), sHigh = _mm_add_pd(s, error);
    const __m128d px = _mm_set1_pd(x), py = _mm_set1_pd(y);
    const __m128d minusX = _mm_add_pd(px, _mm_mul_pd(minusHalf, cHigh));
    const __m128d minusY = _mm_add_pd(py, _mm_mul_pd(minusHalf, sHigh));
    const __m128d plusX = _mm_add_pd(px, _mm_mul_pd(half, cLow));
    const __m128d plusY = _mm_add_pd(py, _mm_mul_pd(half, sLow));
    __m128d same = _mm_and_pd(
        _mm_cmpeq_pd(minusX, _mm_add_pd(px, _mm_mul_pd(minusHalf, cLow))),
        _mm_cmpeq_pd(minusY, _mm_add_pd(py, _mm_mul_pd(minusHalf, sLow))));
    same = _mm_and_pd(same, _mm_cmpeq_pd(plusX, _mm_add_pd(px, _mm_mul_pd(half, cHigh))));
    same = _mm_and_pd(same, _mm_cmpeq_pd(plusY, _mm_add_pd(py, _mm_mul_pd(half, sHigh))));
    _mm_storeu_pd(&minus[0].x, _mm_unpacklo_pd(minusX, minusY));
    _mm_storeu_pd(&minus[1].x, _mm_unpackhi_pd(minusX, minusY));
    _mm_storeu_pd(&plus[0].x, _mm_unpacklo_pd(plusX, plusY));
    _mm_storeu_pd(&plus[1].x, _mm_unpackhi_pd(plusX, plusY));
    return _mm_movemask_pd(_mm_and_pd(fits, same));
#else
    return (NearPoints(slope[0], x, y, &minus[0], &plus[0]) ? 1 : 0)
           | (NearPoints(slope[1], x, y, &minus[1], &plus[1]) ? 2 : 0);
#endif
}
