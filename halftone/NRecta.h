// NRecta.h (halftone)
// A line: point + t * direction.

#pragma once

class NPunt;

class NRecta
{
public:
    NRecta() = default;

    bool Init(const NPunt& p0, const NPunt& p1);
    bool Init(double x0, double y0, double dx, double dy);
    bool Interseccio(const NRecta& other, double& t, double& u) const;

    double x0 = 0.0, y0 = 0.0;
    double dx = 0.0, dy = 0.0;
};
