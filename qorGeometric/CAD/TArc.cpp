// TArc.cpp (qorGeometric)

#include "TArc.h"

#include "GeomBasic.h"
#include "TRecta.h"
#include "TVector.h"

#include <cmath>

using namespace qorGeom;

// Represents a circular arc by centre, radius, start and signed sweep, and builds it from three
// points. The end points are computed from those four values on demand.
QOR_IMPLEMENT_RUNTIME_CLASS(TArc, TElementGeom)

namespace {

double angleOf(TPunt p, TPunt centre)
{
    return TAngle::normalitzar(TVector(p.x - centre.x, p.y - centre.y).Angle(TVector::vOX));
}

} // namespace

TArc::TArc(TPunt c, double r, TAngle s, TAngle a) : centre(c), radius(r), sweep(s), start(a)
{
}

TArc::TArc(const TArc& other)
    : TElementGeom(), centre(other.centre), radius(other.radius), sweep(other.sweep),
      start(other.start)
{
}

TArc::~TArc() = default;

TArc* TArc::Duplicar() const
{
    return new TArc(*this);
}

int TArc::Transformar(const TMatriu&)
{
    return -1;
}

int TArc::GetPunts(TPSPunt*) const
{
    return 0;
}

bool TArc::Init(TPunt p1, TPunt p2, TPunt p3)
{
    TRecta c12, c23;
    if (c12.Init(p1, p2) != 0 || c23.Init(p2, p3) != 0)
        return false;
    TRecta b12, b23;
    // The centre is equally far from the three points, so it lies where the perpendicular
    // bisectors of the two chords meet. Collinear points give parallel bisectors and no centre.
    c12.CrearPerpendicular(TPunt((p1.x + p2.x) / 2, (p1.y + p2.y) / 2), 1, b12);
    c23.CrearPerpendicular(TPunt((p2.x + p3.x) / 2, (p2.y + p3.y) / 2), 1, b23);
    TPunt c;
    if (!b12.Interseccio(b23, c))
        return false;
    centre = c;
    radius = std::hypot(p1.x - c.x, p1.y - c.y);
    start = TAngle(angleOf(p1, c));
    const double s = start, m = angleOf(p2, c), e = angleOf(p3, c);
    if (IsEqual(s, m) || IsEqual(m, e) || IsEqual(s, e))
        return false;
    const double full = TAngle::angle360;
    // The middle point chooses the direction. From s = 0.5 to e = 2, m = 1 gives a sweep of 1.5,
    // while m = 3 lies on the other side and gives -(0.5 + 2 pi - 2), about -4.78.
    if (e > s)
        sweep = (s < m && m < e) ? TAngle(TAngle::normalitzar(e - s)) : TAngle(-(s + full - e));
    else
        sweep = (e < m && m < s) ? TAngle(e - s) : TAngle(full - s + e);
    return true;
}

TArc TArc::From3Punts(TPunt p1, TPunt p2, TPunt p3)
{
    TArc arc;
    if (arc.Init(p1, p2, p3))
        return arc;
    // The zero radius makes EsNul true, which lets a caller recognise the failure.
    return TArc(TPunt(0, 0), 0, TAngle::angle360, TAngle::angle0);
}

TPunt TArc::GetOrigen() const
{
    return TPunt(centre.x + radius * std::cos(start), centre.y + radius * std::sin(start));
}

TPunt TArc::GetFinal() const
{
    // Start plus sweep can be negative or exceed a full turn, so it is brought back before use.
    const double a = TAngle::normalitzar(start + sweep);
    return TPunt(centre.x + radius * std::cos(a), centre.y + radius * std::sin(a));
}

bool TArc::EsNul() const
{
    // A full circle is not null, because its sweep is compared without being normalised.
    return radius <= kTolerance || IsEqual(sweep, TAngle::angle0);
}
