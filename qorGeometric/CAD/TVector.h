// TVector.h (qorGeometric)
// A vector of the plane, x then y, with angles measured counter-clockwise.

#pragma once

#include "TAngle.h"

class TMatriu;

class TVector
{
public:
    TVector() = default;
    TVector(double vx, double vy) : x(vx), y(vy) {}

    // 1, or 0 with the vector unchanged when its length is zero.
    int Normalitzar();
    // The linear part of m only.
    void Transformar(const TMatriu& m);
    void TransformarInv(const TMatriu& m);
    // Counter-clockwise angle from other to this, in [0, 2 pi); 0 when either is zero.
    TAngle Angle(TVector other) const;
    // Counter-clockwise angle from this to other; 0 when either is zero.
    TAngle AngleComplementari(TVector other) const;
    // This vector turned counter-clockwise by the normalised angle.
    TVector CrearAngle(double angle) const;
    // The unit bisector of this and other; -1 when either is zero.
    int Bisectriu(TVector other, TVector& out) const;

    static const TVector vOX;
    static const TVector vOY;

    double x = 0;
    double y = 0;
};
