// NMatriu.h (halftone)
// A 2x3 affine matrix: x' = a*x + c*y + e, y' = b*x + d*y + f.

#pragma once

class NAngle;

class NMatriu
{
public:
    NMatriu() = default;

    void Rotate(double cx, double cy, const NAngle& angle);
    void Aplicar(double& x, double& y) const;
    void Desaplicar(double& x, double& y) const;

    double a = 1.0, b = 0.0, c = 0.0, d = 1.0, e = 0.0, f = 0.0;
};
