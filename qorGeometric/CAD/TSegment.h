// TSegment.h (qorGeometric)
// The line record restricted to t in [0, 1]: from p to p + v.

#pragma once

#include "TRecta.h"

#include <vector>

class TSegment : public TRecta
{
    QOR_DECLARE_RUNTIME_CLASS(TSegment)

public:
    TSegment() = default;
    TSegment(const TSegment& other);
    TSegment& operator=(const TSegment& other) = default;
    ~TSegment() override;

    TSegment* Duplicar() const override;

    // The tolerance bounds the squared distance; t (may be null) receives the parameter.
    bool PuntEnSegment(TPunt q, double tolerance, double* t) const;
    // Exclusion flags: bit 0 t = 0, bit 1 t = 1, and against a segment bit 2 u = 0, bit 3 u = 1.
    bool Interseccio(const TRecta& r, double& t, unsigned short flags) const;
    bool Interseccio(const TRecta& r, TPunt& q, unsigned short flags) const;
    // With endpointsFirst, shared end points are matched before the lines are intersected.
    bool Interseccio(const TSegment& s, double& t, unsigned short flags, int endpointsFirst) const;
    bool Interseccio(const TSegment& s, TPunt& q, unsigned short flags) const;
    // The line's clip narrowed to [0, 1].
    int Clip(const TRectangle& box, double& t0, double& t1) const;
    int Clip(const TRectangle& box, TSegment& out) const;
    // The squared distance from q to the nearest point of the segment.
    double DistanciaQ(TPunt q) const;
    // -1 when the segment is degenerate; else the copy moved |distance| to the right (distance
    // above zero) or to the left.
    int CrearParalel(double distance, TSegment& out) const;
    TSegment CrearParalel(double distance) const;
    int Invertir();
    bool EsSegmentColinial(const TSegment& s) const;
    // Appends this segment cut where s meets it.
    int Intersectar(const TSegment& s, std::vector<TSegment>& pieces) const;
    TSegment GetSubSegment(double t0, double t1) const;
    int GetSubSegment(double t0, double t1, TSegment& out) const;
};
