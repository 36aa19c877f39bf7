// TBezier.cpp (qorGeometric)

#include "TBezier.h"

#include "GeomBasic.h"
#include "TRecta.h"
#include "TSegment.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

using namespace qorGeom;

// Evaluates, splits and flattens a cubic curve given by four control points. Flattening halves the
// curve until its pieces are flat enough and hands the chords to a callback; _polyline collects
// them with their parameters, and GetT and PertanyPunt search that list. The box and the splitting
// at extrema both take their parameters from ZerosDerivada, and the cutting ends in Partir.
// Contexts reach the callbacks as an unsigned long, so a pointer must fit in that type.
QOR_IMPLEMENT_RUNTIME_CLASS(TBezier, TElementGeom)

namespace {

// Halvings of the tolerance flattening before a piece is taken as flat.
constexpr int kMaxDepth = 20;

bool samePoint(TPunt a, TPunt b)
{
    return IsEqual(a.x, b.x) && IsEqual(a.y, b.y);
}

// Squared distance; limits compared with it must be squared too.
double distQ(TPunt a, TPunt b)
{
    return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
}

TPunt mid(TPunt a, TPunt b)
{
    return TPunt((a.x + b.x) / 2, (a.y + b.y) / 2);
}

TPunt lerp(TPunt a, TPunt b, double t)
{
    return TPunt(a.x + t * (b.x - a.x), a.y + t * (b.y - a.y));
}

// NaN fails both comparisons and infinity fails the upper bound, so neither passes.
bool validCoordinate(double v)
{
    const double a = std::fabs(v);
    return a <= kTolerance || (a > 1e-49 && a < 1e51);
}

} // namespace

TBezier::TBezier(TPunt p0, TPunt p1, TPunt p2, TPunt p3) : P0(p0), P1(p1), P2(p2), P3(p3)
{
}

TBezier::TBezier(const TBezier& other)
    : TElementGeom(), P0(other.P0), P1(other.P1), P2(other.P2), P3(other.P3)
{
}

TBezier::~TBezier() = default;

void TBezier::Init(TPunt p0, TPunt p1, TPunt p2, TPunt p3)
{
    P0 = p0;
    P1 = p1;
    P2 = p2;
    P3 = p3;
}

TBezier* TBezier::Duplicar() const
{
    return new TBezier(*this);
}

// An affine map of the control points maps the whole curve, so nothing has to be recomputed.
int TBezier::Transformar(const TMatriu& m)
{
    P0.Transformar(m);
    P1.Transformar(m);
    P2.Transformar(m);
    P3.Transformar(m);
    return 0;
}

// Reports the number of control points and writes none; the argument is ignored.
int TBezier::GetPunts(TPSPunt*) const
{
    return 4;
}

// The shape stays the same and the direction turns: the point at t is afterwards found at 1 - t.
int TBezier::Invertir()
{
    std::swap(P0, P3);
    std::swap(P1, P2);
    return 0;
}

bool TBezier::EsValida(const TBezier* b)
{
    const double v[] = {b->P0.x, b->P0.y, b->P1.x, b->P1.y, b->P2.x, b->P2.y, b->P3.x, b->P3.y};
    for (double c : v) {
        if (!validCoordinate(c))
            return false;
    }
    // The bound applies to squared lengths, so a leg of up to about 3.2e25 passes.
    return distQ(b->P0, b->P1) <= 1e51 && distQ(b->P1, b->P2) <= 1e51 &&
           distQ(b->P2, b->P3) <= 1e51;
}

TPunt TBezier::GetPunt(double t) const
{
    const double s = 1 - t;
    const double s3 = s * s * s;
    // The Bernstein form with powers of t factored out. At t = 0 it gives P0 and at t = 1 it gives
    // P3.
    return TPunt(P0.x * s3 + (3 * P1.x * s * s + (3 * P2.x * s + P3.x * t) * t) * t,
                 P0.y * s3 + (3 * P1.y * s * s + (3 * P2.y * s + P3.y * t) * t) * t);
}

TPunt TBezier::GetPuntPrimeraDerivada(double t) const
{
    // Derivatives of the four Bernstein weights, less the factor 3. At t = 0 they are -1, 1, 0, 0,
    // giving 3 (P1 - P0).
    const double a = (2 - t) * t - 1, b = (3 * t - 4) * t + 1, c = (2 - 3 * t) * t, d = t * t;
    return TPunt(3 * (P0.x * a + P1.x * b + P2.x * c + P3.x * d),
                 3 * (P0.y * a + P1.y * b + P2.y * c + P3.y * d));
}

TPunt TBezier::GetPuntPrimeraDerivada(double t, TPunt& out) const
{
    out = GetPuntPrimeraDerivada(t);
    return out;
}

TPunt TBezier::GetPuntSegonaDerivada(double t) const
{
    // At t = 0 the weights are 1, -2, 1, 0, giving 6 (P0 - 2 P1 + P2).
    const double a = 1 - t, b = 3 * t - 2, c = 1 - 3 * t;
    return TPunt(6 * (P0.x * a + P1.x * b + P2.x * c + P3.x * t),
                 6 * (P0.y * a + P1.y * b + P2.y * c + P3.y * t));
}

TPunt TBezier::GetPuntSegonaDerivada(double t, TPunt& out) const
{
    out = GetPuntSegonaDerivada(t);
    return out;
}

// De Casteljau's construction at one half: repeated midpoints give the control points of both
// halves, which share m.
void TBezier::Dividir(TBezier& a, TBezier& b) const
{
    const TPunt p01 = mid(P0, P1), p12 = mid(P1, P2), p23 = mid(P2, P3);
    const TPunt p012 = mid(p01, p12), p123 = mid(p12, p23);
    const TPunt m = mid(p012, p123);
    // One of the outputs may be this curve itself, so the end points are read from a copy.
    const TBezier src(*this);
    a.Init(src.P0, p01, p012, m);
    b.Init(m, p123, p23, src.P3);
}

int TBezier::Partir(TBezier& a, TBezier& b, double t) const
{
    // Copied first because a or b may be the curve being cut, as it would otherwise be overwritten
    // while still needed.
    const TBezier src(*this);
    // At either end one piece shrinks to a point and the other is the whole curve, so the caller
    // still receives two valid pieces.
    if (IsZero(t)) {
        a.Init(src.P0, src.P0, src.P0, src.P0);
        b = src;
        return 0;
    }
    if (IsEqual(t, 1)) {
        a = src;
        b.Init(src.P3, src.P3, src.P3, src.P3);
        return 0;
    }
    const TPunt p01 = lerp(src.P0, src.P1, t), p12 = lerp(src.P1, src.P2, t);
    const TPunt p23 = lerp(src.P2, src.P3, t);
    const TPunt p012 = lerp(p01, p12, t), p123 = lerp(p12, p23, t);
    // Both pieces take this one point, so they join without a gap.
    const TPunt m = src.GetPunt(t);
    a.Init(src.P0, p01, p012, m);
    b.Init(m, p123, p23, src.P3);
    return 0;
}

int TBezier::GetSubBezier(double t0, double t1, TBezier& out) const
{
    TBezier a, b;
    // A range that touches an end of the curve needs a single cut. The general case below expects
    // t0 < t1.
    if (IsZero(t0)) {
        Partir(out, b, t1);
    } else if (IsEqual(t1, 1)) {
        Partir(a, out, t0);
    } else if (!IsEqual(t0, t1)) {
        Partir(a, b, t0);
        double t = 0;
        // Cutting at t0 changes the parameters, so the point at t1 is looked up again on the
        // right-hand piece. The result comes from chords and is approximate; if no foot is found,
        // t stays 0.
        b.GetT(t, GetPunt(t1), 0.2834645669291339);
        TBezier rest;
        b.Partir(out, rest, t);
    } else {
        const TPunt q = GetPunt(t0);
        out.Init(q, q, q, q);
    }
    return 0;
}

// Tries the perpendicular foot first and then falls back on the distance to the chords. The
// parameter is written when a foot is found, so a true result from the fallback leaves *t
// untouched.
bool TBezier::PertanyPunt(TPunt p, double tol, double* t) const
{
    double found = 0;
    const int r = GetT(found, p, tol);
    if (r && t)
        *t = found;
    if (r)
        return true;
    // On the curve but without a perpendicular foot still counts as lying on it.
    std::vector<TPunt> v;
    std::vector<double> params;
    _polyline(tol, v, params);
    // A curve shrunk to one point has no chords to measure.
    if (v.size() < 2)
        return false;
    double best = std::numeric_limits<double>::max();
    for (size_t i = 1; i < v.size(); ++i) {
        TSegment s;
        s.Init(v[i - 1], v[i]);
        best = std::min(best, s.DistanciaQ(p));
    }
    return tol >= best - kTolerance;
}

// Finds the chord nearest to p and converts the foot of the perpendicular on it into a curve
// parameter. A zero result leaves t at 0, so the return value has to be checked.
int TBezier::GetT(double& t, TPunt p, double tol) const
{
    t = 0;
    std::vector<TPunt> v;
    std::vector<double> params;
    _polyline(tol, v, params);
    if (v.size() < 2)
        return 0;
    size_t best = 1;
    double bestD = std::numeric_limits<double>::max();
    for (size_t i = 1; i < v.size(); ++i) {
        TSegment s;
        s.Init(v[i - 1], v[i]);
        const double d = s.DistanciaQ(p);
        // The strict comparison keeps the earlier chord on a tie, for instance when p is nearest
        // to a shared vertex.
        if (d < bestD) {
            bestD = d;
            best = i;
        }
    }
    if (tol < bestD - kTolerance)
        return 0;
    TSegment chord;
    chord.Init(v[best - 1], v[best]);
    TRecta perpendicular;
    chord.CrearPerpendicular(p, 1, perpendicular);
    double u = 0;
    if (!chord.Interseccio(perpendicular, u, 0))
        return 0;
    // Interpolates between the parameters of the chord's ends: with 0.25 and 0.5, a foot at u =
    // 0.4 gives t = 0.35.
    t = params[best - 1] + u * (params[best] - params[best - 1]);
    return 1;
}

// Steps evenly in the parameter, not in length. A negative callback result stops the walk and is
// returned; other results are ignored.
int TBezier::Segmentar(int n, ChordProc cb, unsigned long user) const
{
    if (n <= 0)
        return 0;
    TPunt prev = P0;
    for (int i = 1; i <= n; ++i) {
        const TPunt q = GetPunt(static_cast<double>(i) / n);
        const int r = cb(prev.x, prev.y, q.x, q.y, user);
        if (r < 0)
            return r;
        prev = q;
    }
    return 0;
}

// The two unnamed parameters are ignored, so the chords cover the curve from 0 to 1. The callback
// also receives the parameter at the chord's end.
int TBezier::SegmentarCAD(int n, double, double, ChordProcCAD cb, unsigned long user) const
{
    if (n <= 0)
        return 0;
    TPunt prev = P0;
    for (int i = 1; i <= n; ++i) {
        const double t = static_cast<double>(i) / n;
        const TPunt q = GetPunt(t);
        const int r = cb(prev.x, prev.y, q.x, q.y, t, user);
        if (r < 0)
            return r;
        prev = q;
    }
    return 0;
}

double TBezier::GetFlatDistQ() const
{
    // With equal ends there is no line to measure from. Using the distance from P0 keeps a closed
    // loop from looking flat.
    if (samePoint(P0, P3))
        return std::max(distQ(P0, P1), distQ(P0, P2));
    TRecta line;
    line.Init(P0, P3);
    // The curve lies in the hull of its control points, so the farther inner control point bounds
    // its deviation.
    return std::max(line.DistanciaQ(P1), line.DistanciaQ(P2));
}

int TBezier::Segmentar(double tol, ChordProc cb, unsigned long user) const
{
    return _segmentar(tol, cb, user, 0);
}

int TBezier::_segmentar(double tol, ChordProc cb, unsigned long user, int depth) const
{
    // The depth limit ends the recursion even for a tolerance that is never met, with at most 2^20
    // chords.
    if (depth >= kMaxDepth || tol >= GetFlatDistQ()) {
        if (samePoint(P0, P3))
            return 0;
        return cb(P0.x, P0.y, P3.x, P3.y, user);
    }
    TBezier a, b;
    Dividir(a, b);
    const int r = a._segmentar(tol, cb, user, depth + 1);
    // Stops before the second half once the callback asks for it, so chords arrive in curve order
    // up to that point.
    if (r < 0)
        return r;
    return b._segmentar(tol, cb, user, depth + 1);
}

int TBezier::SegmentarCAD(double tol, double t0, double t1, ChordProcCAD cb,
                          unsigned long user) const
{
    return _segmentarCAD(tol, t0, t1, cb, user, 0);
}

int TBezier::_segmentarCAD(double tol, double t0, double t1, ChordProcCAD cb, unsigned long user,
                           int depth) const
{
    // Unlike _segmentar, this passes on chords of zero length too, so the callback has to filter
    // them.
    if (depth >= kMaxDepth || GetFlatDistQ() <= tol + kTolerance)
        return cb(P0.x, P0.y, P3.x, P3.y, t1, user);
    TBezier a, b;
    Dividir(a, b);
    // Dividir cuts at one half, so the halves take equal shares of the range: 0..1 becomes 0..0.5
    // and 0.5..1.
    const double tm = (t0 + t1) / 2;
    const int r = a._segmentarCAD(tol, t0, tm, cb, user, depth + 1);
    if (r < 0)
        return r;
    return b._segmentarCAD(tol, tm, t1, cb, user, depth + 1);
}

int TBezier::SEGMENTARBEZIERPROC(double x0, double y0, double x1, double y1, double t,
                                 unsigned long collector)
{
    auto* c = reinterpret_cast<Collector*>(collector);
    if (IsEqual(x0, x1) && IsEqual(y0, y1))
        return 0;
    // Without arrays the callback just counts, which lets one function serve both passes of
    // _polyline. It stores the end of each chord; the start is already there from the chord
    // before.
    if (c->points) {
        c->points[c->count] = TPunt(x1, y1);
        c->params[c->count] = t;
    }
    ++c->count;
    return 0;
}

namespace {

// The context of the point checker, fields in the order the callback reads them.
struct PointCheck
{
    unsigned long unused;
    int rejected;
    double distance;
    const TPunt* points;
    int count;
    double tolerance;
    int chords;
};

} // namespace

// Adds up, over the chords, the distance to the nearest of the given points, and counts the chords
// whose nearest point is beyond the tolerance. The context must really be a PointCheck, since it
// arrives as a plain integer.
int TBezier::SEGMENTARBEZIERCOMPROBANTPUNTS(double x0, double y0, double x1, double y1,
                                            unsigned long context)
{
    auto* c = reinterpret_cast<PointCheck*>(context);
    if (IsEqual(x0, x1) && IsEqual(y0, y1))
        return 0;
    TSegment chord;
    chord.Init(TPunt(x0, y0), TPunt(x1, y1));
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < c->count; ++i)
        best = std::min(best, chord.DistanciaQ(c->points[i]));
    c->distance += best;
    if (best > c->tolerance)
        ++c->rejected;
    ++c->chords;
    return 0;
}

// Runs the same flattening twice, first to size the arrays and then to fill them. Both passes must
// use the same tolerance, or the second could write past the end.
void TBezier::_polyline(double tol, std::vector<TPunt>& v, std::vector<double>& p) const
{
    Collector counting{nullptr, nullptr, 1};
    SegmentarCAD(tol, 0, 1, SEGMENTARBEZIERPROC, reinterpret_cast<unsigned long>(&counting));
    v.assign(counting.count, TPunt());
    p.assign(counting.count, 0);
    // The counts start at 1 to leave this slot for the curve's start, whose parameter is the 0
    // from assign. The result therefore holds at least one point.
    v[0] = P0;
    Collector filling{v.data(), p.data(), 1};
    SegmentarCAD(tol, 0, 1, SEGMENTARBEZIERPROC, reinterpret_cast<unsigned long>(&filling));
}

// Length of the control polygon, which the curve's own length cannot exceed.
double TBezier::_controlLength() const
{
    return std::sqrt(distQ(P0, P1)) + std::sqrt(distQ(P1, P2)) + std::sqrt(distQ(P2, P3));
}

double TBezier::_defaultTolerance(double divisor) const
{
    // The tolerance grows with the curve but has a floor: a length of 3000 with a divisor of 1000
    // gives 3. The divisor must not be zero.
    return std::max(0.2834645669291339, _controlLength() / divisor);
}

int TBezier::ZerosDerivada(double a, double b, double c, double d, double& t1, double& t2,
                           int& n) const
{
    // The coefficients of a third of the derivative, A t^2 + Bq t + C, for one coordinate. Roots
    // are not limited to 0..1, so callers must filter them.
    const double A = -a + 3 * b - 3 * c + d;
    const double Bq = 2 * (a - 2 * b + c);
    const double C = b - a;
    // The derivative is linear here: for 0, 1, 1, 0 the values are A = 0, Bq = -2 and C = 1, so t1
    // = 0.5.
    if (IsZero(A)) {
        if (std::fabs(Bq) > kTolerance) {
            t1 = -C / Bq;
            n = 1;
        } else {
            n = 0;
        }
        return 0;
    }
    const double D = Bq * Bq - 4 * A * C;
    // A double root does not turn the coordinate around, so it is no extremum. Callers rely on n
    // being 0 here, as they ignore the return value.
    if (D <= kTolerance) {
        n = 0;
        return -1;
    }
    const double s = std::sqrt(D);
    t1 = (s - Bq) / (2 * A);
    t2 = (-s - Bq) / (2 * A);
    n = 2;
    return 0;
}

TLimits TBezier::CalculaLimitsBezier() const
{
    TLimits box(TLimits::limNull);
    box.Unio(P0.x, P0.y);
    box.Unio(P3.x, P3.y);
    const double xs[] = {P0.x, P1.x, P2.x, P3.x};
    const double ys[] = {P0.y, P1.y, P2.y, P3.y};
    for (const double* c : {xs, ys}) {
        double t1 = 0, t2 = 0;
        int n = 0;
        ZerosDerivada(c[0], c[1], c[2], c[3], t1, t2, n);
        const double roots[] = {t1, t2};
        for (int k = 0; k < n; ++k) {
            // The ends are already in the box, so only roots strictly inside the curve can enlarge
            // it.
            if (roots[k] > kTolerance && roots[k] < 0.9999999) {
                const TPunt q = GetPunt(roots[k]);
                box.Unio(q.x, q.y);
            }
        }
    }
    return box;
}

int TBezier::DivisioVH(std::vector<TBezier>& out, int* n, double* ts) const
{
    out.clear();
    if (n)
        *n = 0;
    // Two roots for each of the two coordinates are the most there can be; ts needs the same room.
    double cuts[4];
    int count = 0;
    const double xs[] = {P0.x, P1.x, P2.x, P3.x};
    const double ys[] = {P0.y, P1.y, P2.y, P3.y};
    for (const double* c : {xs, ys}) {
        double t1 = 0, t2 = 0;
        int k = 0;
        ZerosDerivada(c[0], c[1], c[2], c[3], t1, t2, k);
        const double roots[] = {t1, t2};
        for (int j = 0; j < k; ++j) {
            if (roots[j] > kTolerance && roots[j] < 0.9999999)
                cuts[count++] = roots[j];
        }
    }
    // A curve without interior extrema leaves out empty, which tells the caller to go on using the
    // curve itself.
    if (count == 0)
        return 0;
    // Sorts cuts and lowers count when values coincide, so both are reported after this call.
    // There is one more piece than there are cuts.
    TallarPerTs(cuts, count, out);
    if (n)
        *n = count;
    if (ts)
        std::copy(cuts, cuts + count, ts);
    return 0;
}

// Cuts the curve at several parameters, which must lie strictly between 0 and 1 because they are
// used as divisors. The caller's array is sorted in place and n is reduced to the distinct values.
int TBezier::TallarPerTs(double* ts, int& n, std::vector<TBezier>& out) const
{
    if (n <= 0)
        return 0;
    if (n > 1) {
        std::qsort(ts, n, sizeof(double), compara);
        int kept = 1;
        for (int i = 1; i < n; ++i) {
            // A repeated parameter would produce a piece without length: 0.5, 0.2, 0.5 becomes
            // 0.2, 0.5.
            if (!IsEqual(ts[i], ts[kept - 1]))
                ts[kept++] = ts[i];
        }
        n = kept;
    }
    TBezier l, r, a, b, c, d;
    if (n == 1) {
        Partir(a, b, ts[0]);
        out.push_back(a);
        out.push_back(b);
    } else if (n == 2) {
        Partir(l, r, ts[1]);
        // The left piece covers 0 to ts[1], so the earlier cut is rescaled: 0.2 and 0.5 give 0.4.
        l.Partir(a, b, ts[0] / ts[1]);
        out.insert(out.end(), {a, b, r});
    } else if (n == 3) {
        Partir(l, r, ts[1]);
        l.Partir(a, b, ts[0] / ts[1]);
        // The right piece starts at ts[1]: a third cut at 0.8 after 0.5 becomes 0.3 / 0.5 = 0.6.
        r.Partir(c, d, (ts[2] - ts[1]) / (1 - ts[1]));
        out.insert(out.end(), {a, b, c, d});
    } else {
        std::vector<double> cuts(ts, ts + n);
        TBezier current(*this);
        // Works from the last cut backwards and puts each right-hand piece in front, so the pieces
        // end up in curve order. The remaining cuts are rescaled to the shorter left part before
        // the next step.
        for (int k = n - 1; k >= 0; --k) {
            current.Partir(l, r, cuts[k]);
            out.insert(out.begin(), r);
            for (int j = 0; j < k; ++j)
                cuts[j] /= cuts[k];
            current = l;
        }
        out.insert(out.begin(), current);
    }
    return 0;
}

// Estimates how many halvings bring the curve within the tolerance. Curves with a measured length
// of about 10 or less need none, and a tolerance of -1 selects the default.
int TBezier::CalculNombreSubdivisions(double tol) const
{
    const double L = _controlLength() + std::sqrt(distQ(P3, P0));
    if (L <= 10.0000001)
        return 0;
    if (IsEqual(tol, -1))
        tol = 0.2834645669291339;
    // Very long curves get a coarser tolerance to limit the count: a length of 300000 raises it to
    // at least 2.
    tol = std::max(tol, L / 150000);
    const double diffs[] = {std::fabs(P0.x - 2 * P1.x + P2.x), std::fabs(P0.y - 2 * P1.y + P2.y),
                            std::fabs(P1.x - 2 * P2.x + P3.x), std::fabs(P1.y - 2 * P2.y + P3.y)};
    // The largest second difference of the control points measures the bend. Each halving divides
    // it by four, hence the division by ln 4 below: M = 100 and tol = 1 give about 3.36, rounded
    // up to 4.
    double M = diffs[0];
    for (int i = 1; i < 4; ++i) {
        if (diffs[i] > M + kTolerance)
            M = diffs[i];
    }
    // No bend (M = 0) needs no halving.
    const double count =
        std::ceil(std::fabs(std::log(M * 8.485281374238571 / (8 * tol)) / 1.3862943611198906));
    // A bend of zero makes the logarithm infinite, and that case is caught here.
    if (!std::isfinite(count))
        return 0;
    // Converting a double beyond the range of int is undefined, so the value is capped first.
    return count > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                   : static_cast<int>(count);
}

int TBezier::compara(const void* a, const void* b)
{
    const double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
    if (IsEqual(x, y))
        return 0;
    // Values within the tolerance have already been treated as equal, so what is not smaller must
    // be greater.
    return x < y - kTolerance ? -1 : 1;
}
