// NSegment.cpp (qorGeometric)

#include "NSegment.h"

#include <algorithm>

// Adds end points and a bounding box to the supporting line held by NLine. RedefineByPoints sets
// line, ends and box together. The intersection tests let NLine solve for the crossing of the
// infinite lines, then accept it only inside the box, which is enough for a point already on the
// line.
QOR_IMPLEMENT_CREATABLE_CLASS(NSegment, NLine)

NSegment::NSegment() = default;

NSegment::NSegment(double x1, double y1, double x2, double y2)
{
    NSegment::RedefineByPoints(x1, y1, x2, y2);
}

NSegment::~NSegment() = default;

void NSegment::Clone(NBaseObject& source)
{
    // A plain NLine has no end points, so only the line part is copied from one.
    if (auto* segment = dynamic_cast<NSegment*>(&source))
        *this = *segment;
    else
        NLine::Clone(source);
}

void NSegment::RedefineByPoints(double ax, double ay, double bx, double by)
{
    NLine::RedefineByPoints(ax, ay, bx, by);
    x1 = ax;
    y1 = ay;
    x2 = bx;
    y2 = by;
    xmin = std::min(ax, bx);
    xmax = std::max(ax, bx);
    ymin = std::min(ay, by);
    ymax = std::max(ay, by);
}

void NSegment::GetLimits(double* ax, double* ay, double* bx, double* by) const
{
    *ax = x1;
    *ay = y1;
    *bx = x2;
    *by = y2;
}

void NSegment::GetRange(double* minX, double* minY, double* maxX, double* maxY) const
{
    *minX = xmin;
    *minY = ymin;
    *maxX = xmax;
    *maxY = ymax;
}

bool NSegment::PtInSegment(double x, double y, double tolerance) const
{
    return PtInLine(x, y, tolerance) && x >= xmin - tolerance && x <= xmax + tolerance &&
           y >= ymin - tolerance && y <= ymax + tolerance;
}

bool NSegment::_InBox(double x, double y) const
{
    return x >= xmin && x <= xmax && y >= ymin && y <= ymax;
}

int NSegment::Intersect(NLine* line, double* x, double* y)
{
    // x and y receive the crossing even when kOutside is returned; codes 1 and 2 leave them
    // untouched.
    const int result = _IntersectLines(*line, x, y);
    if (result == 1 || result == 2)
        return result;
    if (result == 0)
        return _InBox(*x, *y) ? 0 : kOutside;
    return 0xFFFF;
}

int NSegment::Intersect(NSegment* other, double* x, double* y)
{
    const int result = _IntersectLines(*other, x, y);
    switch (result) {
    case 2:
        return 2;
    case 1:
        // End points are compared in order, so the same segment with its ends swapped gives
        // kOverlapping, as do collinear segments that do not touch.
        return x1 == other->x1 && y1 == other->y1 && x2 == other->x2 && y2 == other->y2
                   ? 1
                   : kOverlapping;
    case 0:
        return _InBox(*x, *y) && other->_InBox(*x, *y) ? 0 : kOutside;
    default:
        return 0xFFFF;
    }
}
