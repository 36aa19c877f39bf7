// UPolar.cpp (qorGeometric)

#include "UPolar.h"

#include <cmath>

// Converts between polar and plane coordinates about a centre (cx, cy), with angles in radians.
void UPolar::Polar2Square(double angle, double radius, double cx, double cy, double* x, double* y)
{
    *x = cx + std::sin(angle) * radius;
    *y = cy + std::cos(angle) * radius;
}

void UPolar::Square2Polar(double x, double y, double cx, double cy, double* angle, double* radius)
{
    const double dx = x - cx, dy = cy - y;
    *radius = std::sqrt(dx * dx + dy * dy);
    *angle = std::atan(dx / dy);
    // The arctangent covers only half a turn; the signs of dy and dx select the rest.
    if (dy < 0)
        *angle += 3.141592654;
    else if (dx < 0)
        *angle += 6.283185308;
}
