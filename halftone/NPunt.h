// NPunt.h (halftone)
// A plane point.

#pragma once

class NMatriu;

class NPunt
{
public:
    NPunt(double x = 0.0, double y = 0.0) : x(x), y(y) {}

    void Transformar(const NMatriu& m);
    void TransformarInv(const NMatriu& m);

    double x;
    double y;
};
