// TPSPunt.h (qorGeometric)
// One node of a poly-Bezier path, and the builders and smoothing of node arrays.
//
// Flags word, low byte: bits 0-2 the kind (0 start, 1 first control point, 2 second control
// point, 3 end of a cubic curve, 4 end of a straight line), bits 3-4 the smoothness (0 corner,
// 1 smooth, 2 symmetric). The other bits are carried along and not interpreted. A closed path
// repeats its start point as its last node.

#pragma once

#include <cstdint>

class TPunt;
class TRectangle;

class TPSPunt
{
public:
    enum NodeKind { kMove = 0, kControl1 = 1, kControl2 = 2, kCurveEnd = 3, kLineEnd = 4 };

    TPSPunt() = default;
    TPSPunt(double px, double py, uint16_t nodeFlags) : x(px), y(py), flags(nodeFlags) {}

    int Kind() const { return flags & 7; }
    int Smoothness() const { return (flags >> 3) & 3; }
    bool IsAnchor() const { return Kind() == kMove || Kind() == kCurveEnd || Kind() == kLineEnd; }
    void SetKind(int kind) { flags = static_cast<uint16_t>((flags & ~7u) | (kind & 7)); }
    void SetSmoothness(int s) { flags = static_cast<uint16_t>((flags & ~0x18u) | ((s & 3) << 3)); }

    // Builders return the node count they need and write only when out holds that many.
    static int CrearRectangle(double x1, double y1, double x2, double y2, TPSPunt* out,
                              int capacity);
    static int CrearRectangle(const TRectangle& r, TPSPunt* out, int capacity);
    static int CrearElipse(double cx, double cy, double rx, double ry, TPSPunt* out, int capacity);
    static int CrearElipse(const TRectangle& r, TPSPunt* out, int capacity);

    // A new array (delete[] by the caller) of first then second, joined by a straight line;
    // with flags bit 0 a repeated joining anchor is dropped.
    static TPSPunt* Concatenar(const TPSPunt* first, int count1, const TPSPunt* second, int count2,
                               int& total, unsigned int flags);
    // Reverses the path in place; anchors take the kind of the segment that now ends at them.
    static void Invertir(TPSPunt* path, int n);
    // Makes anchor k the start of the closed path, in place.
    static TPSPunt* Shift(TPSPunt* path, int n, int k);
    static void AssertIntegritatPunts(const TPSPunt* path, int n);

    // |p - a|, negative when p lies ahead of a towards b.
    static double CalculaDistanciaSP(TPunt p, TPunt a, TPunt b);
    // The smoothness class at p1 between the handles p0-p1 and p1-p2.
    static int CalculaSP(TPunt p0, TPunt p1, TPunt p2, double angleDegrees);
    static void ModificaSP(TPSPunt& p0, TPSPunt& p1, TPSPunt& p2, int moveP0, int markP1,
                           int moveP2, double angleDegrees);
    static void SuavitzarSP(TPSPunt& p0, TPSPunt& p1, TPSPunt& p2, double angleDegrees);
    static void SuavitzarSP(TPSPunt* path, int n, double angleDegrees);

    // From a control point, the index offset to its anchor on the given side; 0 for anchors.
    int GetOffsetNodeFort(int direction) const;

    double x = 0;
    double y = 0;
    uint16_t flags = 0;
};
