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
    const bool horizontalByEdge = topBottomParallel || (topBottom.x == x && topBottom.y == y);
    const bool verticalByEdge = leftRightParallel || (leftRight.x == x && leftRight.y == y);
    const Line horizontal = horizontalByEdge ? BySlopeAndPoint(edgeTop.slope, x, y)
                                             : ByPoints(topBottom.x, topBottom.y, x, y);
    const Line vertical = verticalByEdge ? BySlopeAndPoint(edgeLeft.slope, x, y)
                                         : ByPoints(leftRight.x, leftRight.y, x, y);

    Corner h0{x, y}, h1{x, y}, v0{x, y}, v1{x, y};
    Cross(horizontal, edgeLeft, &h0);
    Cross(horizontal, edgeRight, &h1);
    Cross(vertical, edgeTop, &v0);
    Cross(vertical, edgeBottom, &v1);
    *lengthH = Distance(h0, h1);
    *lengthV = Distance(v0, v1);

    auto along = [x, y](Direction d, double step, Corner start, Corner end, double length) {
        const Corner q{x + step * d.cosAngle, y + step * d.sinAngle};
        double from = Distance(q, start);
        // Just outside the starting edge the distance is taken from the other end.
        if (from < 1)
            from = length - Distance(q, end);
        return from;
    };
    // A line through the point with an edge's slope has that edge's direction.
    const Direction h = horizontalByEdge ? alongTop : AngleOf(horizontal.slope);
    const Direction v = verticalByEdge ? alongLeft : AngleOf(vertical.slope);
    *uMinus = along(h, -0.5, h0, h1, *lengthH);
    *uPlus = along(h, 0.5, h0, h1, *lengthH);
    *vMinus = along(v, -0.5, v0, v1, *lengthV);
    *vPlus = along(v, 0.5, v0, v1, *lengthV);
    return *lengthH != 0 && *lengthV != 0;
}
