// Geom.cpp (qorGeometric)
// The forms of the matrix and path-node builders that take a rectangle.

#include "Geom.h"

using namespace qorGeom;

// Builds a matrix that maps one rectangle onto another, and path nodes for rectangles and
// ellipses. The centre-and-radii form of the ellipse goes through the rectangle form, which writes
// the nodes.
TMatriu::TMatriu(const TRectangle& from, const TRectangle& to)
{
    const double w = from.xmax - from.xmin, h = from.ymax - from.ymin;
    // A flat or inverted source would give a zero or negative divisor, so the matrix keeps its
    // initial values.
    if (w <= kTolerance || h <= kTolerance)
        return;
    a = (to.xmax - to.xmin) / w;
    d = (to.ymax - to.ymin) / h;
    // The offset undoes the scaled source origin: mapping x from 10..20 to 0..100 gives a = 10 and
    // e = 0 - 10 * 10 = -100, so 10 lands on 0 and 20 on 100.
    e = to.xmin - from.xmin * a;
    f = to.ymin - from.ymin * d;
}

int TPSPunt::CrearRectangle(const TRectangle& r, TPSPunt* out, int capacity)
{
    return CrearRectangle(r.xmin, r.ymin, r.xmax, r.ymax, out, capacity);
}

int TPSPunt::CrearElipse(double cx, double cy, double rx, double ry, TPSPunt* out, int capacity)
{
    return CrearElipse(TRectangle(cx - rx, cy - ry, cx + rx, cy + ry), out, capacity);
}

// Four symmetric cubic arcs from the bottom centre, through the left, top and right centres.
int TPSPunt::CrearElipse(const TRectangle& r, TPSPunt* out, int capacity)
{
    // With no array or too little room nothing is written, and the result tells the caller how
    // many nodes to provide.
    if (out == nullptr || capacity <= 12)
        return 13;
    // Distance of a control point from the arc's end as a fraction of the radius, which makes a
    // cubic come close to a quarter ellipse.
    const double k = 0.55076;
    const double cx = (r.xmin + r.xmax) / 2, cy = (r.ymin + r.ymax) / 2;
    // One move plus three nodes for each of the four arcs make 13; the last node repeats the first
    // and closes the outline.
    const struct { double x, y; int kind; } nodes[13] = {
        {cx, r.ymin, kMove},
        {cx + k * (r.xmin - cx), r.ymin, kControl1},
        {r.xmin, r.ymin + (1 - k) * (cy - r.ymin), kControl2},
        {r.xmin, cy, kCurveEnd},
        {r.xmin, cy + k * (r.ymax - cy), kControl1},
        {cx + k * (r.xmin - cx), r.ymax, kControl2},
        {cx, r.ymax, kCurveEnd},
        {cx + k * (r.xmax - cx), r.ymax, kControl1},
        {r.xmax, cy + k * (r.ymax - cy), kControl2},
        {r.xmax, cy, kCurveEnd},
        {r.xmax, cy + k * (r.ymin - cy), kControl1},
        {cx + k * (r.xmax - cx), r.ymin, kControl2},
        {cx, r.ymin, kCurveEnd},
    };
    for (int i = 0; i < 13; ++i)
        out[i] = TPSPunt(nodes[i].x, nodes[i].y, static_cast<uint16_t>(16 + nodes[i].kind));
    return 13;
}
