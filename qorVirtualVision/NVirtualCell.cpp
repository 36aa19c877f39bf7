// NVirtualCell.cpp (qorVirtualVision)

#include "NVirtualCell.h"

namespace
{

const double kOnEdge = 0.001;

// The crossing of two lines; false when they are parallel or the same.
bool cross(NLine& line, NLine& other, NVirtualCell::Corner* at)
{
    double x = 0;
    double y = 0;
    const int result = line.Intersect(&other, &x, &y);
    // A crossing beyond the ends of a segment is accepted too, because a vanishing point normally
    // lies outside the sector.
    if (result != 0 && result != NSegment::kOutside)
        return false;
    *at = {x, y};
    return true;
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
    // Left and right both run downwards, top and bottom both run rightwards.
    left.RedefineByPoints(a.x, a.y, d.x, d.y);
    right.RedefineByPoints(b.x, b.y, c.x, c.y);
    top.RedefineByPoints(a.x, a.y, b.x, b.y);
    bottom.RedefineByPoints(d.x, d.y, c.x, c.y);
    leftRightParallel = !cross(left, static_cast<NLine&>(right), &leftRight);
    topBottomParallel = !cross(top, static_cast<NLine&>(bottom), &topBottom);

    // A vanishing point on an edge of the sector gives way to a corner.
    if (!leftRightParallel) {
        Corner& v = leftRight;
        // The corner chosen is the one on the side where the right edge comes nearer. With v (0,
        // 2), B (5, 3) and C (10, 4), C is about 10.2 away and B about 5.1, so v becomes A; equal
        // distances give D.
        if (left.PtInSegment(v.x, v.y, kOnEdge))
            v = Distance(v, c) > Distance(v, b) ? a : d;
        else if (right.PtInSegment(v.x, v.y, kOnEdge))
            v = Distance(v, d) > Distance(v, a) ? b : c;
    }
    if (!topBottomParallel) {
        Corner& v = topBottom;
        if (top.PtInSegment(v.x, v.y, kOnEdge))
            v = Distance(v, d) > Distance(v, c) ? b : a;
        else if (bottom.PtInSegment(v.x, v.y, kOnEdge))
            v = Distance(v, b) > Distance(v, a) ? d : c;
    }
    edgeLeft = _line(left);
    edgeRight = _line(right);
    edgeTop = _line(top);
    edgeBottom = _line(bottom);
    // These read the slopes just stored above, so they come last. AcrossEach uses them when the
    // opposite edges are parallel or the point is the vanishing point itself.
    alongTop = AngleOf(edgeTop.slope);
    alongLeft = AngleOf(edgeLeft.slope);
}
