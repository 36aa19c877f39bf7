// NAngle.cpp (halftone)

#include "NAngle.h"

#include <cmath>

// Stores an angle as given or, on request, reduced by fmod to one turn.
NAngle::NAngle(double value, bool normalise)
    : value(normalise ? normalitzar(value) : value)
{
}

double NAngle::normalitzar(double value)
{
    const double r = std::fmod(value, kTurn);
    // fmod keeps the sign of value; a remainder down to -kTolerance stays slightly negative.
    return r < -kTolerance ? r + kTurn : r;
}
