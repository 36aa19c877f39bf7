// NVirtualCell.cpp (qorVirtualVision)

#include "NVirtualCell.h"

#include <cmath>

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

} // namespace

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
}

bool NVirtualCell::Across(double x, double y, double* uMinus, double* uPlus, double* lengthH,
                          double* vMinus, double* vPlus, double* lengthV)
{
    if (topBottomParallel || (topBottom.x == x && topBottom.y == y))
        horizontal.RedefineBySlopAndPoint(top.GetSlope(), x, y);
    else
        horizontal.RedefineByPoints(topBottom.x, topBottom.y, x, y);
    if (leftRightParallel || (leftRight.x == x && leftRight.y == y))
        vertical.RedefineBySlopAndPoint(left.GetSlope(), x, y);
    else
        vertical.RedefineByPoints(leftRight.x, leftRight.y, x, y);

    Corner h0{x, y}, h1{x, y}, v0{x, y}, v1{x, y};
    cross(horizontal, static_cast<NLine&>(left), &h0);
    cross(horizontal, static_cast<NLine&>(right), &h1);
    cross(vertical, static_cast<NLine&>(top), &v0);
    cross(vertical, static_cast<NLine&>(bottom), &v1);
    *lengthH = distance(h0, h1);
    *lengthV = distance(v0, v1);

    horizontal.InitAngle();
    vertical.InitAngle();
    auto along = [](NLine& line, double x, double y, double d, Corner start, Corner end,
                    double length) {
        Corner q{0, 0};
        line.LinePointsByDistance(x, y, d, &q.x, &q.y);
        double from = distance(q, start);
        // Just outside the starting edge the distance is taken from the other end.
        if (from < 1)
            from = length - distance(q, end);
        return from;
    };
    *uMinus = along(horizontal, x, y, -0.5, h0, h1, *lengthH);
    *uPlus = along(horizontal, x, y, 0.5, h0, h1, *lengthH);
    *vMinus = along(vertical, x, y, -0.5, v0, v1, *lengthV);
    *vPlus = along(vertical, x, y, 0.5, v0, v1, *lengthV);
    return *lengthH != 0 && *lengthV != 0;
}
