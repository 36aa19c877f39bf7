// NMatriu.cpp (halftone)

#include "NMatriu.h"

#include "NAngle.h"

#include <cmath>

// Counterclockwise rotation about (cx, cy).
void NMatriu::Rotate(double cx, double cy, const NAngle& angle)
{
    const double s = std::sin(angle.value), k = std::cos(angle.value);
    a = k;
    b = s;
    c = -s;
    d = k;
    e = s * cy - k * cx + cx;
    f = -s * cx - k * cy + cy;
}

void NMatriu::Aplicar(double& x, double& y) const
{
    const double nx = a * x + c * y + e;
    const double ny = b * x + d * y + f;
    x = nx;
    y = ny;
}

// The point that this matrix maps onto (x, y).
void NMatriu::Desaplicar(double& x, double& y) const
{
    const double nx = (d * (x - e) - c * (y - f)) / (a * d - c * b);
    const double ny = (b * (x - e) - a * (y - f)) / (c * b - a * d);
    x = nx;
    y = ny;
}
