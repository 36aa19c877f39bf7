// NVirtualCell.cpp (qorVirtualVision)

#include "NVirtualCell.h"

#include <cmath>
#include <math.h>

namespace
{

const double kOnEdge = 0.001;

double distance(double x0, double y0, double x1, double y1)
{
    return std::hypot(x1 - x0, y1 - y0);
}

double distance(NVirtualCell::Corner p, NVirtualCell::Corner q)
{
    return distance(p.x, p.y, q.x, q.y);
}

// The crossing of two lines; false when they are parallel or the same.
bool cross(NLine& line, NLine& other, NVirtualCell::Corner* at)
{
    double x = 0;
    double y = 0;
    const int result = line.Intersect(&other, &x, &y);
    if (result != 0 && result != NSegment::kOutside)
        return false;
    *at = {x, y};
    return true;
}

// The per-pixel construction below repeats the geometry library's line operations step for
// step (the same expressions in the same order), so that it gives the same doubles.
using PlainLine = NVirtualCell::Line;

// RedefineByPoints.
PlainLine byPoints(double x1, double y1, double x2, double y2)
{
    PlainLine l{};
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
PlainLine bySlopeAndPoint(double m, double x, double y)
{
    PlainLine l{};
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

// Intersect of a line with another: the crossing, or false when they are parallel or the same
// (the point is then left as it is).
bool crossPlain(const PlainLine& l, const PlainLine& o, NVirtualCell::Corner* at)
{
    if (l.slope == o.slope)
        return false;
    const double D = o.A, E = o.B, F = o.C;
    const double y = (l.C * D - l.A * F) / (l.A * E - l.B * D);
    const double x = l.A != 0 ? (-l.C - l.B * y) / l.A : (F + (E - l.B) * y - l.C) / (l.A - D);
    *at = {x, y};
    return true;
}

// InitAngle's cosine and sine.
void angleOf(const PlainLine& l, double* cosAngle, double* sinAngle)
{
    if (l.slope == NLine::kVertical) {
        *cosAngle = 0;
        *sinAngle = 1;
        return;
    }
    // sincos gives the very values of sin and cos.
    sincos(std::atan(l.slope), sinAngle, cosAngle);
}

} // namespace

NVirtualCell::Line NVirtualCell::_line(const NLine& line)
{
    Line l{};
    line.GetParameters(&l.A, &l.B, &l.C);
    l.slope = line.GetSlope();
    l.y0 = line.GetY0();
    return l;
}

void NVirtualCell::Set(Corner a, Corner b, Corner c, Corner d)
{
    left.RedefineByPoints(a.x, a.y, d.x, d.y);
    right.RedefineByPoints(b.x, b.y, c.x, c.y);
    top.RedefineByPoints(a.x, a.y, b.x, b.y);
    bottom.RedefineByPoints(d.x, d.y, c.x, c.y);
    leftRightParallel = !cross(left, static_cast<NLine&>(right), &leftRight);
    topBottomParallel = !cross(top, static_cast<NLine&>(bottom), &topBottom);

    // A vanishing point on an edge of the sector gives way to a corner.
    if (!leftRightParallel) {
        Corner& v = leftRight;
        if (left.PtInSegment(v.x, v.y, kOnEdge))
            v = distance(v, c) > distance(v, b) ? a : d;
        else if (right.PtInSegment(v.x, v.y, kOnEdge))
            v = distance(v, d) > distance(v, a) ? b : c;
    }
    if (!topBottomParallel) {
        Corner& v = topBottom;
        if (top.PtInSegment(v.x, v.y, kOnEdge))
            v = distance(v, d) > distance(v, c) ? b : a;
        else if (bottom.PtInSegment(v.x, v.y, kOnEdge))
            v = distance(v, b) > distance(v, a) ? d : c;
    }
    edgeLeft = _line(left);
    edgeRight = _line(right);
    edgeTop = _line(top);
    edgeBottom = _line(bottom);
}

bool NVirtualCell::Across(double x, double y, double* uMinus, double* uPlus, double* lengthH,
                          double* vMinus, double* vPlus, double* lengthV)
{
    const PlainLine horizontal =
        topBottomParallel || (topBottom.x == x && topBottom.y == y)
            ? bySlopeAndPoint(edgeTop.slope, x, y)
            : byPoints(topBottom.x, topBottom.y, x, y);
    const PlainLine vertical =
        leftRightParallel || (leftRight.x == x && leftRight.y == y)
            ? bySlopeAndPoint(edgeLeft.slope, x, y)
            : byPoints(leftRight.x, leftRight.y, x, y);

    Corner h0{x, y}, h1{x, y}, v0{x, y}, v1{x, y};
    crossPlain(horizontal, edgeLeft, &h0);
    crossPlain(horizontal, edgeRight, &h1);
    crossPlain(vertical, edgeTop, &v0);
    crossPlain(vertical, edgeBottom, &v1);
    *lengthH = distance(h0, h1);
    *lengthV = distance(v0, v1);

    auto along = [x, y](double cosAngle, double sinAngle, double d, Corner start, Corner end,
                        double length) {
        const Corner q{x + d * cosAngle, y + d * sinAngle};
        double from = distance(q, start);
        // Just outside the starting edge the distance is taken from the other end.
        if (from < 1)
            from = length - distance(q, end);
        return from;
    };
    double cosH = 1, sinH = 0, cosV = 1, sinV = 0;
    angleOf(horizontal, &cosH, &sinH);
    angleOf(vertical, &cosV, &sinV);
    *uMinus = along(cosH, sinH, -0.5, h0, h1, *lengthH);
    *uPlus = along(cosH, sinH, 0.5, h0, h1, *lengthH);
    *vMinus = along(cosV, sinV, -0.5, v0, v1, *lengthV);
    *vPlus = along(cosV, sinV, 0.5, v0, v1, *lengthV);
    return *lengthH != 0 && *lengthV != 0;
}
