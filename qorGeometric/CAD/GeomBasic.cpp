// GeomBasic.cpp (qorGeometric)
// The point-in-polygon tests.

#include "GeomBasic.h"

using namespace qorGeom;

namespace {

// Decides whether a point lies in a closed polygon, by counting crossings for general shapes or by
// comparing sides for convex ones. Both tests first require the closing point to be present.
bool closedPolygon(const TPunt* polygon, int n)
{
    return n > 3 && IsEqual(polygon[0].x, polygon[n - 1].x) &&
           IsEqual(polygon[0].y, polygon[n - 1].y);
}

} // namespace

bool AfxPuntDinsPoligon(TPunt p, const TPunt* polygon, int n)
{
    if (!closedPolygon(polygon, n))
        return false;
    bool inside = false;
    for (int i = 0, j = n - 1; i < n; j = i++) {
        const TPunt& pi = polygon[i];
        const TPunt& pj = polygon[j];
        // Each edge holds its lower end but not its upper one, so a ray through a shared vertex is
        // not counted twice on a rising or falling side. A horizontal edge never spans, which
        // keeps the division below away from zero.
        const bool spans = (pi.y <= p.y && p.y < pj.y) || (pj.y <= p.y && p.y < pi.y);
        if (spans && p.x < (p.y - pi.y) * (pj.x - pi.x) / (pj.y - pi.y) + pi.x)
            inside = !inside;
    }
    return inside;
}

bool AfxPuntDinsPoligonConvex(TPunt p, const TPunt* polygon, int n)
{
    if (!closedPolygon(polygon, n))
        return false;
    bool expected = false;
    for (int i = 0; i + 1 < n; ++i) {
        const double dx = polygon[i + 1].x - polygon[i].x, dy = polygon[i + 1].y - polygon[i].y;
        // Cross product of the edge with the vector to the point; its sign tells the side.
        const double side = dx * (p.y - polygon[i].y) - dy * (p.x - polygon[i].x);
        const bool negative = side < -kTolerance;
        // The first edge fixes the expected side, so the caller need not know the orientation.
        if (i == 0)
            expected = negative;
        else if (negative != expected)
            return false;
    }
    return true;
}
