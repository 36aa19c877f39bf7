// UPolar.h (qorGeometric)
// Conversions between polar coordinates (angle from the downward vertical, clockwise towards
// +x) and plane coordinates.

#pragma once

class UPolar
{
public:
    static void Polar2Square(double angle, double radius, double cx, double cy, double* x,
                             double* y);
    static void Square2Polar(double x, double y, double cx, double cy, double* angle,
                             double* radius);
};
