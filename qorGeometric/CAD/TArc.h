// TArc.h (qorGeometric)
// A circular arc: centre, radius, signed sweep and start angle in radians. Positive sweeps run
// counter-clockwise; no operation normalises the sweep.

#pragma once

#include "TAngle.h"
#include "TElementGeom.h"
#include "TPunt.h"

class TArc : public TElementGeom
{
    QOR_DECLARE_RUNTIME_CLASS(TArc)
public:
    TArc() = default;
    TArc(TPunt centre, double radius, TAngle sweep, TAngle start);
    TArc(const TArc& other);
    TArc& operator=(const TArc& other) = default;
    ~TArc() override;

    TArc* Duplicar() const override;
    // Not supported: -1, the arc unchanged.
    int Transformar(const TMatriu& m) override;
    // 0: an arc gives no path nodes.
    int GetPunts(TPSPunt* nodes) const override;

    // The arc from p1 through p2 to p3; false when the points give none (coinciding or
    // collinear points leave the arc unchanged).
    bool Init(TPunt p1, TPunt p2, TPunt p3);
    // The arc of Init, or the zero-radius full circle when Init fails.
    static TArc From3Punts(TPunt p1, TPunt p2, TPunt p3);
    TPunt GetOrigen() const;
    TPunt GetFinal() const;
    bool EsNul() const;

    TPunt centre;
    double radius = 0;
    TAngle sweep;
    TAngle start;
};
