// NRecta.cpp (halftone)

#include "NRecta.h"

#include "NAngle.h"
#include "NPunt.h"

#include <cmath>

// Both forms return true when the direction is null.
bool NRecta::Init(const NPunt& p0, const NPunt& p1)
{
    return Init(p0.x, p0.y, p1.x - p0.x, p1.y - p0.y);
}

bool NRecta::Init(double px, double py, double vx, double vy)
{
    x0 = px;
    y0 = py;
    dx = vx;
    dy = vy;
    return std::fabs(dx) <= NAngle::kTolerance && std::fabs(dy) <= NAngle::kTolerance;
}

// t: parameter of the crossing on this line, u: on `other`. False (t, u untouched) when parallel.
bool NRecta::Interseccio(const NRecta& other, double& t, double& u) const
{
    const double k = other.dx * dy - other.dy * dx;
    if (std::fabs(k) <= NAngle::kTolerance)
        return false;
    const double ddx = other.x0 - x0, ddy = other.y0 - y0;
    t = (other.dx * ddy - other.dy * ddx) / k;
    u = (ddy * dx - ddx * dy) / k;
    return true;
}
