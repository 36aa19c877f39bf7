// TRectangle.h (qorGeometric)
// An axis-aligned rectangle of doubles. Empty when xmin > xmax or ymin > ymax; only Ordenar
// puts the bounds in order.

#pragma once

#include "TElementGeom.h"

class TSegment;

class TRectangle : public TElementGeom
{
    QOR_DECLARE_RUNTIME_CLASS(TRectangle)

public:
    TRectangle(double x1, double y1, double x2, double y2);
    TRectangle(const TRectangle& other);
    TRectangle& operator=(const TRectangle& other) = default;
    ~TRectangle() override;

    TRectangle* Duplicar() const override;
    // The bounding box of the corners' images.
    int Transformar(const TMatriu& m) override;
    // The closed outline of five nodes.
    int GetPunts(TPSPunt* out) const override;

    void Moure(double dx, double dy);
    void Unio(double x, double y);
    void Unio(const TRectangle& r);
    void Unio(const TRectangle& r1, const TRectangle& r2);
    // Becomes the overlap of r1 and r2; whether it is non-empty (touching counts unless strict).
    bool Interseccio(const TRectangle& r1, const TRectangle& r2, int strict);
    bool Interseccio(const TRectangle& r, int strict) const;
    // Whether the segment has an end inside or crosses a side.
    bool Interseccio(const TSegment& s) const;
    double AreaIntersectada(const TRectangle& r) const;
    void Ordenar();

    // The empty rectangle every union grows from, and the whole plane.
    static const TRectangle rctNull;
    static const TRectangle rctInf;

    double xmin;
    double ymin;
    double xmax;
    double ymax;
};
