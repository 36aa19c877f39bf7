// NAngle.h (halftone)
// An angle in radians, optionally brought into one turn.

#pragma once

class NAngle
{
public:
    static constexpr double kTurn = 6.2831853072;
    static constexpr double kDegree = 57.29577951308;     // degrees per radian
    static constexpr double kTolerance = 1e-7;

    explicit NAngle(double value = 0.0, bool normalise = false);

    static double normalitzar(double value);

    double value;
};
