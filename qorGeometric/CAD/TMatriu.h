// TMatriu.h (qorGeometric)
// A 2-D affine matrix a, b, c, d, e, f: (x, y) maps to (a x + c y + e, b x + d y + f).

#pragma once

#include "TAngle.h"

class TPunt;
class TRectangle;
class TVector;

class TMatriu
{
public:
    // The identity.
    TMatriu() = default;
    TMatriu(double ma, double mb, double mc, double md, double me, double mf);
    TMatriu(const TMatriu&) = default;
    TMatriu& operator=(const TMatriu&) = default;
    TMatriu(const TPunt& origin, const TVector& xAxis, const TVector& yAxis);
    // The axis-aligned map of `from` onto `to`; the identity when `from` has no width or height.
    TMatriu(const TRectangle& from, const TRectangle& to);

    // The map of the box (x1, y1)-(x2, y2) onto (X1, Y1)-(X2, Y2); nothing when the source box
    // has no width or height.
    void Transform(double x1, double y1, double x2, double y2, double X1, double Y1, double X2,
                   double Y2);
    // -1 and nothing changed when the matrix is singular.
    int Invert();
    void Rotate(double x0, double y0, TAngle angle);
    void Skew(double x0, double y0, TAngle ax, TAngle ay);
    void Scale(double x0, double y0, double sx, double sy);

    // Lengths of the linear images of (dist, 0) and (0, dist), keeping the sign of dist.
    void AplicarDistX(double& dist) const;
    void AplicarDistY(double& dist) const;
    void DesaplicarDistX(double& dist) const;
    void DesaplicarDistY(double& dist) const;
    // The preimage of (x, y), without a test of the determinant.
    void Desaplicar(double& x, double& y) const;

    TMatriu& operator+=(const TMatriu& n);
    TMatriu operator+(const TMatriu& n) const;
    TMatriu& operator*=(double s);
    // Composition: this after n (n applies first).
    TMatriu& operator*=(const TMatriu& n);
    TMatriu operator*(const TMatriu& n) const;
    // Exact comparison of the six entries.
    bool operator==(const TMatriu& n) const;

    // Classifiers; the outputs are written only where the match allows.
    int EsMoviment(double& dx, double& dy) const;
    int EsEscalat(double& x0, double& y0, double& sx, double& sy) const;
    int EsRotacio(double& x0, double& y0, TAngle& angle) const;
    int EsInclinacio(double& x0, double& y0, TAngle& ax, TAngle& ay) const;
    // Rotation with uniform scale and translation, no mirror.
    bool EsTransfUniforme() const;
    // Rotation and skew angles in degrees; the residual scale matrix about centre, or the
    // matrix itself when its axis images lie off the axes.
    TMatriu DeterminarTipusTransformacio(double& rotation, double& skewX, double& skewY,
                                         TPunt centre, double toleranceDegrees) const;

    double a = 1;
    double b = 0;
    double c = 0;
    double d = 1;
    double e = 0;
    double f = 0;
};
