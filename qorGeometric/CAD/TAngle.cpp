// TAngle.cpp (qorGeometric)

#include "TAngle.h"

#include "GeomBasic.h"

#include <cmath>

using namespace qorGeom;

// Holds the common angles and does the arithmetic that keeps angles within one turn, sorts them
// into half-planes and quadrants, and tests ranges with a shared tolerance.
const TAngle TAngle::angle0(0);
const TAngle TAngle::angle90(kHalfPi);
const TAngle TAngle::angle180(kPi);
const TAngle TAngle::angle270(k3HalfPi);
const TAngle TAngle::angle360(k2Pi);

TAngle::TAngle(double value, int normalise) : angle(normalise ? normalitzar(value) : value)
{
}

double TAngle::normalitzar(double value)
{
    // fmod keeps the sign of its input, so -pi/2 stays negative and the added turn makes it 3
    // pi/2. A value within the tolerance below zero is left as it is.
    double r = std::fmod(value, k2Pi);
    if (r < -kTolerance)
        r += k2Pi;
    return r;
}

int TAngle::GetSemipla() const
{
    return angle >= -kTolerance && angle < kPi - kTolerance ? 1 : -1;
}

int TAngle::GetQuadrant() const
{
    if (angle >= -kTolerance && angle < kPi - kTolerance)
        return angle < kHalfPi - kTolerance ? 1 : 2;
    return angle < k3HalfPi - kTolerance ? 3 : 4;
}

TAngle TAngle::Suplementari() const
{
    // The lower half-plane measures to the full turn: 5 pi/4 gives 3 pi/4.
    return TAngle((GetSemipla() == 1 ? kPi : k2Pi) - angle, 1);
}

TAngle TAngle::Complementari() const
{
    static const double kReference[] = {kHalfPi, kPi, k3HalfPi, k2Pi};
    // Measures to the upper bound of the angle's own quadrant, so 2.0 gives pi - 2.0, about 1.14.
    return TAngle(kReference[GetQuadrant() - 1] - angle, 1);
}

bool TAngle::IsBeetwenAngles(TAngle from, TAngle to) const
{
    // A range that wraps is the complement of the swapped one: for 6.0 to 1.0, the angle 0.5 is
    // not between 1.0 and 6.0, so it is inside. The swapped call cannot swap again.
    if (from.angle < k2Pi - kTolerance && from.angle > to.angle + kTolerance)
        return !IsBeetwenAngles(to, from);
    return angle > from.angle + kTolerance && angle < to.angle - kTolerance;
}
