// TPunt.cpp (qorGeometric)

#include "TPunt.h"

#include "GeomBasic.h"

#include <cmath>

// Applies matrices to a point in place and extends it along a ray; a distance of 5 from centre (0,
// 0) takes (3, 4) to (6, 8).
void TPunt::Transformar(const TMatriu& m)
{
    // The old x is kept because the formula for y needs it too.
    const double px = x;
    x = m.a * px + m.c * y + m.e;
    y = m.b * px + m.d * y + m.f;
}

void TPunt::TransformarInv(const TMatriu& m)
{
    m.Desaplicar(x, y);
}

TPunt TPunt::GetOposat(TPunt centre, double distance) const
{
    const double dx = x - centre.x, dy = y - centre.y;
    if (qorGeom::IsZero(dx) && qorGeom::IsZero(dy))
        return centre;
    const double length = std::sqrt(dx * dx + dy * dy);
    return TPunt(x + distance * dx / length, y + distance * dy / length);
}
