// GeomBasic.h (qorGeometric)
// The value types of the plane geometry (points, vectors, angles, sizes, affine matrices, path
// nodes) with the constants every comparison uses, and the point-in-polygon tests.

#pragma once

#include "CArrayPSPunt.h"
#include "TAngle.h"
#include "TMatriu.h"
#include "TMida.h"
#include "TPSPunt.h"
#include "TPunt.h"
#include "TVector.h"

namespace qorGeom {

// A value is zero when its magnitude is at most kTolerance; parameters are accepted in
// [kParamMin, kParamMax].
inline constexpr double kTolerance = 1e-7;
inline constexpr double kParamMin = -1e-7;
inline constexpr double kParamMax = 1.0000001;
inline constexpr double kPi = 3.1415926536;
inline constexpr double kHalfPi = 1.5707963268;
inline constexpr double k3HalfPi = 4.7123889804;
inline constexpr double k2Pi = 6.2831853072;
inline constexpr double kDegreesPerRadian = 57.29577951308;

inline bool IsZero(double value)
{
    return value <= kTolerance && value >= -kTolerance;
}

inline bool IsEqual(double a, double b)
{
    return IsZero(a - b);
}

inline bool InParam(double t)
{
    return t >= kParamMin && t <= kParamMax;
}

} // namespace qorGeom

// The polygon is n points whose last repeats the first; fewer than four points, or an open
// polygon, gives false. Even-odd crossing count.
bool AfxPuntDinsPoligon(TPunt p, const TPunt* polygon, int n);
// Same-side test for convex polygons of either orientation; a point on an edge line is inside.
bool AfxPuntDinsPoligonConvex(TPunt p, const TPunt* polygon, int n);
