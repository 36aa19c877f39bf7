// TPunt.h (qorGeometric)
// A point of the plane, x then y.

#pragma once

class TMatriu;

class TPunt
{
public:
    TPunt() = default;
    TPunt(double px, double py) : x(px), y(py) {}

    void Transformar(const TMatriu& m);
    // Cramer's rule without a test of the determinant.
    void TransformarInv(const TMatriu& m);
    // The point `distance` beyond this one on the ray from centre; centre itself when the two
    // points coincide.
    TPunt GetOposat(TPunt centre, double distance) const;

    double x = 0;
    double y = 0;
};
