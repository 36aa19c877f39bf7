// NVirtualCell.h (qorVirtualVision)
// The perspective construction over one grid sector shared by the point mapping and the
// renderer: edges, vanishing points, and where a point lies across the sector.

#pragma once

#include "NLine.h"
#include "NSegment.h"

#include <cmath>
#include <math.h>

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
        Line l{};
        if (x1 != x2) {
            l.slope = y1 != y2 ? (y1 - y2) / (x1 - x2) : 0;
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

    static double Distance(Corner p, Corner q) { return std::hypot(q.x - p.x, q.y - p.y); }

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
        horizontal[k] = hByEdge[k] ? BySlopeAndPoint(edgeTop.slope, x[k], y)
                                   : ByPoints(topBottom.x, topBottom.y, x[k], y);
        vertical[k] = vByEdge[k] ? BySlopeAndPoint(edgeLeft.slope, x[k], y)
                                 : ByPoints(leftRight.x, leftRight.y, x[k], y);
    }
    // Their angles (a line with an edge's slope has that edge's direction, a vertical one
    // points down), then where they meet the edges, then the directions.
    bool hTurns[K], vTurns[K];
    double hAngle[K], vAngle[K];
    for (int k = 0; k < K; ++k) {
        hTurns[k] = !hByEdge[k] && horizontal[k].slope != NLine::kVertical;
        vTurns[k] = !vByEdge[k] && vertical[k].slope != NLine::kVertical;
        hAngle[k] = hTurns[k] ? std::atan(horizontal[k].slope) : 0;
        vAngle[k] = vTurns[k] ? std::atan(vertical[k].slope) : 0;
    }
    Corner h0[K], h1[K], v0[K], v1[K];
    for (int k = 0; k < K; ++k) {
        h0[k] = h1[k] = v0[k] = v1[k] = {x[k], y};
        Cross(horizontal[k], edgeLeft, &h0[k]);
        Cross(horizontal[k], edgeRight, &h1[k]);
        Cross(vertical[k], edgeTop, &v0[k]);
        Cross(vertical[k], edgeBottom, &v1[k]);
    }
    Direction h[K], v[K];
    for (int k = 0; k < K; ++k) {
        h[k] = hByEdge[k] ? alongTop : Direction{0, 1};
        v[k] = vByEdge[k] ? alongLeft : Direction{0, 1};
        if (hTurns[k])
            sincos(hAngle[k], &h[k].sinAngle, &h[k].cosAngle);
        if (vTurns[k])
            sincos(vAngle[k], &v[k].sinAngle, &v[k].cosAngle);
    }
    for (int k = 0; k < K; ++k) {
        out[k].lengthH = Distance(h0[k], h1[k]);
        out[k].lengthV = Distance(v0[k], v1[k]);
    }
    // The points half a pixel before and after each point along its lines, measured from the
    // left and the top edge; just outside the starting edge, from the other end.
    auto along = [](double px, double py, Direction d, double step, Corner start, Corner end,
                    double length) {
        const Corner q{px + step * d.cosAngle, py + step * d.sinAngle};
        double from = Distance(q, start);
        if (from < 1)
            from = length - Distance(q, end);
        return from;
    };
    for (int k = 0; k < K; ++k) {
        Span& o = out[k];
        o.uMinus = along(x[k], y, h[k], -0.5, h0[k], h1[k], o.lengthH);
        o.uPlus = along(x[k], y, h[k], 0.5, h0[k], h1[k], o.lengthH);
        o.vMinus = along(x[k], y, v[k], -0.5, v0[k], v1[k], o.lengthV);
        o.vPlus = along(x[k], y, v[k], 0.5, v0[k], v1[k], o.lengthV);
        o.ok = o.lengthH != 0 && o.lengthV != 0;
    }
}
