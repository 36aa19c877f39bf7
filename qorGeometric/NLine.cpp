// NLine.cpp (qorGeometric)

#include "NLine.h"

#include <cmath>

// Keeps a line as A, B, C and as slope and y0 at once; the Redefine methods set both forms, and
// the queries use whichever suits them. A slope of kVertical marks a vertical line, which is then
// located by A and C. Redefining clears the norm and angle fields, so InitDistance must run again
// before Distance, and InitAngle before MinAngle or LinePointsByDistance.
QOR_IMPLEMENT_CREATABLE_CLASS(NLine, NBaseObject)

namespace {

constexpr double kPi = 3.1415926536;
constexpr double kHalfPi = 1.5707963268;

} // namespace

NLine::NLine() = default;

NLine::NLine(double m, double n)
{
    RedefineByExplicit(m, n);
}

NLine::NLine(double a, double b, double c)
{
    RedefineByGeneral(a, b, c);
}

NLine::NLine(double x1, double y1, double x2, double y2)
{
    NLine::RedefineByPoints(x1, y1, x2, y2);
}

NLine::~NLine() = default;

void NLine::Clone(NBaseObject& source)
{
    if (auto* line = dynamic_cast<NLine*>(&source))
        *this = *line;
}

void NLine::_ResetMeasures()
{
    norm = 0;
    angle = 0;
    cosAngle = 1;
    sinAngle = 0;
}

void NLine::RedefineByExplicit(double m, double n)
{
    // For a vertical line n is taken as its x position: n = 3 gives x - 3 = 0.
    if (m == kVertical) {
        A = 1;
        B = 0;
    } else {
        A = m != 0 ? -m : 0;
        B = 1;
    }
    C = -n;
    slope = m;
    y0 = n;
    _ResetMeasures();
}

void NLine::RedefineByGeneral(double a, double b, double c)
{
    A = a;
    B = b;
    C = c;
    slope = b != 0 ? -a / b : kVertical;
    y0 = b != 0 ? -c / b : kVertical;
    _ResetMeasures();
}

void NLine::RedefineByPoints(double x1, double y1, double x2, double y2)
{
    if (x1 != x2) {
        slope = y1 != y2 ? (y1 - y2) / (x1 - x2) : 0;
        A = -slope;
        B = 1;
        y0 = y1 - x1 * slope;
        C = -y0;
    } else {
        A = 1;
        B = 0;
        C = -x1;
        slope = kVertical;
        y0 = kVertical;
    }
    _ResetMeasures();
}

void NLine::RedefineBySlopAndPoint(double m, double x, double y)
{
    // Sets A and B first, since C is computed from them: slope 2 through (1, 5) gives A = -2, B =
    // 1, C = -3 and y0 = 3.
    RedefineByExplicit(m, 0);
    C = -(A * x + B * y);
    y0 = m == kVertical ? kVertical : -C;
}

void NLine::InitDistance()
{
    norm = std::sqrt(A * A + B * B);
}

void NLine::InitAngle()
{
    if (_IsVertical()) {
        angle = kHalfPi;
        cosAngle = 0;
        sinAngle = 1;
    } else {
        angle = std::atan(slope);
        cosAngle = std::cos(angle);
        sinAngle = std::sin(angle);
    }
}

void NLine::GetParameters(double* a, double* b, double* c) const
{
    *a = A;
    *b = B;
    *c = C;
}

double NLine::CalculateX(double y) const
{
    return A != 0 ? (-C - y * B) / A : kVertical;
}

double NLine::CalculateY(double x) const
{
    return _IsVertical() ? kVertical : slope * x + y0;
}

bool NLine::PtInLine(double x, double y, double tolerance) const
{
    auto within = [tolerance](double value, double centre) {
        return value >= centre - tolerance && value <= centre + tolerance;
    };
    // Compares along y on shallow lines and along x on steep ones, so the slope does not magnify a
    // small error; tolerance is measured along that axis, not at right angles to the line.
    if (A != 0 && B != 0) {
        if (slope > -1 && slope < 1)
            return within(y, (-C - A * x) / B);
        return within(x, (-C - B * y) / A);
    }
    if (A != 0)
        return within(x, -C / A);
    return B != 0 && within(y, -C / B);
}

int NLine::_IntersectLines(const NLine& other, double* x, double* y) const
{
    if (slope == other.slope) {
        // Vertical lines carry the marker in y0 whatever their offset: compare where they cross
        // the x axis instead.
        if (_IsVertical())
            return -C / A == -other.C / other.A ? 1 : 2;
        return y0 == other.y0 ? 1 : 2;
    }
    // When A is 0, x comes from the difference of the two equations, because dividing by A is
    // impossible.
    const double D = other.A, E = other.B, F = other.C;
    *y = (C * D - A * F) / (A * E - B * D);
    *x = A != 0 ? (-C - B * *y) / A : (F + (E - B) * *y - C) / (A - D);
    return 0;
}

int NLine::Intersect(NLine* other, double* x, double* y)
{
    return _IntersectLines(*other, x, y);
}

double NLine::MinAngle(NLine* other) const
{
    // Folds the difference into a quarter turn either way, since a line has no direction: from 80
    // to -80 degrees is -160, which becomes 20.
    double d = other->angle - angle;
    if (d > kHalfPi)
        d -= kPi;
    else if (d < -kHalfPi)
        d += kPi;
    return d;
}

double NLine::Distance(double x, double y) const
{
    // norm stays 0 until InitDistance runs, and until then the result is 0 for any point.
    return norm != 0 ? std::fabs(A * x + B * y + C) / norm : 0;
}

void NLine::LinePointsByDistance(double x, double y, double d, double* x2, double* y2) const
{
    *x2 = x + d * cosAngle;
    *y2 = y + d * sinAngle;
}
