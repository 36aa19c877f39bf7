// CBezier.h (halftone)
// A cubic Bezier segment, flattened into chords of equal parameter step.

#pragma once

class CBezier
{
public:
    struct Point
    {
        double x;
        double y;
    };
    using ChordCallback = int (*)(double x0, double y0, double x1, double y1, void* user);

    CBezier(Point p0, Point p1, Point p2, Point p3) : P0(p0), P1(p1), P2(p2), P3(p3) {}

    Point GetPoint(double t) const;
    int Segmentar(int n, ChordCallback callback, void* user) const;

    Point P0, P1, P2, P3;
};
