// TBezierMeasure.cpp (qorGeometric)
// The queries of TBezier that work on its flattened polyline: length, parameters, distance,
// inflection, self-crossing, recognition of segments and arcs, polyline crossings.

#include "TBezier.h"

#include "GeomBasic.h"
#include "TArc.h"
#include "TRecta.h"
#include "TSegment.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace qorGeom;

namespace {

bool samePoint(TPunt a, TPunt b)
{
    return IsEqual(a.x, b.x) && IsEqual(a.y, b.y);
}

double dist(TPunt a, TPunt b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

// The squared distance spares a root; tolerances compared with it are squared lengths too.
double distQ(TPunt a, TPunt b)
{
    return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
}

// A value within tolerance of zero has a sign of its own, 0, so a nearly straight turn differs
// from both a left and a right one.
int signOf(double v)
{
    if (IsZero(v))
        return 0;
    return v < 0 ? -1 : 1;
}

// Twice the signed area of the triangle: (0,0), (1,0), (1,1) gives 1, positive for a
// counter-clockwise turn with y upward.
double cross(TPunt o, TPunt a, TPunt b)
{
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// The state GetT hands to its callback: the length still to walk, the parameter at the end of the
// last full chord, and the result, which has meaning only once stopped is set.
struct LengthSearch
{
    double remaining;
    double found;
    double previous;
    bool stopped;
};

// The circle under test and e, the largest distance from it that a vertex may have, as a length
// and not squared.
struct ArcCheck
{
    TPunt centre;
    double radius;
    double e;
};

// The crossings found so far, handed out as new[] arrays.
TPunt* handOut(const std::vector<TPunt>& pts, const std::vector<double>& params, int& n,
               double*& ts)
{
    n = static_cast<int>(pts.size());
    if (n == 0) {
        ts = nullptr;
        return nullptr;
    }
    // pts and params run in parallel, one parameter for each point. The caller must release both
    // arrays with delete[].
    TPunt* out = new TPunt[n];
    ts = new double[n];
    std::copy(pts.begin(), pts.end(), out);
    std::copy(params.begin(), params.end(), ts);
    return out;
}

TSegment segmentOf(TPunt a, TPunt b)
{
    TSegment s;
    s.Init(a, b);
    return s;
}

} // namespace

// user carries the address of the running sum; returning 0 lets the walk go on to the next chord.
int TBezier::_fnLongitud(double x0, double y0, double x1, double y1, unsigned long user)
{
    *reinterpret_cast<double*>(user) += std::hypot(x1 - x0, y1 - y0);
    return 0;
}

double TBezier::Longitud(double tol) const
{
    double length = 0;
    // A tolerance below the floor is raised to it, so zero or a negative value still gives a
    // usable polyline.
    Segmentar(std::max(tol, 0.2834645669291339), _fnLongitud,
              reinterpret_cast<unsigned long>(&length));
    return length;
}

int TBezier::_fGetTOffset(double x0, double y0, double x1, double y1, double t,
                          unsigned long user)
{
    auto* s = reinterpret_cast<LengthSearch*>(user);
    const double g = std::hypot(x1 - x0, y1 - y0);
    // The tolerance lets a chord that falls short only by rounding count as reaching the length.
    // The parameter is then interpolated: with 3 remaining, a chord 4 long and parameters 0.5 to
    // 0.6, the result is 0.5 + 0.75 * 0.1 = 0.575.
    if (g >= s->remaining - kTolerance) {
        // A zero-length chord that already reaches the length gives its start.
        s->found = g > 0 ? s->previous + (s->remaining / g) * (t - s->previous) : s->previous;
        s->stopped = true;
        // A negative return stops the walk, so later chords cannot overwrite the result.
        return -1;
    }
    s->remaining -= g;
    s->previous = t;
    return 0;
}

int TBezier::GetT(double& t, double len, double tol) const
{
    LengthSearch search{len, -1, 0, false};
    SegmentarCAD(tol, 0, 1, _fGetTOffset, reinterpret_cast<unsigned long>(&search));
    // A length beyond the end of the curve never stops the walk and gives 1; a length of 0 stops
    // at the first chord and gives 0.
    t = search.stopped ? search.found : 1;
    return 0;
}

int TBezier::TrobarT(double& t, TPunt p, double t0, double t1, double tol) const
{
    if (samePoint(p, GetPunt(t0))) {
        t = t0;
        return 0;
    }
    if (samePoint(p, GetPunt(t1))) {
        t = t1;
        return 0;
    }
    double lo = t0, hi = t1, m = (t0 + t1) / 2;
    double d = distQ(GetPunt(m), p), previous = 0;
    t = t0;
    // The loop also ends when a step changes the squared distance by no more than tol, since a
    // point off the curve would never bring d down to it.
    while (d > tol && std::fabs(d - previous) > tol) {
        t = m;
        const double q1 = distQ(GetPunt((lo + m) / 2), p);
        const double q2 = distQ(GetPunt((hi + m) / 2), p);
        // The half whose middle is nearer to p is kept. With 0 to 1 the samples are 0.25 and 0.75;
        // if 0.75 is nearer, the range becomes 0.5 to 1 and m 0.75. A tie keeps the lower half.
        if (q1 > q2 + kTolerance)
            lo = m;
        else
            hi = m;
        m = (lo + hi) / 2;
        previous = d;
        d = distQ(GetPunt(m), p);
    }
    if (d > tol)
        t = lo;
    return IsEqual(d, previous) ? -1 : 0;
}

// Returns a squared distance, measured to the chords and not to the true curve. A tol of -1 asks
// for the default, chord may be null, and the first of equally near chords wins.
double TBezier::MinDistanciaQ(TPunt p, TSegment* chord, double tol) const
{
    if (IsEqual(tol, -1))
        tol = _defaultTolerance(1000);
    std::vector<TPunt> v;
    std::vector<double> params;
    _polyline(tol, v, params);
    double best = std::numeric_limits<double>::max();
    for (size_t i = 1; i < v.size(); ++i) {
        const TSegment s = segmentOf(v[i - 1], v[i]);
        const double d = s.DistanciaQ(p);
        if (d < best) {
            best = d;
            if (chord)
                *chord = s;
        }
    }
    return best;
}

bool TBezier::TePuntInflexio() const
{
    // With coincident control points a turn has no direction and its zero sign would look like a
    // change, so such curves are reported as having no inflection.
    if (samePoint(P0, P1) || samePoint(P1, P2) || samePoint(P2, P3))
        return false;
    // The turns at P1 and P2 are compared. For (0,0), (1,1), (2,-1), (3,0) they are -3 and 3, so
    // the curve bends both ways.
    return signOf(cross(P0, P1, P2)) != signOf(cross(P1, P2, P3));
}

bool TBezier::BuscarPuntInflexio(TPunt& p, double& t) const
{
    if (!TePuntInflexio())
        return false;
    std::vector<TPunt> v;
    std::vector<double> params;
    _polyline(_defaultTolerance(4000), v, params);
    // Two turns need four vertices. On this and the other false returns, p and t keep their old
    // values.
    if (v.size() <= 3)
        return false;
    const int u = signOf(cross(v[0], v[1], v[2]));
    for (size_t k = 1; k + 2 < v.size(); ++k) {
        if (signOf(cross(v[k], v[k + 1], v[k + 2])) != u) {
            // The turns at v[k] and v[k + 1] bend differently, so the change lies on the chord
            // they share and the middle of its parameters is taken. The result is as fine as the
            // polyline.
            t = (params[k] + params[k + 1]) / 2;
            p = GetPunt(t);
            return true;
        }
    }
    return false;
}

bool TBezier::BuscarPuntInflexio(double& t) const
{
    TPunt p;
    return BuscarPuntInflexio(p, t);
}

bool TBezier::PartirPerPuntInflexio(TBezier& a, TBezier& b) const
{
    double t = 0;
    if (!BuscarPuntInflexio(t))
        return false;
    Partir(a, b, t);
    return true;
}

bool TBezier::Autointersecta() const
{
    // A cubic that crosses itself has no inflection, so an S-shaped one is ruled out without
    // building the polyline.
    if (TePuntInflexio())
        return false;
    std::vector<TPunt> v;
    std::vector<double> params;
    _polyline(_defaultTolerance(4000), v, params);
    if (v.size() <= 3)
        return false;
    for (size_t j = 1; j < v.size(); ++j) {
        TRecta a;
        a.Init(v[j - 1], v[j]);
        // Starting at j + 2 skips the next chord, which shares a vertex with this one and would
        // always count as a crossing.
        for (size_t k = j + 2; k < v.size(); ++k) {
            TRecta b;
            b.Init(v[k - 1], v[k]);
            double s = 0, u = 0;
            // The lines are unbounded, so both parameters must lie within 0 to 1 for the chords
            // themselves to meet; touching at a chord end counts.
            if (a.Interseccio(b, s, u) && s >= 0 && s <= 1 && u >= 0 && u <= 1)
                return true;
        }
    }
    return false;
}

bool TBezier::EsSegment(TSegment* out, double tol) const
{
    TSegment s;
    if (s.Init(P0, P3) != 0)
        return false;
    double u1 = 0, u2 = 0;
    if (!s.PuntEnSegment(P1, tol, &u1) || !s.PuntEnSegment(P2, tol, &u2))
        return false;
    // Both control points lie on the chord, but if P1 comes after P2 the curve may double back, so
    // it is not accepted as a plain segment.
    if (u1 > u2 + kTolerance)
        return false;
    if (out)
        *out = s;
    return true;
}

int TBezier::_fnEsArc(double, double, double x1, double y1, unsigned long user)
{
    const auto* c = reinterpret_cast<const ArcCheck*>(user);
    // Only the end of each chord is tested; the curve's start is on the circle by construction. A
    // negative return stops at the first vertex that is too far off.
    return std::fabs(dist(TPunt(x1, y1), c->centre) - c->radius) <= c->e ? 0 : -1;
}

bool TBezier::EsArc(TArc* out, double tol) const
{
    TArc arc;
    if (!arc.Init(P0, GetPunt(0.5), P3))
        return false;
    // tol is a squared distance here, so 0.04 allows a deviation of 0.2; the max keeps a negative
    // tol from giving NaN.
    ArcCheck check{arc.centre, arc.radius, std::sqrt(std::max(tol, 0.0))};
    if (Segmentar(tol, _fnEsArc, reinterpret_cast<unsigned long>(&check)) < 0)
        return false;
    if (out)
        *out = arc;
    return true;
}

int TBezier::i_segmentarGeom(GeomProc cb, unsigned long user, double t0, double t1,
                             double tol) const
{
    // A curve shrunk to a point is reported at once as a zero-length segment; halving it would
    // only give more points.
    if (samePoint(P0, P1) && samePoint(P1, P2) && samePoint(P2, P3)) {
        const TSegment s = segmentOf(P0, P3);
        return cb(&s, t0, t1, user);
    }
    TSegment s;
    // The simpler shape is tried first, and only a piece that is neither segment nor arc is
    // halved. The callback gets a pointer to a local object, valid only during the call.
    if (EsSegment(&s, tol))
        return cb(&s, t0, t1, user);
    TArc arc;
    if (EsArc(&arc, tol))
        return cb(&arc, t0, t1, user);
    TBezier a, b;
    Dividir(a, b);
    const double tm = (t0 + t1) / 2;
    // The first half goes before the second, so shapes arrive in parameter order: 0 to 0.5, then
    // 0.5 to 1. A negative result from the callback skips all that remains.
    const int r = a.i_segmentarGeom(cb, user, t0, tm, tol);
    if (r < 0)
        return r;
    return b.i_segmentarGeom(cb, user, tm, t1, tol);
}

int TBezier::SegmentarGeom(GeomProc cb, unsigned long user, double tol) const
{
    return i_segmentarGeom(cb, user, 0, 1, tol);
}

TPunt* TBezier::Intersectar(const TBezier& other, int& n, double*& ts, double tol) const
{
    // Only exactly -1 selects the default, which follows the shorter control polygon so that the
    // smaller curve is not flattened too coarsely.
    if (tol == -1)
        tol = std::max(std::min(_controlLength(), other._controlLength()) / 5000,
                       0.2834645669291339);
    std::vector<TPunt> v, w;
    std::vector<double> p, q;
    _polyline(tol, v, p);
    other._polyline(tol, w, q);
    std::vector<TPunt> pts;
    std::vector<double> params;
    for (size_t i = 1; i < v.size(); ++i) {
        const TSegment mine = segmentOf(v[i - 1], v[i]);
        for (size_t j = 1; j < w.size(); ++j) {
            const TSegment theirs = segmentOf(w[j - 1], w[j]);
            double u = 0;
            // Chords on one line have no single crossing, so the middle of the other curve's chord
            // stands for the overlap.
            if (mine.EsSegmentColinial(theirs)) {
                pts.push_back(TPunt((w[j - 1].x + w[j].x) / 2, (w[j - 1].y + w[j].y) / 2));
                params.push_back((q[j - 1] + q[j]) / 2);
            } else if (theirs.Interseccio(mine, u, 0, 1)) {
                pts.push_back(TPunt(w[j - 1].x + u * (w[j].x - w[j - 1].x),
                                    w[j - 1].y + u * (w[j].y - w[j - 1].y)));
                // The parameters returned belong to other, not to this curve, and the results
                // follow the order of this curve's chords.
                params.push_back(q[j - 1] + u * (q[j] - q[j - 1]));
            }
        }
    }
    return handOut(pts, params, n, ts);
}

TPunt* TBezier::Intersectar(const TSegment& s, int& n, double*& ts, double tol) const
{
    // Zero also selects the default here, whereas the overload for lines replaces only negative
    // tolerances.
    if (tol <= kTolerance)
        tol = _defaultTolerance(1000);
    std::vector<TPunt> v;
    std::vector<double> p;
    _polyline(tol, v, p);
    std::vector<TPunt> pts;
    std::vector<double> params;
    for (size_t i = 1; i < v.size(); ++i) {
        const TSegment chord = segmentOf(v[i - 1], v[i]);
        double u = 0;
        if (chord.Interseccio(s, u, 0, 0)) {
            pts.push_back(TPunt(v[i - 1].x + u * chord.v.x, v[i - 1].y + u * chord.v.y));
            // The parameter is interpolated along the chord of this curve: halfway between 0.2 and
            // 0.3 gives 0.25, an approximation that improves as tol shrinks.
            params.push_back(p[i - 1] + u * (p[i] - p[i - 1]));
        }
    }
    return handOut(pts, params, n, ts);
}

TPunt* TBezier::Intersectar(const TRecta& r, int& n, double*& ts, double tol) const
{
    if (tol < -kTolerance)
        tol = _defaultTolerance(1000);
    std::vector<TPunt> v;
    std::vector<double> p;
    _polyline(tol, v, p);
    std::vector<TPunt> pts;
    std::vector<double> params;
    for (size_t i = 1; i < v.size(); ++i) {
        const TSegment chord = segmentOf(v[i - 1], v[i]);
        double u = 0;
        // The line has no ends, so only the position on the chord limits a hit, and the results
        // come in order along this curve.
        if (chord.Interseccio(r, u, 0)) {
            pts.push_back(TPunt(v[i - 1].x + u * chord.v.x, v[i - 1].y + u * chord.v.y));
            params.push_back(p[i - 1] + u * (p[i] - p[i - 1]));
        }
    }
    return handOut(pts, params, n, ts);
}
