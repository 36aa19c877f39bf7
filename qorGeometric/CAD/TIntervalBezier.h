// TIntervalBezier.h (qorGeometric)
// A parameter interval of a Bezier curve with its piece of the curve and the bounding box of
// the piece's control points, and the working records and steps of the intersection search
// that covers two curves with such intervals, halves the overlapping ones and drops the rest.
//
// Interval numbers: the first intervals of a curve are 0, 1, 2 ... in curve order; the halves of
// interval k are 2k + 1 (first) and 2k (second).

#pragma once

#include "TLimits.h"
#include "TPunt.h"
#include "TRectangle.h"

#include <vector>

class TBezier;

class TIntervalBezier : public TLimits
{
public:
    TIntervalBezier();
    TIntervalBezier(TPunt p0, TPunt p1, TPunt p2, TPunt p3, double t0, double t1, int number);
    TIntervalBezier(const TIntervalBezier& other);
    TIntervalBezier& operator=(const TIntervalBezier& other) = default;
    ~TIntervalBezier() override;

    void Init(TPunt p0, TPunt p1, TPunt p2, TPunt p3, double t0, double t1, int number);
    void Subdividir(TIntervalBezier& first, TIntervalBezier& second) const;
    // The crossing of the two chords as curve parameters; -1 for a chord that misses.
    void Intersectar(TIntervalBezier other, double& u, double& v) const;
    // Where the two chords end together (at their starts when atStart): 0, or -1 with u, v and
    // dist at -1.
    int TallarExtrem(TIntervalBezier other, double& u, double& v, int atStart,
                     double& dist) const;
    void Dump() const {}

    TPunt P0;
    TPunt P1;
    TPunt P2;
    TPunt P3;
    double t0 = 0;
    double t1 = 1;
    int marked = 0;
    int number = 0;
};

// One tangency run: indices into the lists A and B, inclusive.
struct DESC_TANGENCIA_STRUCT
{
    int aFirst;
    int aLast;
    int bFirst;
    int bLast;
    int valid;
};

struct CLUSTER_INTERVALS_STRUCT
{
    int first;
    int last;
    TRectangle box;
};

// One crossing: the parameters and points on both curves and the point the pieces join at.
struct PUNT_TALL_STRUCT
{
    double tA;
    double tB;
    TPunt pA;
    TPunt pB;
    TPunt p;
};

using IntervalList = std::vector<TIntervalBezier>;

void InicialitzaArrayIntervals(TBezier b, IntervalList& list, int& depth);
int SubdivisioIntervalsSolapament(IntervalList& A, IntervalList& B, int passes, int self);
// Marks runs of at most maxGap unmarked intervals between marked ones.
void TractarSolapamentsTangencies(IntervalList& list, int maxGap);
int GenerarClusters(const IntervalList& list, std::vector<CLUSTER_INTERVALS_STRUCT>& clusters);
void Extendre_Drt(const IntervalList& A, int a, int aEnd, const IntervalList& B, int b, int bEnd,
                  DESC_TANGENCIA_STRUCT& t);
void Extendre_Esq(const IntervalList& A, int a, int aStart, const IntervalList& B, int b,
                  int bStart, DESC_TANGENCIA_STRUCT& t);
// Sorts the first n records by tB (byB) or tA, then joins the pieces at the front of the
// vector at the points of the records whose parameter is inside the curve.
int CorreccioPuntsTall(std::vector<TBezier>& pieces, std::vector<PUNT_TALL_STRUCT>& records,
                       int n, int byB);
int comparaTsA(const PUNT_TALL_STRUCT& a, const PUNT_TALL_STRUCT& b);
int comparaTsB(const PUNT_TALL_STRUCT& a, const PUNT_TALL_STRUCT& b);
