// NLine.h (qorGeometric)
// A straight line in the plane, kept in general (A x + B y + C = 0) and explicit (y = m x + y0)
// form, with its intersections, distances and point tests.

#pragma once

#include "NBaseObject.h"

class NLine : public NBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NLine)

public:
    // Slope and intercept of a vertical line.
    static constexpr double kVertical = 4294967295.0;

    NLine();
    NLine(double m, double n);
    NLine(double a, double b, double c);
    NLine(double x1, double y1, double x2, double y2);
    ~NLine() override;

    void Clone(NBaseObject& source) override;

    virtual void RedefineByExplicit(double m, double n);
    virtual void RedefineByGeneral(double a, double b, double c);
    virtual void RedefineByPoints(double x1, double y1, double x2, double y2);
    virtual void RedefineBySlopAndPoint(double m, double x, double y);
    // Distance and the angle members are only valid after these.
    virtual void InitDistance();
    virtual void InitAngle();
    virtual void GetParameters(double* a, double* b, double* c) const;
    virtual double GetSlope() const { return slope; }
    virtual double GetY0() const { return y0; }
    virtual double GetAngle() const { return angle; }
    virtual double CalculateX(double y) const;
    virtual double CalculateY(double x) const;
    virtual bool PtInLine(double x, double y, double tolerance) const;
    // 0 and the crossing point, 1 when the lines coincide, 2 when they are parallel.
    virtual int Intersect(NLine* other, double* x, double* y);
    virtual double MinAngle(NLine* other) const;
    virtual double Distance(double x, double y) const;
    virtual void LinePointsByDistance(double x, double y, double d, double* x2, double* y2) const;

protected:
    bool _IsVertical() const { return slope == kVertical; }
    void _ResetMeasures();
    int _IntersectLines(const NLine& other, double* x, double* y) const;

    double A = 0;
    double B = 0;
    double C = 0;
    double slope = 0;
    double y0 = 0;
    double norm = 0;
    double angle = 0;
    double cosAngle = 1;
    double sinAngle = 0;
};
