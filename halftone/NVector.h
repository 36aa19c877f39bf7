// NVector.h (halftone)
// A plane vector.

#pragma once

class NVector
{
public:
    NVector(double x = 0.0, double y = 0.0) : x(x), y(y) {}

    double Angle(const NVector& other) const;

    double x;
    double y;
};
