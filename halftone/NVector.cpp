// NVector.cpp (halftone)

#include "NVector.h"

#include "NAngle.h"

#include <cmath>

namespace {

bool isNull(const NVector& v)
{
    return std::fabs(v.x) <= NAngle::kTolerance && std::fabs(v.y) <= NAngle::kTolerance;
}

double fullAngle(const NVector& v)
{
    const double a = std::atan2(v.y, v.x);
    return a < -NAngle::kTolerance ? a + NAngle::kTurn : a;
}

} // namespace

// Counterclockwise angle from `other` to this vector, in [0, one turn).
double NVector::Angle(const NVector& other) const
{
    if (isNull(*this) || isNull(other))
        return 0.0;
    const double r = fullAngle(*this) - fullAngle(other);
    return r < -NAngle::kTolerance ? r + NAngle::kTurn : r;
}
