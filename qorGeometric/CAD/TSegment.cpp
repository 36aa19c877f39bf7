// TSegment.cpp (qorGeometric)

#include "TSegment.h"

#include "GeomBasic.h"

#include <algorithm>
#include <cmath>

using namespace qorGeom;

// Restricts the line arithmetic of TRecta to the stretch from p to p + v. Intersections and clips
// solve for the whole line first, then reject or narrow parameters that fall outside the segment.
// Cutting gathers parameters in order and turns each neighbouring pair into a sub-segment. The
// fields are the inherited p and v, so a t from a base method marks the same place here. Tests
// that fail leave their result arguments untouched.
QOR_IMPLEMENT_RUNTIME_CLASS(TSegment, TRecta)

namespace {

bool samePoint(double x0, double y0, double x1, double y1)
{
    return IsEqual(x0, x1) && IsEqual(y0, y1);
}

} // namespace

TSegment::TSegment(const TSegment& other) : TRecta(other)
{
}

TSegment::~TSegment() = default;

TSegment* TSegment::Duplicar() const
{
    return new TSegment(*this);
}

bool TSegment::PuntEnSegment(TPunt q, double tolerance, double* t) const
{
    // A degenerate segment is compared as a point, since its projection would carry no
    // information.
    if (IsZero(v.x) && IsZero(v.y)) {
        const double dx = q.x - p.x, dy = q.y - p.y;
        if (dx * dx + dy * dy > tolerance + kTolerance)
            return false;
        if (t != nullptr)
            *t = 0;
        return true;
    }
    const double s = Projeccio(q);
    if (!InParam(s))
        return false;
    const double dx = q.x - (p.x + s * v.x), dy = q.y - (p.y + s * v.y);
    if (dx * dx + dy * dy > tolerance + kTolerance)
        return false;
    if (t != nullptr)
        *t = s;
    return true;
}

bool TSegment::Interseccio(const TRecta& r, double& t, unsigned short flags) const
{
    double tt, u;
    // The TRecta:: prefix is essential: the overloads here hide the base ones, and an unqualified
    // call would convert u to the flags argument and recurse into this method.
    if (!TRecta::Interseccio(r, tt, u) || !InParam(tt))
        return false;
    if (((flags & 1) && IsZero(tt)) || ((flags & 2) && IsEqual(tt, 1)))
        return false;
    t = tt;
    return true;
}

bool TSegment::Interseccio(const TRecta& r, TPunt& q, unsigned short flags) const
{
    double t;
    if (!Interseccio(r, t, flags))
        return false;
    q = TPunt(p.x + t * v.x, p.y + t * v.y);
    return true;
}

bool TSegment::Interseccio(const TSegment& s, double& t, unsigned short flags,
                           int endpointsFirst) const
{
    double tt = 0, u = 0;
    bool matched = false;
    // Collinear segments that touch end to end have parallel lines, which the line solve rejects;
    // matching end points first still finds them. For two identical segments the first and last
    // pairs both hit, leaving t = 1 and u = 1.
    if (endpointsFirst) {
        const double ex = p.x + v.x, ey = p.y + v.y;
        const double sx = s.p.x + s.v.x, sy = s.p.y + s.v.y;
        // Each match overrides the previous one.
        const struct { bool hit; double t, u; } pairs[] = {
            {samePoint(p.x, p.y, s.p.x, s.p.y), 0, 0},
            {samePoint(p.x, p.y, sx, sy), 0, 1},
            {samePoint(s.p.x, s.p.y, ex, ey), 1, 0},
            {samePoint(ex, ey, sx, sy), 1, 1},
        };
        for (const auto& pair : pairs)
            if (pair.hit) {
                tt = pair.t;
                u = pair.u;
                matched = true;
            }
    }
    if (!matched && !TRecta::Interseccio(s, tt, u))
        return false;
    if (!InParam(tt) || !InParam(u))
        return false;
    // The exclusions also apply to parameters that came from matched end points.
    if (((flags & 1) && IsZero(tt)) || ((flags & 2) && IsEqual(tt, 1)) ||
        ((flags & 4) && IsZero(u)) || ((flags & 8) && IsEqual(u, 1)))
        return false;
    t = tt;
    return true;
}

bool TSegment::Interseccio(const TSegment& s, TPunt& q, unsigned short flags) const
{
    double t;
    if (!Interseccio(s, t, flags, 0))
        return false;
    q = TPunt(p.x + t * v.x, p.y + t * v.y);
    return true;
}

int TSegment::Clip(const TRectangle& box, double& t0, double& t1) const
{
    double a, b;
    if (!TRecta::Clip(box, a, b))
        return 0;
    // A line interval of -0.5 to 0.4 becomes 0 to 0.4, while 1.2 to 2 becomes 1.2 to 1 and is
    // rejected as lying past the end.
    a = std::max(a, 0.0);
    b = std::min(b, 1.0);
    if (a > b + kTolerance)
        return 0;
    t0 = a;
    t1 = b;
    return 1;
}

int TSegment::Clip(const TRectangle& box, TSegment& out) const
{
    double t0, t1;
    if (!Clip(box, t0, t1))
        return 0;
    out = GetSubSegment(t0, t1);
    return 1;
}

double TSegment::DistanciaQ(TPunt q) const
{
    const double s = Projeccio(q);
    double x = p.x + s * v.x, y = p.y + s * v.y;
    // Beyond an end, that end is the nearest point. From (0, 0) to (4, 0), q = (7, 4) projects to
    // s = 1.75, so the distance is taken to (4, 0) and the result is 25.
    if (s < kParamMin) {
        x = p.x;
        y = p.y;
    } else if (s > kParamMax) {
        x = p.x + v.x;
        y = p.y + v.y;
    }
    return (q.x - x) * (q.x - x) + (q.y - y) * (q.y - y);
}

int TSegment::CrearParalel(double distance, TSegment& out) const
{
    if (IsZero(v.x) && IsZero(v.y))
        return -1;
    const double length = std::sqrt(v.x * v.x + v.y * v.y);
    const double nx = v.x / length, ny = v.y / length, d = std::fabs(distance);
    if (distance > kTolerance)
        out.p = TPunt(p.x + d * ny, p.y - d * nx);
    else
        out.p = TPunt(p.x - d * ny, p.y + d * nx);
    out.v = v;
    return 0;
}

TSegment TSegment::CrearParalel(double distance) const
{
    TSegment out;
    CrearParalel(distance, out);
    return out;
}

int TSegment::Invertir()
{
    // p moves first because it needs the old v to reach the far end.
    p = TPunt(p.x + v.x, p.y + v.y);
    v = TVector(-v.x, -v.y);
    return 0;
}

bool TSegment::EsSegmentColinial(const TSegment& s) const
{
    if (!EsRectaColinial(s))
        return false;
    double t;
    // The test is one-sided: it needs an end of s within this segment, so a longer s that covers
    // it with both ends beyond gives false.
    return (GetT(s.p.x, s.p.y, t) && InParam(t)) ||
           (GetT(s.p.x + s.v.x, s.p.y + s.v.y, t) && InParam(t));
}

int TSegment::Intersectar(const TSegment& s, std::vector<TSegment>& pieces) const
{
    // Cuts at the ends are left out because they would produce pieces of no length.
    auto inner = [](double t) { return t > kTolerance && t < 1 - kTolerance; };
    std::vector<double> cuts{0};
    if (EsSegmentColinial(s)) {
        double a, b;
        const bool hasA = PuntEnSegment(s.p, 0, &a) && inner(a);
        const bool hasB = PuntEnSegment(TPunt(s.p.x + s.v.x, s.p.y + s.v.y), 0, &b) && inner(b);
        // s may run the other way: on a segment from 0 to 10, an s from 7 to 3 gives 0.7 and 0.3,
        // swapped to make the cuts 0, 0.3, 0.7, 1.
        if (hasA && hasB && a > b + kTolerance)
            std::swap(a, b);
        if (hasA)
            cuts.push_back(a);
        if (hasB)
            cuts.push_back(b);
    } else {
        TPunt q;
        double t;
        if (Interseccio(s, q, 0) && GetT(q.x, q.y, t) && inner(t))
            cuts.push_back(t);
    }
    cuts.push_back(1);
    // Without an inner cut the whole segment is appended as one piece. Earlier contents of pieces
    // are kept.
    for (size_t i = 0; i + 1 < cuts.size(); ++i)
        pieces.push_back(GetSubSegment(cuts[i], cuts[i + 1]));
    return 0;
}

TSegment TSegment::GetSubSegment(double t0, double t1) const
{
    TSegment out;
    // The parameters are not clamped, and t0 above t1 yields a reversed piece.
    out.Init(TPunt(p.x + t0 * v.x, p.y + t0 * v.y), TPunt(p.x + t1 * v.x, p.y + t1 * v.y));
    return out;
}

int TSegment::GetSubSegment(double t0, double t1, TSegment& out) const
{
    out = GetSubSegment(t0, t1);
    return 0;
}
