// TRecta.h (qorGeometric)
// The infinite line p + t v in parametric form; t is in units of v. A zero direction is a
// degenerate line.

#pragma once

#include "TElementGeom.h"
#include "TPunt.h"
#include "TVector.h"

class TRectangle;

class TRecta : public TElementGeom
{
    QOR_DECLARE_RUNTIME_CLASS(TRecta)

public:
    TRecta() = default;
    // The line a x + b y + c = 0.
    TRecta(double a, double b, double c);
    TRecta(const TRecta& other);
    TRecta& operator=(const TRecta& other) = default;
    ~TRecta() override;

    // -1 when the direction is zero (the fields are set all the same), else 0.
    int Init(TPunt p1, TPunt p2);
    int Init(TPunt point, TVector direction);
    int Init(double x, double y, double dx, double dy);

    TRecta* Duplicar() const override;
    int Transformar(const TMatriu& m) override;
    // p (start) and p + v (line end).
    int GetPunts(TPSPunt* out) const override;

    // 1 and the parameter of a point on the line, 0 when the point is off it.
    int GetT(double x, double y, double& t) const;
    // The parameter of the foot of the perpendicular from q; 0 for a degenerate line.
    double Projeccio(TPunt q) const;
    // The squared distance from q to that foot.
    double DistanciaQ(TPunt q) const;
    // 0 for parallel lines, else 1 with t on this line and u on r.
    int Interseccio(const TRecta& r, double& t, double& u) const;
    int Interseccio(const TRecta& r, TPunt& q) const;
    // The parameters of the crossings with the box's bottom and top (left and right for a
    // horizontal line, bottom and top for a vertical one); 1 when both exist.
    int Interseccio(const TRectangle& box, double& t0, double& t1) const;
    // The parameter interval of the line inside the box, t0 <= t1; 1 or 0.
    int Clip(const TRectangle& box, double& t0, double& t1) const;
    int EsRectaColinial(const TRecta& r) const;
    int EsRectaParalela(const TRecta& r) const;
    // Through p moved by distance along the right-hand normal (y up).
    int CrearParalela(double distance, TRecta& out) const;
    int CrearParalela(TPunt q, TRecta& out) const;
    int CrearPerpendicular(TPunt q, int side, TRecta& out) const;

    TPunt p;
    TVector v;
};
