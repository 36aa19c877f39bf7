// TMida.h (qorGeometric)
// A size: width and height.

#pragma once

class TMida
{
public:
    TMida() = default;
    TMida(double width, double height) : cx(width), cy(height) {}

    // The largest finite size, and the null one.
    static const TMida midaInf;
    static const TMida midaNul;

    double cx = 0;
    double cy = 0;
};
