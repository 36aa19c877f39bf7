// TBezierIntersect.cpp (qorGeometric)
// Crossings of Bezier curves with each other, with themselves, with segments and lines, found
// by interval subdivision; the curves are cut there and re-joined exactly at the crossings.

#include "TBezier.h"

#include "GeomBasic.h"
#include "TIntervalBezier.h"
#include "TRecta.h"
#include "TSegment.h"

#include <algorithm>
#include <cmath>
#include <memory>

using namespace qorGeom;

namespace {

// The tolerance applies to each axis on its own and includes the limit, so two points up to eps
// apart in both x and y still count as near.
bool near(TPunt a, TPunt b, double eps)
{
    return std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps;
}

bool samePoint(TPunt a, TPunt b)
{
    return IsEqual(a.x, b.x) && IsEqual(a.y, b.y);
}

TPunt middle(TPunt a, TPunt b)
{
    return TPunt((a.x + b.x) / 2, (a.y + b.y) / 2);
}

bool atEnd(double t)
{
    return IsZero(t) || IsEqual(t, 1);
}

// A parameter within 0.001 of an end counts as that end; others are cut parameters.
double rounded(double t, std::vector<double>& cuts)
{
    // The early returns keep end parameters out of cuts, so a crossing at an end adds no sliver
    // piece: 0.0005 returns 0 and records nothing, while 0.3 is pushed and returned unchanged.
    if (std::fabs(t) <= 0.001)
        return 0;
    if (std::fabs(1 - t) <= 0.001)
        return 1;
    cuts.push_back(t);
    return t;
}

// Both bounds are inclusive and are clamped to the list first: 2 to 4 removes three intervals, and
// on an empty list last becomes -1, so nothing is erased.
void removeRange(IntervalList& list, int first, int last)
{
    first = std::max(first, 0);
    last = std::min(last, static_cast<int>(list.size()) - 1);
    if (first <= last)
        list.erase(list.begin() + first, list.begin() + last + 1);
}

// Runs of overlapping intervals that stand for a tangency: their ends are recorded as cuts and
// the runs leave the lists.
void tangencyEnds(const TBezier& me, IntervalList& IA, IntervalList& IB, std::vector<double>& tsA,
                  std::vector<double>& tsB, std::vector<PUNT_TALL_STRUCT>& records)
{
    std::vector<DESC_TANGENCIA_STRUCT> tangencies;
    me.BuscarTangencies(IA, IB, tangencies);
    if (!tangencies.empty())
        me.FiltrarFalsesTangencies(IA, IB, tangencies);
    if (tangencies.empty())
        return;
    // This step can clear valid on a run whose curves turn out too far apart at one end. Such a
    // run stays in the lists and is left to chordCrossings.
    me.PostTractamentTangencies(IA, IB, tangencies, tsA, tsB, records);
    // Runs go from the last found to the first, so an erase does not shift the A intervals of an
    // earlier run lying in front of it.
    for (int k = static_cast<int>(tangencies.size()) - 1; k >= 0; --k) {
        if (!tangencies[k].valid)
            continue;
        removeRange(IA, tangencies[k].aFirst, tangencies[k].aLast);
        removeRange(IB, tangencies[k].bFirst, tangencies[k].bLast);
    }
}

// The crossings of the chords of overlapping intervals; these records take the places of
// those the tangency ends wrote.
void chordCrossings(const TBezier& me, const TBezier& them, const IntervalList& IA,
                    const IntervalList& IB, std::vector<double>& tsA, std::vector<double>& tsB,
                    std::vector<PUNT_TALL_STRUCT>& records)
{
    size_t r = 0;
    for (const TIntervalBezier& a : IA) {
        for (const TIntervalBezier& b : IB) {
            // -1 marks a parameter that Intersectar did not set; if either is still -1 after the
            // call, the chords have no crossing and the pair is skipped.
            double u = -1, v = -1;
            if (!a.Interseccio(b, 0))
                continue;
            a.Intersectar(b, u, v);
            if (u == -1 || v == -1)
                continue;
            PUNT_TALL_STRUCT rec{};
            rec.tA = rounded(u, tsA);
            rec.tB = rounded(v, tsB);
            // The points come from the unrounded parameters, even where tA or tB has been snapped
            // to an end.
            rec.pA = me.GetPunt(u);
            rec.pB = them.GetPunt(v);
            // A curve that is met at its own end keeps that end exactly, and the other curve is
            // moved to it. Only when both are crossed inside is the gap split evenly between them.
            if (atEnd(u))
                rec.pB = rec.p = rec.pA;
            else if (atEnd(v))
                rec.pA = rec.p = rec.pB;
            else
                rec.p = middle(rec.pA, rec.pB);
            if (r < records.size())
                records[r] = rec;
            else
                records.push_back(rec);
            ++r;
        }
    }
}

} // namespace

// Pairs each cluster of A with a cluster of B and grows a run of overlapping intervals from one
// seed pair. Each pass of the loop either drops the front A cluster or moves position to a later B
// cluster, so the loop ends.
int TBezier::BuscarTangencies(const IntervalList& A, const IntervalList& B,
                              std::vector<DESC_TANGENCIA_STRUCT>& tangencies) const
{
    std::vector<CLUSTER_INTERVALS_STRUCT> CA, CB;
    GenerarClusters(A, CA);
    GenerarClusters(B, CB);
    int position = -1;
    while (!CA.empty() && !CB.empty()) {
        const CLUSTER_INTERVALS_STRUCT a = CA.front();
        int q = -1;
        for (int k = position + 1; k < static_cast<int>(CB.size()); ++k) {
            if (CB[k].box.Interseccio(a.box, 0)) {
                q = k;
                break;
            }
        }
        if (q < 0) {
            position = static_cast<int>(CB.size()) - 1;
            CA.erase(CA.begin());
            continue;
        }
        position = q;
        // The seed is the middle interval of the A cluster, for example 15 for a cluster from 10
        // to 20, which leaves room to extend the run both ways.
        const int m = a.first + (a.last - a.first) / 2;
        int k = -1;
        for (int j = CB[q].first; j < CB[q].last; ++j) {
            if (B[j].Interseccio(A[m], 0)) {
                k = j;
                break;
            }
        }
        // The boxes overlap but the seed meets nothing in this B cluster. Since position now
        // equals q, the next pass tries the same A cluster against later B clusters.
        if (k < 0)
            continue;
        DESC_TANGENCIA_STRUCT t{m, m, k, k, 0};
        Extendre_Drt(A, m, a.last, B, k, CB[q].last, t);
        Extendre_Esq(A, m, a.first, B, k, CB[q].first, t);
        // A run must be longer than one step on both curves; a plain crossing that stays at its
        // seed is not taken as a tangency.
        if (t.aLast > t.aFirst && t.bLast > t.bFirst) {
            t.valid = 1;
            tangencies.push_back(t);
            // Both clusters are used up by the match. Erasing from CB shifts its indices, so
            // position starts again at -1 for the next A cluster.
            CB.erase(CB.begin() + q);
            CA.erase(CA.begin());
            position = -1;
        }
    }
    return 0;
}

int TBezier::FiltrarFalsesTangencies(IntervalList& A, IntervalList& B,
                                     std::vector<DESC_TANGENCIA_STRUCT>& tangencies) const
{
    // The intervals are copied here, so the trial subdivision leaves A and B, and the indices held
    // in tangencies, untouched.
    IntervalList SA, SB;
    for (int k = static_cast<int>(tangencies.size()) - 1; k >= 0; --k) {
        const DESC_TANGENCIA_STRUCT t = tangencies[k];
        SA.insert(SA.end(), A.begin() + t.aFirst, A.begin() + t.aLast);
        SB.insert(SB.end(), B.begin() + t.bFirst, B.begin() + t.bLast);
        const double nA = static_cast<double>(SA.size()), nB = static_cast<double>(SB.size());
        if (nA < 100 || nB < 100) {
            SubdivisioIntervalsSolapament(SA, SB, 4, 0);
            // After four more passes a real contact keeps multiplying, while a crossing stays
            // small. Growth from 20 to 39 gives 20/40 = 0.5 and can drop the run; growth to 79
            // gives exactly 0.25 and keeps it. Both sides must fail. The +1 avoids dividing by
            // zero when no interval survives.
            if (nA / (SA.size() + 1) > 0.25 && nB / (SB.size() + 1) > 0.25)
                tangencies.erase(tangencies.begin() + k);
        }
    }
    return 0;
}

void TBezier::PostTractamentTangencies(const IntervalList& A, const IntervalList& B,
                                       std::vector<DESC_TANGENCIA_STRUCT>& tangencies,
                                       std::vector<double>& tsA, std::vector<double>& tsB,
                                       std::vector<PUNT_TALL_STRUCT>& records) const
{
    for (DESC_TANGENCIA_STRUCT& t : tangencies) {
        for (int atStart : {1, 0}) {
            const int bi = atStart ? t.bFirst : t.bLast;
            int ai = atStart ? t.aFirst : t.aLast;
            // The curves may run in opposite directions, so the start of the B run can lie at the
            // end of the A run; the other A end is taken when this one does not overlap.
            if (!A[ai].Interseccio(B[bi], 0))
                ai = atStart ? t.aLast : t.aFirst;
            double u = -1, v = -1, dist = -1;
            // dist stays at -1 when no end is found, and then neither branch below acts. A
            // distance above 0.1 invalidates the whole run, not just this end.
            A[ai].TallarExtrem(B[bi], u, v, atStart, dist);
            if (dist > 0.1) {
                t.valid = 0;
            } else if (dist >= 0 && dist < 0.1) {
                // Parameters within 0.001 of a curve end need no cut. The two curves are judged
                // apart, so one may be cut where the other is not.
                if (u > 0.001 && u < 0.999)
                    tsA.push_back(u);
                if (v > 0.001 && v < 0.999) {
                    tsB.push_back(v);
                    // The point on this curve serves both curves, so their pieces can be joined at
                    // one identical position.
                    const TPunt p = GetPunt(u);
                    records.push_back(PUNT_TALL_STRUCT{u, v, p, p, p});
                }
            }
        }
    }
}

// Drops the end intervals where the curves merely share an endpoint, so that a common end is not
// reported as a crossing. All four pairings of ends are tried in turn, each on what the previous
// one left; hence the check for empty lists in each.
int TBezier::FiltrarIncidenciesExtrems(IntervalList& A, IntervalList& B) const
{
    auto test = [&](bool aFront, bool bFront) {
        if (A.empty() || B.empty())
            return;
        const TIntervalBezier& a = aFront ? A.front() : A.back();
        const TIntervalBezier& b = bFront ? B.front() : B.back();
        if (!samePoint(aFront ? a.P0 : a.P3, bFront ? b.P0 : b.P3))
            return;
        A.erase(aFront ? A.begin() : A.end() - 1);
        B.erase(bFront ? B.begin() : B.end() - 1);
    };
    test(true, true);
    test(true, false);
    test(false, true);
    test(false, false);
    return 0;
}

int TBezier::Intersectar(TBezier& other, std::vector<TBezier>& thisPieces,
                         std::vector<TBezier>& otherPieces) const
{
    // Working on copies keeps the inputs valid even if a curve lives in one of the vectors that
    // are filled below.
    const TBezier me(*this), them(other);
    const bool equal = near(me.P0, them.P0, 1e-4) && near(me.P1, them.P1, 1e-4) &&
                       near(me.P2, them.P2, 1e-4) && near(me.P3, them.P3, 1e-4);
    const bool reversed = near(me.P0, them.P3, 1e-4) && near(me.P1, them.P2, 1e-4) &&
                          near(me.P2, them.P1, 1e-4) && near(me.P3, them.P0, 1e-4);
    // Curves that coincide, in the same or opposite direction, overlap everywhere, and subdivision
    // would discard nothing. Each is returned whole.
    if (equal || reversed) {
        thisPieces.push_back(me);
        otherPieces.push_back(them);
        return 0;
    }
    IntervalList IA, IB;
    int depthA = 0, depthB = 0;
    InicialitzaArrayIntervals(me, IA, depthA);
    InicialitzaArrayIntervals(them, IB, depthB);
    // Both lists are refined together, so the curve that needs more depth sets the number of
    // passes.
    const int passes = std::max(depthA, depthB);
    SubdivisioIntervalsSolapament(IA, IB, passes, 0);
    std::vector<double> tsA, tsB;
    std::vector<PUNT_TALL_STRUCT> records;
    // The scale is 2 to the power -passes. With 10 passes it is 1/1024, so 62 surviving intervals
    // exceed 0.06 and suggest a tangency, while 61 do not. The cap of 1000 keeps the factor from
    // underflowing to zero.
    const double scale = std::ldexp(1.0, -std::min(passes, 1000));
    if (IA.size() * scale > 0.06 || IB.size() * scale > 0.06)
        tangencyEnds(me, IA, IB, tsA, tsB, records);
    // Tangent runs and shared ends must leave the lists before the chords are crossed, or their
    // intervals would yield extra cuts.
    FiltrarIncidenciesExtrems(IA, IB);
    chordCrossings(me, them, IA, IB, tsA, tsB, records);
    int nA = static_cast<int>(tsA.size()), nB = static_cast<int>(tsB.size());
    if (nA <= 0)
        thisPieces.push_back(me);
    else
        me.TallarPerTs(tsA.data(), nA, thisPieces);
    if (nB <= 0) {
        otherPieces.push_back(them);
    } else {
        them.TallarPerTs(tsB.data(), nB, otherPieces);
        // Points are matched only when both curves were cut. If a crossing lies at an end of one
        // curve, that curve stays whole. The last argument is 0 for this curve's pieces and 1 for
        // the other's.
        if (nA > 0) {
            CorreccioPuntsTall(thisPieces, records, nA, 0);
            CorreccioPuntsTall(otherPieces, records, nB, 1);
        }
    }
    return 0;
}

int TBezier::AutoIntersectar(std::vector<TBezier>& pieces) const
{
    const TBezier me(*this);
    IntervalList I;
    int depth = 0;
    InicialitzaArrayIntervals(me, I, depth);
    // Unlike the other overloads, which append, this one empties pieces first, and it leaves them
    // empty when the curve does not cross itself.
    pieces.clear();
    // The list is subdivided against itself; the final 1 marks this case, as it does in the
    // Interseccio call below.
    SubdivisioIntervalsSolapament(I, I, depth, 1);
    std::vector<double> cuts;
    std::vector<PUNT_TALL_STRUCT> records;
    for (size_t i = 0; i < I.size(); ++i) {
        for (size_t j = i + 1; j < I.size(); ++j) {
            if (!I[i].Interseccio(I[j], 1))
                continue;
            double u = -1, v = -1;
            I[i].Intersectar(I[j], u, v);
            // Both parameters must lie strictly inside the curve, which rejects the unset value -1
            // and the meeting of start and end on a closed curve.
            if (!(u > kTolerance && u < 0.9999999 && v > kTolerance && v < 0.9999999))
                continue;
            // One crossing gives two cuts, since the curve passes there twice: cuts at 0.2 and 0.8
            // make three pieces. Both records carry the same midpoint, so the loop closes exactly.
            cuts.push_back(u);
            cuts.push_back(v);
            const TPunt p = middle(me.GetPunt(u), me.GetPunt(v));
            records.push_back(PUNT_TALL_STRUCT{u, 0, p, p, p});
            records.push_back(PUNT_TALL_STRUCT{v, 0, p, p, p});
        }
    }
    if (cuts.empty())
        return 0;
    int n = static_cast<int>(cuts.size());
    me.TallarPerTs(cuts.data(), n, pieces);
    CorreccioPuntsTall(pieces, records, n, 0);
    return 0;
}

int TBezier::Intersectar(const TSegment& s, std::vector<TBezier>& pieces, int& n, TPunt*& pts,
                         double*& ts) const
{
    auto at = [&](double u) { return TPunt(s.p.x + u * s.v.x, s.p.y + u * s.v.y); };
    // Control points on the segment make a curve that traces it, though not at even speed:
    // parameter 0.25 falls at about 0.227 of its length. Results are therefore read as points, not
    // parameters.
    const TBezier segment(at(0), at(0.25), at(0.75), at(1));
    TBezier me(*this);
    std::vector<TBezier> segmentPieces;
    segment.Intersectar(me, segmentPieces, pieces);
    // The count follows the cuts of the segment, so a crossing at the segment's own end may cut
    // the curve and still leave n at 0.
    n = static_cast<int>(segmentPieces.size()) - 1;
    pts = nullptr;
    ts = nullptr;
    if (n < 1) {
        n = 0;
        return 0;
    }
    // The caller owns both arrays and must release them with delete[]; they are null when n is 0.
    pts = new TPunt[n];
    ts = new double[n]();
    for (int i = 0; i < n; ++i)
        pts[i] = segmentPieces[i].P3;
    return 0;
}

int TBezier::Intersectar(const TRecta& r, std::vector<TBezier>& pieces, int& n, TPunt*& pts,
                         double*& ts) const
{
    n = 0;
    pts = nullptr;
    ts = nullptr;
    TRectangle box(TLimits::limNull);
    // A Bezier curve lies within the hull of its control points, so their box encloses it and
    // limits how much of the line matters.
    for (TPunt p : {P0, P1, P2, P3})
        box.Unio(p.x, p.y);
    const double w = box.xmax - box.xmin, h = box.ymax - box.ymin;
    // The margin takes the clipped line past the curve, so crossings fall inside the segment,
    // where they are counted. A box 100 wide grows by 20 on every side; a flat box does not grow.
    const double grow = w > 0 && h > 0 ? 0.2 * w : 0;
    box = TRectangle(box.xmin - grow, box.ymin - grow, box.xmax + grow, box.ymax + grow);
    double t0 = 0, t1 = 0;
    // When the line misses the box, pieces receives nothing, whereas a segment that misses the
    // curve still puts the whole curve there.
    if (!r.Interseccio(box, t0, t1))
        return 0;
    TSegment s;
    s.Init(TPunt(r.p.x + t0 * r.v.x, r.p.y + t0 * r.v.y),
           TPunt(r.p.x + t1 * r.v.x, r.p.y + t1 * r.v.y));
    return Intersectar(s, pieces, n, pts, ts);
}

int TBezier::Intersectar(const TSegment& s, std::vector<TBezier>& pieces,
                         std::vector<TSegment>& segments) const
{
    int n = 0;
    TPunt* raw = nullptr;
    double* ts = nullptr;
    Intersectar(s, pieces, n, raw, ts);
    // The arrays are taken over at once, so they are released on every return and if a push_back
    // throws.
    std::unique_ptr<TPunt[]> pts(raw);
    std::unique_ptr<double[]> params(ts);
    if (n <= 0)
        return 0;
    TPunt from = s.p;
    // n points give n + 1 segments, each starting where the last one ended, and the final one
    // closes at the segment's own end. With no points, segments is left untouched.
    for (int i = 0; i <= n; ++i) {
        const TPunt to = i < n ? pts[i] : TPunt(s.p.x + s.v.x, s.p.y + s.v.y);
        TSegment piece;
        piece.Init(from, to);
        segments.push_back(piece);
        from = to;
    }
    return 0;
}
