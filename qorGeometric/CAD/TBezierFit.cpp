// TBezierFit.cpp (qorGeometric)
// The operations of TBezier that make new curves: least-squares fits, joining, offsets,
// extension and clipping.

#include "TBezier.h"

#include "GeomBasic.h"
#include "TRecta.h"
#include "TRectangle.h"
#include "TSegment.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

using namespace qorGeom;

namespace {

// Turns point lists, curves, lines and offset data into one new cubic by least squares, and cuts
// or stretches existing cubics. The fits pin both ends and solve only for the two inner control
// points; each sample needs a parameter, first taken from chord length and then refined by
// projecting the sample on the current curve. Joining flattens its sources into samples, and the
// interpolating offsets shift a flattened polyline, before they reach the same solver. Clipping
// instead walks the chords, carrying an open run of parameters from one callback to the next, and
// copies exact subcurves.
constexpr double kFitTolerance = 0.2834645669291339;

bool samePoint(TPunt a, TPunt b)
{
    return IsEqual(a.x, b.x) && IsEqual(a.y, b.y);
}

double dist(TPunt a, TPunt b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

double dot(TPunt a, TPunt b)
{
    return a.x * b.x + a.y * b.y;
}

TPunt lerp(TPunt a, TPunt b, double t)
{
    return TPunt(a.x + t * (b.x - a.x), a.y + t * (b.y - a.y));
}

// The unit right-hand normal (dy, -dx) of a direction; zero for a zero direction.
TVector normalOf(double dx, double dy)
{
    TVector n(dy, -dx);
    if (!n.Normalitzar())
        return TVector();
    return n;
}

TPunt projection(const TRecta& line, TPunt p)
{
    // The parameter counts in lengths of the line's own vector v, so v need not be a unit vector.
    const double u = line.Projeccio(p);
    return TPunt(line.p.x + u * line.v.x, line.p.y + u * line.v.y);
}

TRecta lineThrough(TPunt a, TPunt b)
{
    TRecta r;
    r.Init(a, b);
    return r;
}

TRecta parallel(const TRecta& line, double d)
{
    TRecta out;
    line.CrearParalela(d, out);
    return out;
}

// The straight curve with its control points at u = 0, 0.333, 0.666 and 1 along the line.
TBezier lineCurve(const TRecta& r)
{
    auto at = [&](double u) { return TPunt(r.p.x + u * r.v.x, r.p.y + u * r.v.y); };
    return TBezier(at(0), at(0.333), at(0.666), at(1));
}

// De Casteljau at any t, without the end cases of Partir.
void split(const TBezier& b, double t, TBezier& left, TBezier& right)
{
    // Outside [0, 1] the same interpolations extrapolate, which is what lets Extendre lengthen a
    // curve.
    const TPunt p01 = lerp(b.P0, b.P1, t), p12 = lerp(b.P1, b.P2, t), p23 = lerp(b.P2, b.P3, t);
    const TPunt p012 = lerp(p01, p12, t), p123 = lerp(p12, p23, t);
    const TPunt m = lerp(p012, p123, t);
    // b's P3 is still read after left is written, so left must not be the same object as b.
    left.Init(b.P0, p01, p012, m);
    right.Init(m, p123, p23, b.P3);
}

// Chord end points of the polyline without its start, with their parameters.
void chordEnds(const TBezier& b, std::vector<TPunt>& pts, std::vector<double>& ts)
{
    std::vector<TPunt> v;
    std::vector<double> p;
    int counted = 1;
    TBezier::Collector counter{nullptr, nullptr, 1};
    // The first pass only counts, starting at 1 for the start point, so that the arrays can be
    // sized. The second pass must use the same tolerance and range or the count would not match
    // what it writes.
    b.SegmentarCAD(kFitTolerance, 0, 1, TBezier::SEGMENTARBEZIERPROC,
                   reinterpret_cast<unsigned long>(&counter));
    counted = counter.count;
    v.assign(counted, b.P0);
    p.assign(counted, 0);
    TBezier::Collector filler{v.data(), p.data(), 1};
    b.SegmentarCAD(kFitTolerance, 0, 1, TBezier::SEGMENTARBEZIERPROC,
                   reinterpret_cast<unsigned long>(&filler));
    // The start is dropped, so a curve flattened to a single chord gives exactly one point. _join
    // relies on this to recognise straight input.
    pts.assign(v.begin() + 1, v.end());
    ts.assign(p.begin() + 1, p.end());
}

double longestChord(const std::vector<TPunt>& pts)
{
    double m = 0;
    for (size_t i = 1; i < pts.size(); ++i)
        m = std::max(m, dist(pts[i - 1], pts[i]));
    return m;
}

// count evenly spaced points from a to b, with their parameters i / (count - 1).
void evenPoints(TPunt a, TPunt b, int count, std::vector<TPunt>& pts, std::vector<double>& ts)
{
    pts.clear();
    ts.clear();
    for (int i = 0; i < count; ++i) {
        // count must be at least 2, or this divides by zero. A count of 3 gives 0, 0.5 and 1.
        const double u = static_cast<double>(i) / (count - 1);
        pts.push_back(lerp(a, b, u));
        ts.push_back(u);
    }
}

// Chord-length parameters: the running length divided by the total. Points spaced 3 and then 1
// apart get 0, 0.75 and 1; if all points coincide, every parameter is 0.
void cumulativeParameters(const std::vector<TPunt>& pts, std::vector<double>& ts)
{
    ts.assign(pts.size(), 0);
    double total = 0;
    for (size_t i = 1; i < pts.size(); ++i) {
        total += dist(pts[i - 1], pts[i]);
        ts[i] = total;
    }
    for (double& t : ts)
        t = total > 0 ? t / total : 0;
}

// State kept between the chord callbacks of one Clip call. While inside is true, runStart to
// runEnd is the parameter range of a piece not yet written out; previous is the parameter where
// the last chord ended.
struct ClipContext
{
    const TBezier* curve;
    const TRectangle* box;
    std::vector<TBezier>* out;
    bool inside;
    double runStart;
    double runEnd;
    double previous;
};

void appendPiece(ClipContext& c, double t0, double t1)
{
    TBezier piece;
    // Zero means success here; a range that cannot be cut adds no piece.
    if (c.curve->GetSubBezier(t0, t1, piece) == 0)
        c.out->push_back(piece);
}

} // namespace

TBezier::TBezier(const TPunt* pts, int n)
{
    if (n <= 0)
        return;
    // Two or three points always end here, because the fit needs at least two interior samples.
    // Control points at the thirds make the straight line run at constant speed in t.
    if (!InterpolarBeziers(pts, n, 20)) {
        P0 = pts[0];
        P3 = pts[n - 1];
        P1 = TPunt((2 * P0.x + P3.x) / 3, (2 * P0.y + P3.y) / 3);
        P2 = TPunt((P0.x + 2 * P3.x) / 3, (P0.y + 2 * P3.y) / 3);
    }
}

// Least squares for P1 and P2 with the ends fixed at the first and last points. The end samples
// are left out of the sums, so ts[0] and ts[n - 1] are never read. For four points at 0, 1/3, 2/3
// and 1, c11 = c22 = 20/81 and c12 = 16/81, giving det = 144/6561, about 0.022.
int TBezier::InterpolarBezierMQ(const TPunt* pts, int n, const double* ts)
{
    if (n <= 0)
        return 0;
    double c11 = 0, c12 = 0, c22 = 0;
    TPunt x1(0, 0), x2(0, 0);
    const TPunt first = pts[0], last = pts[n - 1];
    for (int i = 1; i < n - 1; ++i) {
        const double t = ts[i], s = 1 - t;
        const double b1 = 3 * t * s * s, b2 = 3 * t * t * s;
        c11 += b1 * b1;
        c12 += b1 * b2;
        c22 += b2 * b2;
        const double s3 = s * s * s, t3 = t * t * t;
        // What remains of the sample once the fixed ends' share is removed; P1 and P2 have to
        // explain it.
        const TPunt r(pts[i].x - (s3 * first.x + t3 * last.x),
                      pts[i].y - (s3 * first.y + t3 * last.y));
        x1 = TPunt(x1.x + b1 * r.x, x1.y + b1 * r.y);
        x2 = TPunt(x2.x + b2 * r.x, x2.y + b2 * r.y);
    }
    const double det = c11 * c22 - c12 * c12;
    // One interior sample, or several with the same parameter, makes the two equations dependent
    // and det zero. The test comes before any member is written, so a refused fit keeps the old
    // curve.
    if (std::fabs(det) <= kTolerance || std::fabs(c11) <= kTolerance)
        return 0;
    // P2 comes from the determinant and P1 by substituting it back, so P2 must be computed first.
    P2 = TPunt((c11 * x2.x - c12 * x1.x) / det, (c11 * x2.y - c12 * x1.y) / det);
    P1 = TPunt((x1.x - c12 * P2.x) / c11, (x1.y - c12 * P2.y) / c11);
    P0 = first;
    P3 = last;
    return 1;
}

void TBezier::_parametritzarPerLong(const TPunt* pts, int n, double* ts) const
{
    if (n < 1)
        return;
    ts[0] = 0;
    std::vector<TPunt> v(pts, pts + n);
    std::vector<double> out;
    cumulativeParameters(v, out);
    std::copy(out.begin(), out.end(), ts);
}

// Moves each interior parameter towards the foot of the perpendicular from its sample to the
// current curve. The curve must already be a usable fit and ts must hold starting guesses, which
// are overwritten.
void TBezier::_newtonParameters(const TPunt* pts, int n, double* ts, double stop,
                                double margin) const
{
    for (int i = 1; i < n - 1; ++i) {
        const TPunt q = pts[i];
        double t = ts[i];
        bool settled = false;
        for (int step = 1; step <= 30; ++step) {
            const TPunt b = GetPunt(t);
            const TPunt d(b.x - q.x, b.y - q.y);
            const TPunt d1 = GetPuntPrimeraDerivada(t), d2 = GetPuntSegonaDerivada(t);
            // Newton on the derivative of half the squared distance: dot(d, d1) is that derivative
            // and den is its own derivative. A zero den leaves t in place, which counts as
            // settled.
            const double den = dot(d, d2) + dot(d1, d1);
            const double next = den != 0 ? t - dot(d, d1) / den : t;
            // The thirtieth step never counts as settled, so a sample that needs it goes to the
            // fallback below.
            if (step < 30 && std::fabs(t - next) <= stop) {
                t = next;
                settled = true;
                break;
            }
            t = next;
        }
        if (!settled) {
            // No convergence: the walk over the later sample positions decides.
            double best = std::numeric_limits<double>::max(), candidate = t;
            for (int k = i + 1; k <= n - 1; ++k) {
                const TPunt b = GetPunt(candidate);
                const double d = (b.x - q.x) * (b.x - q.x) + (b.y - q.y) * (b.y - q.y);
                if (d < best - margin) {
                    best = d;
                    candidate = static_cast<double>(k - 1) / (n - 1);
                }
            }
            t = candidate;
        }
        ts[i] = t;
    }
    // The solver pins the curve to the end samples, so their parameters must be exactly 0 and 1.
    if (n >= 1) {
        ts[0] = 0;
        ts[n - 1] = 1;
    }
}

void TBezier::_parametritzarPerBezier(const TPunt* pts, int n, double* ts) const
{
    _newtonParameters(pts, n, ts, 0.001, 0);
}

void TBezier::ParametritzaPerBezier(const TPunt* pts, double* ts, int n) const
{
    _newtonParameters(pts, n, ts, 1e-4, kTolerance);
}

int TBezier::InterpolarBeziers(const TPunt* pts, int n, int passes)
{
    if (n <= 0)
        return 0;
    std::vector<double> ts(n);
    _parametritzarPerLong(pts, n, ts.data());
    int result = InterpolarBezierMQ(pts, n, ts.data());
    // Each pass reprojects the samples on the last fit and solves again, so the first solve has to
    // come before the loop. Zero passes leaves the plain chord-length fit.
    for (int pass = 0; result && pass < passes; ++pass) {
        _parametritzarPerBezier(pts, n, ts.data());
        result = InterpolarBezierMQ(pts, n, ts.data());
        if (!result) {
            std::printf("Error\n");
            return 0;
        }
    }
    return result;
}

int TBezier::ParametritzaBezier(const TPunt* pts, double* ts, int n)
{
    // Given parameters are used once, as they are, and are not changed. Only a null ts starts the
    // iteration below.
    if (ts)
        return InterpolarBezierMQ(pts, n, ts);
    if (n <= 0)
        return 0;
    std::vector<double> own(n);
    _parametritzarPerLong(pts, n, own.data());
    int result = 0;
    for (int pass = 0; pass < 10; ++pass) {
        // The first pass has no fitted curve to project on, so it uses chord length; ten passes
        // thus make ten fits and nine reprojections.
        if (pass > 0)
            ParametritzaPerBezier(pts, own.data(), n);
        result = InterpolarBezierMQ(pts, n, own.data());
    }
    return result;
}

int TBezier::InterpolarBeziers(const TPSPunt* nodes, int n)
{
    if (n < 2)
        return 0;
    std::vector<TPunt> pts{TPunt(nodes[0].x, nodes[0].y)};
    for (int i = 1; i < n; ++i) {
        const int kind = nodes[i].Kind();
        // A curve end closes the cubic formed with the three nodes before it. Control nodes add
        // nothing by themselves, and the piece's start is already in the list from the node that
        // ended there.
        if (kind == TPSPunt::kCurveEnd && i >= 3) {
            const TBezier piece(TPunt(nodes[i - 3].x, nodes[i - 3].y),
                                TPunt(nodes[i - 2].x, nodes[i - 2].y),
                                TPunt(nodes[i - 1].x, nodes[i - 1].y),
                                TPunt(nodes[i].x, nodes[i].y));
            std::vector<TPunt> ends;
            std::vector<double> ts;
            chordEnds(piece, ends, ts);
            pts.insert(pts.end(), ends.begin(), ends.end());
        } else if (kind == TPSPunt::kLineEnd) {
            pts.push_back(TPunt(nodes[i].x, nodes[i].y));
        }
    }
    if (pts.size() <= 2) {
        const TPunt a = pts.front(), b = pts.back();
        Init(a, lerp(a, b, 1.0 / 3), lerp(a, b, 2.0 / 3), b);
        return 1;
    }
    // Three points have one interior sample, too few for the solver. Adding midpoints turns (0,0),
    // (2,0), (2,2) into (0,0), (1,0), (2,0), (2,1), (2,2).
    if (pts.size() == 3) {
        const TPunt m1 = lerp(pts[0], pts[1], 0.5), m2 = lerp(pts[1], pts[2], 0.5);
        pts = {pts[0], m1, pts[1], m2, pts[2]};
    }
    InterpolarBeziers(pts.data(), static_cast<int>(pts.size()), 20);
    P0 = TPunt(nodes[0].x, nodes[0].y);
    P3 = TPunt(nodes[n - 1].x, nodes[n - 1].y);
    return 1;
}

int TBezier::_join(const TBezier& a, const TBezier& b)
{
    std::vector<TPunt> pa, pb;
    std::vector<double> ta, tb;
    chordEnds(a, pa, ta);
    chordEnds(b, pb, tb);
    const size_t na = pa.size(), nb = pb.size();
    bool recompute = false;
    double m = 0;
    if (na != 1) {
        // Each curve gets a share of [0, 1] in proportion to its number of chords: with 6 and 2,
        // a's samples fill up to 0.75 and b's the rest.
        const double sa = nb == 1 ? 1 : static_cast<double>(na) / (na + nb);
        for (double& t : ta)
            t *= sa;
    }
    // A single chord offers too few samples to weigh against the other curve, so it is resampled
    // at about the other's longest chord. With a longest chord of 12.7 the step is 12, and a
    // length of 100 gives 8 points; short lines get 3.
    if (nb == 1) {
        m = std::trunc(longestChord(pa));
        const double step = std::max(m, 1.0);
        const int count = static_cast<int>(std::max(3.0, std::trunc(dist(b.P0, b.P3) / step)));
        evenPoints(b.P0, b.P3, count, pb, tb);
        recompute = true;
    } else {
        const double sb = na == 1 ? 0 : static_cast<double>(na) / (na + nb);
        for (double& t : tb)
            t = sb + t * (1 - sb);
    }
    // na and nb still hold the counts from before resampling, while pb may already be the
    // resampled line. Two straight inputs therefore both pass through here, the second spaced
    // after the first.
    if (na == 1) {
        m = std::max(m, std::trunc(longestChord(pb)));
        const double step = std::max(m, 1.0);
        const int count = static_cast<int>(std::max(3.0, std::trunc(dist(a.P0, a.P3) / step)));
        evenPoints(a.P0, a.P3, count, pa, ta);
        recompute = true;
    }
    std::vector<TPunt> pts(pa);
    pts.insert(pts.end(), pb.begin(), pb.end());
    std::vector<double> ts(ta);
    ts.insert(ts.end(), tb.begin(), tb.end());
    // Resampled points carry parameters local to their own line, so the whole merged list is
    // measured again by chord length.
    if (recompute)
        cumulativeParameters(pts, ts);
    const int n = static_cast<int>(pts.size());
    const int result = InterpolarBezierMQ(pts.data(), n, ts.data());
    if (result)
        ParametritzaBezier(pts.data(), ts.data(), n);
    // chordEnds left out a's start, so the fitted curve may begin at the end of a's first chord;
    // this puts the true start back.
    P0 = a.P0;
    P3 = b.P3;
    return result;
}

int TBezier::InterpolarBeziers(TBezier& a, TBezier& b)
{
    // Copies, because either argument may be the curve being written.
    const TBezier first(a), second(b);
    return _join(first, second);
}

int TBezier::InterpolarBeziers(TRecta& r, TBezier& b)
{
    const TBezier second(b);
    return _join(lineCurve(r), second);
}

int TBezier::InterpolarBeziers(TBezier& a, TRecta& r)
{
    const TBezier first(a);
    return _join(first, lineCurve(r));
}

int TBezier::InterpolarBeziers(TBezier& a, TPunt p, TPunt q)
{
    // Equal points give no direction for a line, so the other curve is taken alone.
    if (samePoint(p, q)) {
        *this = a;
        return 1;
    }
    const TBezier first(a);
    return _join(first, lineCurve(lineThrough(p, q)));
}

int TBezier::InterpolarBeziers(TPunt p, TPunt q, TBezier& b)
{
    if (samePoint(p, q)) {
        *this = b;
        return 1;
    }
    const TBezier second(b);
    return _join(lineCurve(lineThrough(p, q)), second);
}

// Shifts each leg of the control polygon by d and takes the corners where neighbouring shifted
// legs meet. For (0,0), (0,3), (3,3), (3,0) and d = 1 the result is (1,0), (1,2), (2,2), (2,0).
// When all four points coincide it returns false with the outputs equal to the inputs.
bool TBezier::PolContrParalela(double d, TPunt& q0, TPunt& q1, TPunt& q2, TPunt& q3) const
{
    q0 = P0;
    q1 = P1;
    q2 = P2;
    q3 = P3;
    if (samePoint(P0, P1) && samePoint(P1, P2) && samePoint(P2, P3))
        return false;
    // When control points coincide with an end, the next distinct one gives the tangent direction
    // there.
    const TPunt towards = !samePoint(P1, P0) ? P1 : (!samePoint(P2, P0) ? P2 : P3);
    const TPunt from = !samePoint(P2, P3) ? P2 : (!samePoint(P1, P3) ? P1 : P0);
    const TRecta l0 = parallel(lineThrough(P0, towards), d);
    const TRecta l3 = parallel(lineThrough(from, P3), d);
    q0 = projection(l0, P0);
    q3 = projection(l3, P3);
    // The middle leg has no direction here, so the two end legs are met directly and q1 and q2
    // share that corner.
    if (samePoint(P1, P2)) {
        if (!l0.Interseccio(l3, q1))
            q1 = projection(l0, P1);
        q2 = q1;
        return true;
    }
    const TRecta l1 = parallel(lineThrough(P1, P2), d);
    // Parallel legs do not meet, as when the polygon is straight; the control point is then
    // projected on the shifted middle leg.
    if (!l1.Interseccio(l0, q1))
        q1 = projection(l1, P1);
    if (!l1.Interseccio(l3, q2))
        q2 = projection(l1, P2);
    return true;
}

bool TBezier::ParalelaProjectant(double d)
{
    double tol = _defaultTolerance(5000);
    auto count = [&](double t) {
        Collector c{nullptr, nullptr, 1};
        SegmentarCAD(t, 0, 1, SEGMENTARBEZIERPROC, reinterpret_cast<unsigned long>(&c));
        return c.count;
    };
    // Refines until there are three chords or the tolerance reaches its floor, so that the offset
    // list normally has enough interior samples for a fit.
    while (count(tol) < 4 && tol > 0.00028346456692913394)
        tol /= 10;
    std::vector<TPunt> v;
    std::vector<double> p;
    _polyline(tol, v, p);
    const int n = static_cast<int>(v.size());
    const TVector n0 = normalOf(P1.x - P0.x, P1.y - P0.y);
    const TVector n3 = normalOf(P3.x - P2.x, P3.y - P2.y);
    TRecta a, b;
    a.Init(P0, TVector(d * n0.x, d * n0.y));
    b.Init(P3, TVector(d * n3.x, d * n3.y));
    double u = 0, w = 0;
    // Positive u and w mean that the end normals meet on the offset side, at x. An offset beyond
    // about 0.8 of the distance from either end to x is refused before the curve changes: for an
    // arc of radius 10, -8.5 is refused and -7.5 goes on.
    if (d < 0 && a.Interseccio(b, u, w) && u > 0 && w > 0) {
        const TPunt x(P0.x + u * a.v.x, P0.y + u * a.v.y);
        const double e = std::fabs(d) - kTolerance;
        if (e > 0.8 * dist(v.front(), x) || e > 0.8 * dist(v.back(), x))
            return false;
    }
    std::vector<TPunt> offset{TPunt(P0.x + d * n0.x, P0.y + d * n0.y)};
    TVector last = n3;
    for (int i = 0; i + 1 < n; ++i) {
        last = normalOf(v[i + 1].x - v[i].x, v[i + 1].y - v[i].y);
        // Midpoints are shifted rather than vertices, since a midpoint has one clear normal and a
        // vertex lies between two.
        const TPunt m = lerp(v[i], v[i + 1], 0.5);
        offset.push_back(TPunt(m.x + d * last.x, m.y + d * last.y));
    }
    offset.push_back(TPunt(v.back().x + d * last.x, v.back().y + d * last.y));
    *this = TBezier(offset.data(), static_cast<int>(offset.size()));
    return true;
}

int TBezier::ParalelaInterpolant(double d)
{
    std::vector<TPunt> v;
    std::vector<double> p;
    _polyline(_defaultTolerance(1000), v, p);
    const size_t n = v.size();
    if (n < 2)
        return 0;
    std::vector<TRecta> lines;
    for (size_t i = 0; i + 1 < n; ++i)
        lines.push_back(parallel(lineThrough(v[i], v[i + 1]), d));
    // There is one offset point per polyline vertex, in the same order, so the vertices' own
    // parameters p can be reused for the fit.
    std::vector<TPunt> pts{projection(lines.front(), v.front())};
    for (size_t i = 1; i + 1 < n; ++i) {
        TPunt q;
        // Parallel neighbouring chords: the shared vertex projected on the first of them.
        if (!lines[i - 1].Interseccio(lines[i], q))
            q = projection(lines[i - 1], v[i]);
        pts.push_back(q);
    }
    pts.push_back(projection(lines.back(), v.back()));
    return InterpolarBezierMQ(pts.data(), static_cast<int>(n), p.data()) ? 1 : 0;
}

// Compares the summed deviation from |d|, not its mean, with the candidate's sampled length times
// ratio. Ten samples each off by 0.01 give 0.1, which passes for length 50 and ratio 0.01 (limit
// 0.5); a hundred such samples give 1 and fail. The end t = 1 is not sampled.
bool TBezier::TestBezierP(TPunt p0, TPunt p1, TPunt p2, TPunt p3, double d, int n,
                          double ratio) const
{
    const TBezier candidate(p0, p1, p2, p3);
    double dev = 0, len = 0;
    TPunt previous = p0;
    for (int k = 0; k < n; ++k) {
        const double t = static_cast<double>(k) / n;
        const TPunt c = candidate.GetPunt(t);
        dev += std::fabs(dist(GetPunt(t), c) - std::fabs(d));
        len += dist(c, previous);
        previous = c;
    }
    return dev < len * ratio;
}

int TBezier::Extendre(double f)
{
    if (IsZero(f) || IsEqual(f, -1))
        return 0;
    TBezier longer, rest, extended;
    // The first cut keeps [0, 1 + f]; the second needs -f in that curve's own parameter, hence the
    // division. For f = 0.5 the cuts are at 1.5 and -1/3, giving [-0.5, 1.5]. A negative f
    // shortens: -0.25 gives [0.25, 0.75]. f = -1 would divide by zero and is turned away above.
    split(*this, 1 + f, longer, rest);
    split(longer, -f / (1 + f), rest, extended);
    *this = extended;
    return 0;
}

// Handles one chord of the flattening. Chords must arrive in order of t, because each one starts
// at the parameter where the previous one ended.
int TBezier::_fnClipBezier(double x0, double y0, double x1, double y1, double t,
                           unsigned long context)
{
    auto& c = *reinterpret_cast<ClipContext*>(context);
    TSegment chord;
    if (chord.Init(TPunt(x0, y0), TPunt(x1, y1)) != 0)
        return -1;
    double u0 = 0, u1 = 0;
    if (chord.Clip(*c.box, u0, u1)) {
        // Positions along the chord are mapped linearly to the curve's parameter: from 0.25 to
        // 0.5, u0 = 0.4 gives 0.35. Cuts are therefore as close to the box edge as the flattening
        // allows.
        const double a = c.previous + u0 * (t - c.previous);
        const double b = c.previous + u1 * (t - c.previous);
        const bool toEnd = u1 >= 0.9999999;
        // A chord inside up to its end extends or opens a run; one that leaves earlier closes the
        // run, or forms a piece by itself if none was open. This way a stretch over many chords
        // becomes one subcurve.
        if (c.inside && toEnd) {
            c.runEnd = t;
        } else if (c.inside) {
            appendPiece(c, c.runStart, b);
            c.inside = false;
        } else if (toEnd) {
            c.runStart = a;
            c.runEnd = b;
            c.inside = true;
        } else {
            appendPiece(c, a, b);
        }
    } else if (c.inside) {
        // The chord misses the box, so the run ended with the chord before it.
        appendPiece(c, c.runStart, c.runEnd);
        c.inside = false;
    }
    c.previous = t;
    return 0;
}

bool TBezier::Clip(const TRectangle& r, std::vector<TBezier>& out, double tol) const
{
    const bool startInside = P0.x >= r.xmin - kTolerance && P0.x <= r.xmax + kTolerance &&
                             P0.y >= r.ymin - kTolerance && P0.y <= r.ymax + kTolerance;
    // A start inside the box opens a run at parameter 0, before any chord has been seen.
    ClipContext c{this, &r, &out, startInside, 0, 0, 0};
    if (SegmentarCAD(tol, 0, 1, _fnClipBezier, reinterpret_cast<unsigned long>(&c)) < 0)
        return false;
    // No later chord closes a run that reaches the end of the curve, so it is written out here.
    if (c.inside)
        appendPiece(c, c.runStart, c.runEnd);
    return !out.empty();
}
