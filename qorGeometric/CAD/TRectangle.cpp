// TRectangle.cpp (qorGeometric)

#include "TRectangle.h"

#include "GeomBasic.h"
#include "TSegment.h"

#include <algorithm>
#include <limits>

using namespace qorGeom;

// Grows, intersects and tests boxes by taking minima and maxima of their four bounds. Crossed
// bounds stand for emptiness: a union can start from them, and an overlap of disjoint boxes leaves
// them behind. The test against a segment builds the sides as TSegment objects and lets them do
// the crossing.
QOR_IMPLEMENT_RUNTIME_CLASS(TRectangle, TElementGeom)

namespace {

constexpr double kLargest = std::numeric_limits<double>::max();

bool nonEmpty(double x0, double y0, double x1, double y1, int strict)
{
    // Boxes spanning 0 to 2 and 2 to 4 in x meet at x0 = x1 = 2, which passes the loose test and
    // fails the strict one.
    if (strict)
        return x0 < x1 - kTolerance && y0 < y1 - kTolerance;
    return x0 <= x1 + kTolerance && y0 <= y1 + kTolerance;
}

} // namespace

// The bounds are crossed at the extremes so that the first point joined replaces all four: Unio(3,
// 5) leaves 3, 5, 3, 5.
const TRectangle TRectangle::rctNull(kLargest, kLargest, -kLargest, -kLargest);
const TRectangle TRectangle::rctInf(-kLargest, -kLargest, kLargest, kLargest);

TRectangle::TRectangle(double x1, double y1, double x2, double y2)
    : xmin(x1), ymin(y1), xmax(x2), ymax(y2)
{
}

TRectangle::TRectangle(const TRectangle& other)
    : TElementGeom(other), xmin(other.xmin), ymin(other.ymin), xmax(other.xmax), ymax(other.ymax)
{
}

TRectangle::~TRectangle() = default;

TRectangle* TRectangle::Duplicar() const
{
    return new TRectangle(*this);
}

int TRectangle::Transformar(const TMatriu& m)
{
    // All four corners are needed: turning the unit square by 45 degrees puts (0, 0) and (1, 1) on
    // one vertical, and those two alone would give a box without width.
    TPunt corners[] = {{xmin, ymin}, {xmin, ymax}, {xmax, ymax}, {xmax, ymin}};
    TRectangle box(rctNull);
    for (TPunt& corner : corners) {
        corner.Transformar(m);
        box.Unio(corner.x, corner.y);
    }
    *this = box;
    return 0;
}

int TRectangle::GetPunts(TPSPunt* out) const
{
    if (out != nullptr) {
        out[0] = TPSPunt(xmin, ymin, TPSPunt::kMove);
        out[1] = TPSPunt(xmin, ymax, TPSPunt::kLineEnd);
        out[2] = TPSPunt(xmax, ymax, TPSPunt::kLineEnd);
        out[3] = TPSPunt(xmax, ymin, TPSPunt::kLineEnd);
        out[4] = TPSPunt(xmin, ymin, TPSPunt::kLineEnd);
    }
    return 5;
}

void TRectangle::Moure(double dx, double dy)
{
    xmin += dx;
    xmax += dx;
    ymin += dy;
    ymax += dy;
}

void TRectangle::Unio(double x, double y)
{
    xmin = std::min(xmin, x);
    ymin = std::min(ymin, y);
    xmax = std::max(xmax, x);
    ymax = std::max(ymax, y);
}

void TRectangle::Unio(const TRectangle& r)
{
    xmin = std::min(xmin, r.xmin);
    ymin = std::min(ymin, r.ymin);
    xmax = std::max(xmax, r.xmax);
    ymax = std::max(ymax, r.ymax);
}

void TRectangle::Unio(const TRectangle& r1, const TRectangle& r2)
{
    const TRectangle first(r1);
    *this = first;
    Unio(r2);
}

bool TRectangle::Interseccio(const TRectangle& r1, const TRectangle& r2, int strict)
{
    // The overlap is computed in full before any field is written, so r1 or r2 may be this
    // rectangle. The fields are overwritten even when the result is false.
    const double x0 = std::max(r1.xmin, r2.xmin), y0 = std::max(r1.ymin, r2.ymin);
    const double x1 = std::min(r1.xmax, r2.xmax), y1 = std::min(r1.ymax, r2.ymax);
    xmin = x0;
    ymin = y0;
    xmax = x1;
    ymax = y1;
    return nonEmpty(x0, y0, x1, y1, strict);
}

bool TRectangle::Interseccio(const TRectangle& r, int strict) const
{
    return nonEmpty(std::max(xmin, r.xmin), std::max(ymin, r.ymin), std::min(xmax, r.xmax),
                    std::min(ymax, r.ymax), strict);
}

bool TRectangle::Interseccio(const TSegment& s) const
{
    auto inside = [this](double x, double y) {
        return x >= xmin - kTolerance && x <= xmax + kTolerance && y >= ymin - kTolerance &&
               y <= ymax + kTolerance;
    };
    // An end inside settles it early and catches segments that lie wholly within the box and cross
    // no side.
    if (inside(s.p.x, s.p.y) || inside(s.p.x + s.v.x, s.p.y + s.v.y))
        return true;
    const double sides[4][4] = {
        {xmin, ymin, xmin, ymax},
        {xmax, ymin, xmax, ymax},
        {xmin, ymax, xmax, ymax},
        {xmin, ymin, xmax, ymin},
    };
    for (const auto& side : sides) {
        TSegment edge;
        edge.Init(TPunt(side[0], side[1]), TPunt(side[2], side[3]));
        double t;
        // Flags of 0 exclude no end points, so touching a side or a corner counts.
        if (edge.Interseccio(s, t, 0, 0))
            return true;
    }
    return false;
}

double TRectangle::AreaIntersectada(const TRectangle& r) const
{
    // Without this test two negative extents would multiply to a positive area: boxes 1 apart on
    // both axes would give (-1) * (-1) = 1.
    if (r.xmin > xmax || r.xmax < xmin || r.ymin > ymax || r.ymax < ymin)
        return 0;
    return (std::min(xmax, r.xmax) - std::max(xmin, r.xmin)) *
           (std::min(ymax, r.ymax) - std::max(ymin, r.ymin));
}

void TRectangle::Ordenar()
{
    // Swapping crossed bounds makes an empty rectangle a real one; rctNull would become the whole
    // plane.
    if (xmin > xmax)
        std::swap(xmin, xmax);
    if (ymin > ymax)
        std::swap(ymin, ymax);
}
