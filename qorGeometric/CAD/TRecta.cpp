// TRecta.cpp (qorGeometric)

#include "TRecta.h"

#include "GeomBasic.h"
#include "TRectangle.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace qorGeom;

// Works out where the line p + t v meets points, other lines and boxes, and derives transformed,
// parallel and perpendicular lines. Positions are parameters in units of v, which is stored as
// given and not normalised, so scaling v changes them. One line-line solve serves both box
// methods, which build the box's sides as lines. The intersection and clip methods fill their
// reference arguments when they return 1 and leave them alone on 0.
QOR_IMPLEMENT_RUNTIME_CLASS(TRecta, TElementGeom)

namespace {

TRecta lineThrough(double x, double y, double dx, double dy)
{
    TRecta line;
    line.Init(x, y, dx, dy);
    return line;
}

} // namespace

TRecta::TRecta(double a, double b, double c)
{
    // The vertical and horizontal cases come first so the general one can divide by b. For 2x + 4y
    // - 8 = 0 the last branch gives p = (0, 2) and v = (1, -0.5). At least one of a and b must be
    // non-zero.
    if (IsZero(a)) {
        p = TPunt(0, -c / b);
        v = TVector(1, 0);
    } else if (IsZero(b)) {
        p = TPunt(-c / a, 0);
        v = TVector(0, 1);
    } else {
        p = TPunt(0, -c / b);
        v = TVector(1, -a / b);
    }
}

TRecta::TRecta(const TRecta& other) : TElementGeom(other), p(other.p), v(other.v)
{
}

TRecta::~TRecta() = default;

int TRecta::Init(TPunt p1, TPunt p2)
{
    return Init(p1.x, p1.y, p2.x - p1.x, p2.y - p1.y);
}

int TRecta::Init(TPunt point, TVector direction)
{
    return Init(point.x, point.y, direction.x, direction.y);
}

int TRecta::Init(double x, double y, double dx, double dy)
{
    p = TPunt(x, y);
    v = TVector(dx, dy);
    return IsZero(dx) && IsZero(dy) ? -1 : 0;
}

TRecta* TRecta::Duplicar() const
{
    return new TRecta(*this);
}

int TRecta::Transformar(const TMatriu& m)
{
    // Two points are mapped and subtracted, so the translation drops out of v. The image of the
    // point at t is still at t on the new line.
    TPunt start(p), end(p.x + v.x, p.y + v.y);
    start.Transformar(m);
    end.Transformar(m);
    p = start;
    v = TVector(end.x - start.x, end.y - start.y);
    return 0;
}

int TRecta::GetPunts(TPSPunt* out) const
{
    // A null out asks just for the count.
    if (out != nullptr) {
        out[0] = TPSPunt(p.x, p.y, TPSPunt::kMove);
        out[1] = TPSPunt(p.x + v.x, p.y + v.y, TPSPunt::kLineEnd);
    }
    return 2;
}

int TRecta::GetT(double x, double y, double& t) const
{
    // Axis-parallel lines go first because the general case divides by both components. There the
    // tolerance bounds a coordinate difference.
    if (IsZero(v.x)) {
        if (IsZero(v.y) || std::fabs(x - p.x) > kTolerance)
            return 0;
        t = (y - p.y) / v.y;
        return 1;
    }
    if (IsZero(v.y)) {
        if (std::fabs(y - p.y) > kTolerance)
            return 0;
        t = (x - p.x) / v.x;
        return 1;
    }
    // An oblique line holds the point when both coordinates give the same parameter: with p = (0,
    // 0) and v = (2, 4), the point (1, 2) gives 0.5 twice. The tolerance is in units of t, so the
    // distance it allows grows with v.
    const double tx = (x - p.x) / v.x;
    if (std::fabs(tx - (y - p.y) / v.y) > kTolerance)
        return 0;
    t = tx;
    return 1;
}

double TRecta::Projeccio(TPunt q) const
{
    if (IsZero(v.x) && IsZero(v.y))
        return 0;
    return ((q.x - p.x) * v.x + (q.y - p.y) * v.y) / (v.x * v.x + v.y * v.y);
}

double TRecta::DistanciaQ(TPunt q) const
{
    const double s = Projeccio(q);
    const double dx = q.x - (p.x + s * v.x), dy = q.y - (p.y + s * v.y);
    return dx * dx + dy * dy;
}

int TRecta::Interseccio(const TRecta& r, double& t, double& u) const
{
    // Cramer's rule on p + t v = r.p + u r.v. With p = (0, 0), v = (2, 0), r.p = (1, -1) and r.v =
    // (0, 4), det is -8, t = 0.5 and u = 0.25, which meet at (1, 0).
    const double det = r.v.x * v.y - r.v.y * v.x;
    if (std::fabs(det) <= kTolerance)
        return 0;
    const double Dx = r.p.x - p.x, Dy = r.p.y - p.y;
    t = (r.v.x * Dy - r.v.y * Dx) / det;
    u = (v.x * Dy - v.y * Dx) / det;
    return 1;
}

int TRecta::Interseccio(const TRecta& r, TPunt& q) const
{
    double t, u;
    if (!Interseccio(r, t, u))
        return 0;
    q = TPunt(p.x + t * v.x, p.y + t * v.y);
    return 1;
}

int TRecta::Interseccio(const TRectangle& box, double& t0, double& t1) const
{
    // The sides act as infinite lines, so a crossing may lie outside the box. The pair is not
    // sorted by t: from (0, 0) along (-1, -1), a box from 1 to 3 gives t0 = -1 and t1 = -3.
    TRecta first, second;
    if (IsZero(v.x)) {
        first = lineThrough(box.xmin, box.ymin, box.xmax - box.xmin, 0);
        second = lineThrough(box.xmin, box.ymax, box.xmax - box.xmin, 0);
    } else if (IsZero(v.y)) {
        first = lineThrough(box.xmin, box.ymax, 0, box.ymin - box.ymax);
        second = lineThrough(box.xmax, box.ymax, 0, box.ymin - box.ymax);
    } else {
        // Crossings with y = ymin and y = ymax, the leftmost first.
        const TRecta bottom = lineThrough(box.xmin, box.ymin, box.xmax - box.xmin, 0);
        const TRecta top = lineThrough(box.xmin, box.ymax, box.xmax - box.xmin, 0);
        const bool sameSign = (v.x > 0) == (v.y > 0);
        first = sameSign ? bottom : top;
        second = sameSign ? top : bottom;
    }
    TPunt p0, p1;
    if (!Interseccio(first, p0) || !Interseccio(second, p1))
        return 0;
    double a, b;
    if (!GetT(p0.x, p0.y, a) || !GetT(p1.x, p1.y, b))
        return 0;
    t0 = a;
    t1 = b;
    return 1;
}

int TRecta::Clip(const TRectangle& box, double& t0, double& t1) const
{
    const double length = std::sqrt(v.x * v.x + v.y * v.y);
    const TRecta left = lineThrough(box.xmin, box.ymin, 0, box.ymax - box.ymin);
    const TRecta right = lineThrough(box.xmax, box.ymin, 0, box.ymax - box.ymin);
    const TRecta top = lineThrough(box.xmin, box.ymax, box.xmax - box.xmin, 0);
    const TRecta bottom = lineThrough(box.xmin, box.ymin, box.xmax - box.xmin, 0);

    // Along a side of the box.
    if (EsRectaColinial(left) || EsRectaColinial(right)) {
        // The line is vertical here, so length equals |v.y| and the quotients are parameters. The
        // branch on direction keeps t0 below t1: p.y = 5, v.y = -2 and a box from 0 to 4 give 0.5
        // and 2.5.
        if (v.y > kTolerance) {
            t0 = (box.ymin - p.y) / length;
            t1 = (box.ymax - p.y) / length;
        } else {
            t0 = (p.y - box.ymax) / length;
            t1 = (p.y - box.ymin) / length;
        }
        return 1;
    }
    if (EsRectaColinial(top) || EsRectaColinial(bottom)) {
        if (v.x > kTolerance) {
            t0 = (box.xmin - p.x) / length;
            t1 = (box.xmax - p.x) / length;
        } else {
            t0 = (p.x - box.xmax) / length;
            t1 = (p.x - box.xmin) / length;
        }
        return 1;
    }

    // Exactly two crossings on the sides; a corner counts on both of its sides.
    std::vector<double> crossings;
    for (const TRecta* side : {&left, &right, &top, &bottom}) {
        double t, u;
        // InParam(u) confines the hit to the side itself, while t stays free because this line is
        // infinite.
        if (Interseccio(*side, t, u) && InParam(u))
            crossings.push_back(t);
    }
    if (crossings.size() != 2)
        return 0;
    t0 = std::min(crossings[0], crossings[1]);
    t1 = std::max(crossings[0], crossings[1]);
    return 1;
}

int TRecta::EsRectaColinial(const TRecta& r) const
{
    double t;
    return EsRectaParalela(r) && GetT(r.p.x, r.p.y, t) ? 1 : 0;
}

int TRecta::EsRectaParalela(const TRecta& r) const
{
    // The cross product is not normalised, so the lengths of both directions weigh in, and a zero
    // direction counts as parallel to everything.
    return std::fabs(r.v.x * v.y - r.v.y * v.x) <= kTolerance ? 1 : 0;
}

int TRecta::CrearParalela(double distance, TRecta& out) const
{
    const double length = std::sqrt(v.x * v.x + v.y * v.y);
    // Needs a non-zero v. For v = (3, 4) the normal is (0.8, -0.6), so a distance of 5 moves p by
    // (4, -3).
    const double nx = v.y / length, ny = -v.x / length;
    out.v = v;
    out.p = TPunt(p.x + distance * nx, p.y + distance * ny);
    return 0;
}

int TRecta::CrearParalela(TPunt q, TRecta& out) const
{
    out.p = q;
    out.v = v;
    return 0;
}

int TRecta::CrearPerpendicular(TPunt q, int side, TRecta& out) const
{
    out.p = q;
    // A quarter turn, clockwise with y up when side is non-zero: (1, 0) becomes (0, -1), otherwise
    // (0, 1).
    out.v = side ? TVector(v.y, -v.x) : TVector(-v.y, v.x);
    return 0;
}
