// TVector.cpp (qorGeometric)

#include "TVector.h"

#include "GeomBasic.h"

#include <cmath>

using qorGeom::IsZero;

const TVector TVector::vOX(1, 0);
const TVector TVector::vOY(0, 1);

namespace {

bool isNull(const TVector& v)
{
    return IsZero(v.x) && IsZero(v.y);
}

double lengthOf(const TVector& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y);
}

// Counter-clockwise angle from `from` to `to`.
TAngle angleBetween(const TVector& from, const TVector& to)
{
    // A zero vector has no direction, yet atan2 still returns a number for it, so this case is
    // answered before the angles are taken.
    if (isNull(from) || isNull(to))
        return TAngle(0);
    double d = TAngle::normalitzar(std::atan2(to.y, to.x)) -
               TAngle::normalitzar(std::atan2(from.y, from.x));
    // A negative difference means the turn passes direction 0, so a full turn is added: from (0,
    // 1) to (1, 0) it is 0 - pi/2, which becomes 3 pi/2. The tolerance keeps a rounding error just
    // below 0 from becoming almost a full turn.
    if (d < -qorGeom::kTolerance)
        d += qorGeom::k2Pi;
    return TAngle(d);
}

} // namespace

int TVector::Normalitzar()
{
    const double length = lengthOf(*this);
    if (IsZero(length))
        return 0;
    x /= length;
    y /= length;
    return 1;
}

void TVector::Transformar(const TMatriu& m)
{
    // Both lines below need the old x, and the first one overwrites it.
    const double vx = x;
    x = m.a * vx + m.c * y;
    y = m.b * vx + m.d * y;
}

void TVector::TransformarInv(const TMatriu& m)
{
    const double det = m.a * m.d - m.b * m.c;
    const double vx = x;
    x = (m.d * vx - m.c * y) / det;
    y = (m.a * y - m.b * vx) / det;
}

TAngle TVector::Angle(TVector other) const
{
    return angleBetween(other, *this);
}

TAngle TVector::AngleComplementari(TVector other) const
{
    return angleBetween(*this, other);
}

TVector TVector::CrearAngle(double angle) const
{
    const double a = TAngle::normalitzar(angle);
    const double c = std::cos(a), s = std::sin(a);
    return TVector(x * c - y * s, y * c + x * s);
}

int TVector::Bisectriu(TVector other, TVector& out) const
{
    if (isNull(*this) || isNull(other))
        return -1;
    const double lo = lengthOf(other), lt = lengthOf(*this);
    // Adding unit vectors gives the halfway direction whatever the lengths are: (2, 0) and (0, 5)
    // give (1, 1), scaled below to about (0.707, 0.707).
    const TVector s(other.x / lo + x / lt, other.y / lo + y / lt);
    if (isNull(s)) {
        out = TVector(-other.y, other.x);
    } else {
        const double ls = lengthOf(s);
        out = TVector(s.x / ls, s.y / ls);
    }
    return 0;
}
