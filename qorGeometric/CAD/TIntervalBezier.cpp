// TIntervalBezier.cpp (qorGeometric)

#include "TIntervalBezier.h"

#include "GeomBasic.h"
#include "TBezier.h"
#include "TSegment.h"

#include <algorithm>
#include <cmath>

using namespace qorGeom;

namespace {

// Narrows down where two Bezier curves meet by halving parameter intervals. A curve is first cut
// into starting intervals; each pass then marks the intervals that overlap one of the other list,
// halves them and drops the rest. Survivors can be grouped into clusters or followed as tangency
// runs, and the interval methods turn chord crossings into curve parameters. At the end the cut
// pieces are made to meet at the recorded points. The lists must stay in curve order, since
// neighbours are found by index.
TSegment chordOf(const TIntervalBezier& i)
{
    TSegment s;
    s.Init(i.P0, i.P3);
    return s;
}

bool overlap(const TIntervalBezier& a, const TIntervalBezier& b)
{
    return a.Interseccio(b, 0);
}

void markAll(IntervalList& A, IntervalList& B, bool self)
{
    for (size_t i = 0; i < A.size(); ++i) {
        for (size_t j = 0; j < B.size(); ++j) {
            // In a self search an interval must not be marked merely for meeting itself.
            if (self && i == j)
                continue;
            if (A[i].Interseccio(B[j], self ? 1 : 0)) {
                A[i].marked = 1;
                B[j].marked = 1;
            }
        }
    }
}

// Replaces the list by the halves of its marked intervals, in curve order. The halves come from
// Init with marked at 0, so the next markAll starts afresh.
void halveMarked(IntervalList& list)
{
    IntervalList halves;
    for (const TIntervalBezier& i : list) {
        if (!i.marked)
            continue;
        TIntervalBezier first, second;
        i.Subdividir(first, second);
        halves.push_back(first);
        halves.push_back(second);
    }
    list.swap(halves);
}

void keepMarked(IntervalList& list)
{
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const TIntervalBezier& i) { return !i.marked; }),
               list.end());
}

} // namespace

TIntervalBezier::TIntervalBezier() : TLimits(TLimits::limNull)
{
}

TIntervalBezier::TIntervalBezier(TPunt p0, TPunt p1, TPunt p2, TPunt p3, double a, double b,
                                 int n)
    : TLimits(TLimits::limNull)
{
    Init(p0, p1, p2, p3, a, b, n);
}

TIntervalBezier::TIntervalBezier(const TIntervalBezier& other) = default;

TIntervalBezier::~TIntervalBezier() = default;

void TIntervalBezier::Init(TPunt p0, TPunt p1, TPunt p2, TPunt p3, double a, double b, int n)
{
    // The box is reset first, so that an interval initialised again does not keep the extent of
    // its former control points.
    static_cast<TRectangle&>(*this) = TLimits::limNull;
    for (TPunt p : {p0, p1, p2, p3})
        Unio(p.x, p.y);
    P0 = p0;
    P1 = p1;
    P2 = p2;
    P3 = p3;
    t0 = a;
    t1 = b;
    marked = 0;
    number = n;
}

void TIntervalBezier::Subdividir(TIntervalBezier& first, TIntervalBezier& second) const
{
    TBezier a, b;
    TBezier(P0, P1, P2, P3).Dividir(a, b);
    // The curve is split at its middle, so the parameter range is too: 0.5..0.75 becomes
    // 0.5..0.625 and 0.625..0.75.
    const double tm = t0 + (t1 - t0) / 2;
    const int k = number;
    // Interval 3 gives 7 and then 6, so the two halves of an interval differ by one, which
    // GenerarClusters relies on to see neighbours.
    first.Init(a.P0, a.P1, a.P2, a.P3, t0, tm, 2 * k + 1);
    second.Init(b.P0, b.P1, b.P2, b.P3, tm, t1, 2 * k);
}

void TIntervalBezier::Intersectar(TIntervalBezier other, double& u, double& v) const
{
    const TSegment mine = chordOf(*this), theirs = chordOf(other);
    double w = 0;
    // The fraction along the chord is carried over linearly to the parameter range: w = 0.5 on
    // 0.5..0.75 gives 0.625. This is an approximation that improves as the interval gets shorter
    // and flatter.
    u = mine.Interseccio(theirs, w, 0, 1) ? t0 + w * (t1 - t0) : -1;
    v = theirs.Interseccio(mine, w, 0, 1) ? other.t0 + w * (other.t1 - other.t0) : -1;
}

// Tries three ways in turn: this end projected on the other chord, the other end projected on this
// chord, then perpendiculars stepped along this chord. The first that succeeds sets u, v and dist.
int TIntervalBezier::TallarExtrem(TIntervalBezier other, double& u, double& v, int atStart,
                                  double& dist) const
{
    u = v = dist = -1;
    const TSegment s1 = chordOf(*this), s2 = chordOf(other);
    const TPunt mine = atStart ? P0 : P3, theirs = atStart ? other.P0 : other.P3;
    auto foot = [](const TSegment& s, double w) {
        return TPunt(s.p.x + w * s.v.x, s.p.y + w * s.v.y);
    };
    // Squared distance, and dist is handed back in this form.
    auto distQ = [](TPunt a, TPunt b) {
        return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
    };
    double w = s2.Projeccio(mine);
    if (InParam(w)) {
        dist = distQ(mine, foot(s2, w));
        v = other.t0 + w * (other.t1 - other.t0);
        u = atStart ? t0 : t1;
        return 0;
    }
    w = s1.Projeccio(theirs);
    if (InParam(w)) {
        dist = distQ(theirs, foot(s1, w));
        u = t0 + w * (t1 - t0);
        v = atStart ? other.t0 : other.t1;
        return 0;
    }
    // Steps inward from the chosen end in hundredths of the chord, so the match nearest that end
    // wins; it stops once s leaves the parameter range.
    for (int k = 0; k <= 101; ++k) {
        const double s = atStart ? 0.01 * k : 1 - 0.01 * k;
        if (s > kParamMax || s < kParamMin)
            break;
        TRecta across;
        s1.CrearPerpendicular(foot(s1, s), 1, across);
        if (s2.Interseccio(across, w, 0)) {
            v = other.t0 + w * (other.t1 - other.t0);
            u = t0 + s * (t1 - t0);
            dist = distQ(foot(s1, s), foot(s2, w));
            return 0;
        }
    }
    return -1;
}

void InicialitzaArrayIntervals(TBezier b, IntervalList& list, int& depth)
{
    std::vector<TBezier> pieces;
    int k = 0;
    double cuts[4] = {};
    // With k cuts the curve falls into k + 1 pieces: cuts at 0.3 and 0.7 give the ranges 0..0.3,
    // 0.3..0.7 and 0.7..1.
    b.DivisioVH(pieces, &k, cuts);
    list.clear();
    if (k == 0) {
        list.emplace_back(b.P0, b.P1, b.P2, b.P3, 0, 1, 0);
        depth = std::max(0, b.CalculNombreSubdivisions(-1));
        return;
    }
    depth = 0;
    for (int j = 0; j <= k && j < static_cast<int>(pieces.size()); ++j) {
        const TBezier& p = pieces[j];
        const double a = j == 0 ? 0 : cuts[j - 1], e = j == k ? 1 : cuts[j];
        list.emplace_back(p.P0, p.P1, p.P2, p.P3, a, e, j);
        // One depth serves the whole curve, so the piece that needs most subdivisions sets it.
        depth = std::max(depth, p.CalculNombreSubdivisions(-1));
    }
}

// Each pass halves the parameter width of the surviving intervals, so eight passes leave 1/256 of
// it. In a self search only A is halved, so A and B are expected to be the same list.
int SubdivisioIntervalsSolapament(IntervalList& A, IntervalList& B, int passes, int self)
{
    for (int pass = 0; pass < passes && !A.empty() && !B.empty(); ++pass) {
        markAll(A, B, self != 0);
        halveMarked(A);
        if (!self)
            halveMarked(B);
    }
    // The halves of the last pass are still unmarked; without this round keepMarked would drop
    // them all.
    markAll(A, B, self != 0);
    // Must come before keepMarked: in long lists short unmarked gaps are filled, so that a run
    // along a near tangency is not broken up.
    if (!self && A.size() + B.size() > 30) {
        TractarSolapamentsTangencies(A, 4);
        TractarSolapamentsTangencies(B, 4);
    }
    keepMarked(A);
    if (!self)
        keepMarked(B);
    return 0;
}

void TractarSolapamentsTangencies(IntervalList& list, int maxGap)
{
    const int n = static_cast<int>(list.size());
    int i = 0;
    while (i < n) {
        if (list[i].marked) {
            ++i;
            continue;
        }
        int end = i;
        while (end < n && !list[end].marked)
            ++end;
        // Only gaps with a marked interval on both sides are filled. With maxGap 4, marks 1 0 0 1
        // become 1 1 1 1, while 0 0 1 stays as it is.
        if (i > 0 && end < n && end - i <= maxGap) {
            for (int k = i; k < end; ++k)
                list[k].marked = 1;
        }
        i = end;
    }
}

int GenerarClusters(const IntervalList& list, std::vector<CLUSTER_INTERVALS_STRUCT>& clusters)
{
    const int n = static_cast<int>(list.size());
    int i = 0;
    while (i + 1 < n) {
        int last = i;
        // Each interval is compared with its predecessor, not with the first of the run, so a long
        // run may span more than 10 numbers.
        while (last + 1 < n && std::abs(list[last + 1].number - list[last].number) <= 10)
            ++last;
        // A lone interval makes no cluster: numbers 12, 11, 10, 40 give one cluster with indices 0
        // to 2.
        if (last > i) {
            CLUSTER_INTERVALS_STRUCT c{i, last, TLimits::limNull};
            for (int k = i; k <= last; ++k)
                c.box.Unio(list[k]);
            clusters.push_back(c);
        }
        i = last + 1;
    }
    return 0;
}

// Walks forward from an overlapping pair, advancing both lists when the next two overlap, else
// just one of them. Stops at the inclusive limits or at the first step without overlap, and writes
// only aLast and bLast.
void Extendre_Drt(const IntervalList& A, int a, int aEnd, const IntervalList& B, int b, int bEnd,
                  DESC_TANGENCIA_STRUCT& t)
{
    for (;;) {
        if (a < aEnd && b < bEnd && overlap(A[a + 1], B[b + 1])) {
            ++a;
            ++b;
        } else if (a < aEnd && overlap(A[a + 1], B[b])) {
            ++a;
        } else if (b < bEnd && overlap(A[a], B[b + 1])) {
            ++b;
        } else {
            break;
        }
    }
    t.aLast = a;
    t.bLast = b;
}

// The same walk towards the start of both lists; it fills aFirst and bFirst, so the two calls
// together complete the index ranges.
void Extendre_Esq(const IntervalList& A, int a, int aStart, const IntervalList& B, int b,
                  int bStart, DESC_TANGENCIA_STRUCT& t)
{
    for (;;) {
        if (a > aStart && b > bStart && overlap(A[a - 1], B[b - 1])) {
            --a;
            --b;
        } else if (a > aStart && overlap(A[a - 1], B[b])) {
            --a;
        } else if (b > bStart && overlap(A[a], B[b - 1])) {
            --b;
        } else {
            break;
        }
    }
    t.aFirst = a;
    t.bFirst = b;
}

// Parameters within the tolerance count as equal, so the sort does not order nearly coincident
// cuts.
int comparaTsA(const PUNT_TALL_STRUCT& a, const PUNT_TALL_STRUCT& b)
{
    if (IsEqual(a.tA, b.tA))
        return 0;
    return a.tA < b.tA - kTolerance ? -1 : 1;
}

int comparaTsB(const PUNT_TALL_STRUCT& a, const PUNT_TALL_STRUCT& b)
{
    if (IsEqual(a.tB, b.tB))
        return 0;
    return a.tB < b.tB - kTolerance ? -1 : 1;
}

int CorreccioPuntsTall(std::vector<TBezier>& pieces, std::vector<PUNT_TALL_STRUCT>& records,
                       int n, int byB)
{
    n = std::min(n, static_cast<int>(records.size()));
    if (n <= 0)
        return 0;
    auto less = [byB](const PUNT_TALL_STRUCT& a, const PUNT_TALL_STRUCT& b) {
        return (byB ? comparaTsB(a, b) : comparaTsA(a, b)) < 0;
    };
    // Joints are matched to records by position, so the records must first be in curve order.
    std::sort(records.begin(), records.begin() + n, less);
    size_t i = 0;
    for (int k = 0; k < n && i + 1 < pieces.size(); ++k) {
        const double t = byB ? records[k].tB : records[k].tA;
        // A cut at a curve end creates no joint and must not use one up: for parameters 0, 0.4, 1
        // and two pieces, only 0.4 sets the joint.
        if (IsZero(t) || IsEqual(t, 1))
            continue;
        // Both sides get the identical point, so the pieces meet without a gap; their inner
        // control points are not moved.
        pieces[i].P3 = records[k].p;
        ++i;
        pieces[i].P0 = records[k].p;
    }
    return 0;
}
