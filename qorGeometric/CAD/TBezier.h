// TBezier.h (qorGeometric)
// The cubic Bezier curve P0, P1, P2, P3 for t in [0, 1]: evaluation, splitting, flattening into
// chords, turning points, cutting, measurement on its polyline and recognition of segments and
// arcs. Flattening tolerances are squared distances.

#pragma once

#include "TElementGeom.h"
#include "TLimits.h"
#include "TPunt.h"

#include <vector>

class TArc;
class TIntervalBezier;
struct DESC_TANGENCIA_STRUCT;
struct PUNT_TALL_STRUCT;
class TPSPunt;
class TRecta;
class TRectangle;
class TSegment;

class TBezier : public TElementGeom
{
    QOR_DECLARE_RUNTIME_CLASS(TBezier)
public:
    using ChordProc = int (*)(double x0, double y0, double x1, double y1, unsigned long user);
    using ChordProcCAD = int (*)(double x0, double y0, double x1, double y1, double t,
                                 unsigned long user);
    using GeomProc = int (*)(const TElementGeom* e, double t0, double t1, unsigned long user);

    // The context that SEGMENTARBEZIERPROC fills: points may be null to count only.
    struct Collector
    {
        TPunt* points;
        double* params;
        int count;
    };

    TBezier() = default;
    TBezier(TPunt p0, TPunt p1, TPunt p2, TPunt p3);
    // The fit of InterpolarBeziers(pts, n, 20); when it fails, the straight line from pts[0]
    // to pts[n - 1] with its control points at the thirds (a zero curve when n <= 0).
    TBezier(const TPunt* pts, int n);
    TBezier(const TBezier& other);
    TBezier& operator=(const TBezier& other) = default;
    ~TBezier() override;

    void Init(TPunt p0, TPunt p1, TPunt p2, TPunt p3);
    TBezier* Duplicar() const override;
    int Transformar(const TMatriu& m) override;
    // 4, and no node is written.
    int GetPunts(TPSPunt* nodes) const override;
    int Invertir();
    static bool EsValida(const TBezier* b);

    TPunt GetPunt(double t) const;
    TPunt GetPuntPrimeraDerivada(double t) const;
    TPunt GetPuntPrimeraDerivada(double t, TPunt& out) const;
    TPunt GetPuntSegonaDerivada(double t) const;
    TPunt GetPuntSegonaDerivada(double t, TPunt& out) const;

    // De Casteljau at 1/2.
    void Dividir(TBezier& a, TBezier& b) const;
    int Partir(TBezier& a, TBezier& b, double t) const;
    int GetSubBezier(double t0, double t1, TBezier& out) const;

    bool PertanyPunt(TPunt p, double tol, double* t) const;
    // 1 with p's parameter in t, 0 (t = 0) when p is not on the curve.
    int GetT(double& t, TPunt p, double tol) const;

    // Flattening: a negative callback result stops it and is returned. The tolerance forms
    // halve at most 20 times; a piece at that depth is emitted as its chord.
    int Segmentar(int n, ChordProc cb, unsigned long user) const;
    int SegmentarCAD(int n, double t0, double t1, ChordProcCAD cb, unsigned long user) const;
    int Segmentar(double tol, ChordProc cb, unsigned long user) const;
    int SegmentarCAD(double tol, double t0, double t1, ChordProcCAD cb, unsigned long user) const;
    double GetFlatDistQ() const;
    static int SEGMENTARBEZIERPROC(double x0, double y0, double x1, double y1, double t,
                                   unsigned long collector);
    static int SEGMENTARBEZIERCOMPROBANTPUNTS(double x0, double y0, double x1, double y1,
                                              unsigned long context);

    // The roots of the derivative of the 1-D cubic a, b, c, d; -1 when the discriminant is not
    // positive.
    int ZerosDerivada(double a, double b, double c, double d, double& t1, double& t2,
                      int& n) const;
    TLimits CalculaLimitsBezier() const;
    int DivisioVH(std::vector<TBezier>& out, int* n, double* ts) const;
    // Sorts and de-duplicates ts in place (n is updated), then cuts the curve there.
    int TallarPerTs(double* ts, int& n, std::vector<TBezier>& out) const;
    int CalculNombreSubdivisions(double tol) const;
    static int compara(const void* a, const void* b);

    // Measurement on the polyline.
    double Longitud(double tol) const;
    int GetT(double& t, double len, double tol) const;
    int TrobarT(double& t, TPunt p, double t0, double t1, double tol) const;
    double MinDistanciaQ(TPunt p, TSegment* chord, double tol) const;
    bool TePuntInflexio() const;
    bool BuscarPuntInflexio(TPunt& p, double& t) const;
    bool BuscarPuntInflexio(double& t) const;
    bool PartirPerPuntInflexio(TBezier& a, TBezier& b) const;
    bool Autointersecta() const;
    int SegmentarGeom(GeomProc cb, unsigned long user, double tol) const;
    int i_segmentarGeom(GeomProc cb, unsigned long user, double t0, double t1, double tol) const;
    bool EsSegment(TSegment* out, double tol) const;
    bool EsArc(TArc* out, double tol) const;

    // Crossings of the polyline with another curve's polyline, a segment or a line: a new[]
    // array of n points and ts a new[] array of n parameters (release both with delete[]);
    // null, n = 0 and ts = null when there is none.
    TPunt* Intersectar(const TBezier& other, int& n, double*& ts, double tol) const;
    TPunt* Intersectar(const TSegment& s, int& n, double*& ts, double tol) const;
    TPunt* Intersectar(const TRecta& r, int& n, double*& ts, double tol) const;

    // Intersection by interval subdivision: the curves cut at their crossings, the pieces
    // joined exactly at the crossing points. Equal or reversed curves give one copy each.
    int Intersectar(TBezier& other, std::vector<TBezier>& thisPieces,
                    std::vector<TBezier>& otherPieces) const;
    int AutoIntersectar(std::vector<TBezier>& pieces) const;
    // pts and ts: new[] arrays of n crossings along the segment (ts zero-filled), null when
    // there is none; release with delete[].
    int Intersectar(const TSegment& s, std::vector<TBezier>& pieces, int& n, TPunt*& pts,
                    double*& ts) const;
    // A line that misses the widened box of the control points gives no crossing.
    int Intersectar(const TRecta& r, std::vector<TBezier>& pieces, int& n, TPunt*& pts,
                    double*& ts) const;
    int Intersectar(const TSegment& s, std::vector<TBezier>& pieces,
                    std::vector<TSegment>& segments) const;
    int BuscarTangencies(const std::vector<TIntervalBezier>& A,
                         const std::vector<TIntervalBezier>& B,
                         std::vector<DESC_TANGENCIA_STRUCT>& tangencies) const;
    int FiltrarFalsesTangencies(std::vector<TIntervalBezier>& A, std::vector<TIntervalBezier>& B,
                                std::vector<DESC_TANGENCIA_STRUCT>& tangencies) const;
    void PostTractamentTangencies(const std::vector<TIntervalBezier>& A,
                                  const std::vector<TIntervalBezier>& B,
                                  std::vector<DESC_TANGENCIA_STRUCT>& tangencies,
                                  std::vector<double>& tsA, std::vector<double>& tsB,
                                  std::vector<PUNT_TALL_STRUCT>& records) const;
    int FiltrarIncidenciesExtrems(std::vector<TIntervalBezier>& A,
                                  std::vector<TIntervalBezier>& B) const;

    // Fitting: results are nonzero on success; a failed fit leaves the curve unchanged.
    int InterpolarBeziers(const TPunt* pts, int n, int passes);
    int InterpolarBezierMQ(const TPunt* pts, int n, const double* ts);
    int ParametritzaBezier(const TPunt* pts, double* ts, int n);
    void _parametritzarPerLong(const TPunt* pts, int n, double* ts) const;
    void _parametritzarPerBezier(const TPunt* pts, int n, double* ts) const;
    void ParametritzaPerBezier(const TPunt* pts, double* ts, int n) const;
    int InterpolarBeziers(const TPSPunt* nodes, int n);

    // One cubic through a followed by b (or a line in place of one of them).
    int InterpolarBeziers(TBezier& a, TBezier& b);
    int InterpolarBeziers(TRecta& r, TBezier& b);
    int InterpolarBeziers(TBezier& a, TRecta& r);
    int InterpolarBeziers(TBezier& a, TPunt p, TPunt q);
    int InterpolarBeziers(TPunt p, TPunt q, TBezier& b);

    // Offsets at the signed distance d (positive to the right of the direction of travel).
    bool PolContrParalela(double d, TPunt& q0, TPunt& q1, TPunt& q2, TPunt& q3) const;
    bool ParalelaProjectant(double d);
    // 1, or 0 with the curve unchanged when the offset points cannot be fitted.
    int ParalelaInterpolant(double d);
    bool TestBezierP(TPunt p0, TPunt p1, TPunt p2, TPunt p3, double d, int n,
                     double ratio) const;

    // The same cubic over [-f, 1 + f]; f = 0 and f = -1 change nothing.
    int Extendre(double f);
    // Appends the pieces inside r; whether out is not empty (false when a chord is degenerate).
    bool Clip(const TRectangle& r, std::vector<TBezier>& out, double tol) const;
    static int _fnClipBezier(double x0, double y0, double x1, double y1, double t,
                             unsigned long context);

    static int _fnLongitud(double x0, double y0, double x1, double y1, unsigned long user);
    static int _fGetTOffset(double x0, double y0, double x1, double y1, double t,
                            unsigned long user);
    static int _fnEsArc(double x0, double y0, double x1, double y1, unsigned long user);

    TPunt P0;
    TPunt P1;
    TPunt P2;
    TPunt P3;

private:
    int _join(const TBezier& a, const TBezier& b);
    void _newtonParameters(const TPunt* pts, int n, double* ts, double stop,
                           double margin) const;
    int _segmentar(double tol, ChordProc cb, unsigned long user, int depth) const;
    int _segmentarCAD(double tol, double t0, double t1, ChordProcCAD cb, unsigned long user,
                      int depth) const;
    // The two-pass collector polyline: vertices from P0 with their parameters from 0.
    void _polyline(double tol, std::vector<TPunt>& v, std::vector<double>& p) const;
    double _controlLength() const;
    double _defaultTolerance(double divisor) const;
};
