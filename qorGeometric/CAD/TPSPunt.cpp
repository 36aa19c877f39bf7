// TPSPunt.cpp (qorGeometric)
// The rectangle and ellipse forms that take a TRectangle are with the elements, in Geom.cpp.

#include "TPSPunt.h"

#include "GeomBasic.h"

#include <algorithm>
#include <cmath>
#include <memory>

using namespace qorGeom;

namespace {

// Builds, joins, reverses and smooths paths stored as arrays of nodes, where each node's flags
// combine its kind with a smoothness mark. Array operations work in a new buffer, which is either
// returned to the caller or copied back over the path. For smoothing, SuavitzarSP walks the path
// and hands each curve joint with its two neighbours to ModificaSP, which turns the neighbours
// about the joint and sets the marks. Callers give angles in degrees; the calculations use
// radians.
TVector between(TPunt from, TPunt to)
{
    return TVector(to.x - from.x, to.y - from.y);
}

TVector between(const TPSPunt& from, const TPSPunt& to)
{
    return TVector(to.x - from.x, to.y - from.y);
}

bool isNull(const TVector& v)
{
    return IsZero(v.x) && IsZero(v.y);
}

double lengthOf(const TVector& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y);
}

// Direction by atan2, in [0, 2 pi).
double direction(const TVector& v)
{
    const double angle = std::atan2(v.y, v.x);
    return angle < 0 ? angle + k2Pi : angle;
}

uint16_t kindAndSmoothness(int kind, int smoothness)
{
    // The kind takes the low three bits and the smoothness the next two: kind 3 with smoothness 2
    // gives 3 + 16 = 19.
    return static_cast<uint16_t>((kind & 7) | ((smoothness & 3) << 3));
}

} // namespace

int TPSPunt::CrearRectangle(double x1, double y1, double x2, double y2, TPSPunt* out, int capacity)
{
    // Nothing is written unless all five nodes fit, yet 5 is returned regardless, so a null call
    // gives the size needed.
    if (out != nullptr && capacity > 4) {
        out[0] = TPSPunt(x1, y1, kMove);
        out[1] = TPSPunt(x1, y2, kLineEnd);
        out[2] = TPSPunt(x2, y2, kLineEnd);
        out[3] = TPSPunt(x2, y1, kLineEnd);
        out[4] = TPSPunt(x1, y1, kLineEnd);
    }
    return 5;
}

TPSPunt* TPSPunt::Concatenar(const TPSPunt* first, int count1, const TPSPunt* second, int count2,
                             int& total, unsigned int flags)
{
    count1 = std::max(count1, 0);
    count2 = std::max(count2, 0);
    // Bit 0 asks for a shared joint to be merged: paths of 5 and 4 nodes that meet at one point
    // give 8. A control node is never dropped, as its curve would lose a handle.
    if ((flags & 1) && count1 > 0 && count2 > 0) {
        const TPSPunt& last = first[count1 - 1];
        const TPSPunt& join = second[0];
        if (IsEqual(join.x, last.x) && IsEqual(join.y, last.y) &&
            (join.Kind() == kMove || join.Kind() == kLineEnd)) {
            ++second;
            --count2;
        }
    }
    total = count1 + count2;
    // The caller owns the array, which is allocated even when total is 0.
    TPSPunt* result = new TPSPunt[static_cast<size_t>(total)]();
    std::copy(first, first + count1, result);
    std::copy(second, second + count2, result + count1);
    // Guarantees that the joined path opens with a start node.
    if (total > 0 && result[0].Kind() != kMove)
        result[0].SetKind(kMove);
    // The second path's start becomes a line end only when something precedes it.
    if (count1 > 0 && count1 < total && result[count1].Kind() == kMove)
        result[count1].SetKind(kLineEnd);
    return result;
}

void TPSPunt::Invertir(TPSPunt* path, int n)
{
    if (n <= 0)
        return;
    std::unique_ptr<TPSPunt[]> result(new TPSPunt[static_cast<size_t>(n)]());
    // An anchor's kind tells how the path arrives at it, so in reverse each anchor takes the kind
    // of the one visited just before. Move A, line B, curve to D becomes move D, curve to B, line
    // A.
    int previousKind = kMove, previousSmoothness = 0;
    for (int i = 0; i < n; ++i) {
        const TPSPunt& source = path[n - 1 - i];
        TPSPunt& node = result[i];
        node.x = source.x;
        node.y = source.y;
        switch (source.Kind()) {
        // Going backwards, the two handles of a curve are met in the opposite order.
        case kControl1:
            node.flags = kindAndSmoothness(kControl2, source.Smoothness());
            break;
        case kControl2:
            node.flags = kindAndSmoothness(kControl1, source.Smoothness());
            break;
        case kMove:
        case kCurveEnd:
        case kLineEnd:
            node.flags = kindAndSmoothness(previousKind, previousSmoothness);
            previousKind = source.Kind();
            previousSmoothness = source.Smoothness();
            break;
        default:
            node.flags = 0;
            break;
        }
    }
    std::copy(result.get(), result.get() + n, path);
}

// Makes anchor k the start of a closed path whose last node repeats its first. The old start is
// dropped and node k appears at both ends: n = 5 and k = 2 give nodes 2, 3, 4, 1, 2.
TPSPunt* TPSPunt::Shift(TPSPunt* path, int n, int k)
{
    if (k <= 0 || k >= n || !path[k].IsAnchor())
        return path;
    std::unique_ptr<TPSPunt[]> result(new TPSPunt[static_cast<size_t>(n)]());
    result[0] = TPSPunt(path[k].x, path[k].y, kindAndSmoothness(kMove, path[k].Smoothness()));
    std::copy(path + k + 1, path + n, result.get() + 1);
    std::copy(path + 1, path + k + 1, result.get() + n - k);
    std::copy(result.get(), result.get() + n, path);
    return path;
}

void TPSPunt::AssertIntegritatPunts(const TPSPunt*, int)
{
}

// Distance from a to p, negative when p lies on b's side of a. With a = (0, 0) and b = (10, 0),
// the point (3, 4) gives -5 and (-3, 4) gives 5.
double TPSPunt::CalculaDistanciaSP(TPunt p, TPunt a, TPunt b)
{
    const TVector ap = between(a, p), ab = between(a, b);
    const double distance = lengthOf(ap);
    const double ab2 = ab.x * ab.x + ab.y * ab.y;
    // The null test comes first, so a zero ab2 is never used as divisor.
    if (!isNull(ab) && (ap.x * ab.x + ap.y * ab.y) / ab2 > kTolerance)
        return -distance;
    return distance;
}

int TPSPunt::CalculaSP(TPunt p0, TPunt p1, TPunt p2, double angleDegrees)
{
    const TVector vin = between(p0, p1), vout = between(p1, p2);
    if (isNull(vin) || isNull(vout))
        return 0;
    const double turn = std::fabs(vin.Angle(TVector::vOX) - vout.Angle(TVector::vOX));
    if (turn > angleDegrees / kDegreesPerRadian)
        return 0;
    const double lin = lengthOf(vin), lout = lengthOf(vout);
    // Beyond direction, 2 also requires nearly equal handles: lengths 10 and 9 give 0.9 and so 1,
    // while 10 and 9.6 give 2.
    return std::min(lin, lout) / std::max(lin, lout) < 0.95 ? 1 : 2;
}

void TPSPunt::ModificaSP(TPSPunt& p0, TPSPunt& p1, TPSPunt& p2, int moveP0, int markP1,
                         int moveP2, double angleDegrees)
{
    auto markAll = [&](int mark) {
        if (moveP0)
            p0.SetSmoothness(mark);
        if (markP1)
            p1.SetSmoothness(mark);
        if (moveP2)
            p2.SetSmoothness(mark);
    };
    const TVector vin = between(p0, p1), vout = between(p1, p2);
    if (isNull(vin) || isNull(vout)) {
        markAll(0);
        return;
    }
    // The smaller of the two opposite angles, so left and right turns are judged alike.
    const double turn = std::min<double>(vin.Angle(vout), vout.Angle(vin));
    if (turn > angleDegrees * kPi / 180) {
        markAll(0);
        return;
    }

    const double a1 = direction(vin), a2 = direction(vout);
    const double lin = lengthOf(vin), lout = lengthOf(vout);
    // Directions that leave both handles where they are.
    double tangent = a2, backward = a1 + kPi;
    int mark = 1;
    if (moveP0 && markP1 && moveP2) {
        // With both handles free, the correction is shared by using the mean direction. For 10 and
        // 350 degrees the mean is 180, and the swap below makes the tangent 360 and backward 180.
        tangent = (a1 + a2) / 2;
        backward = tangent + kPi;
        // The mean of two directions either side of zero points the other way.
        const double quarter = kPi / 4, threeQuarters = 2.3561944902;
        if ((a1 >= 0 && a1 < quarter && a2 > threeQuarters) ||
            (a2 >= 0 && a2 < quarter && a1 > threeQuarters))
            std::swap(tangent, backward);
        if (backward > k2Pi)
            backward -= k2Pi;
        mark = std::fabs(lin - lout) <= 0.0001 ? 2 : 1;
    } else if (moveP0 && markP1) {
        // Only p0 may move, so it is placed opposite the outgoing direction, which stays as given.
        backward = a2 + kPi;
    } else if (moveP2 && markP1) {
        tangent = a1;
    }
    if (moveP0) {
        // Only the direction changes: each handle keeps its length, and p1 itself never moves.
        p0.x = p1.x + lin * std::cos(backward);
        p0.y = p1.y + lin * std::sin(backward);
    }
    if (moveP2) {
        p2.x = p1.x + lout * std::cos(tangent);
        p2.y = p1.y + lout * std::sin(tangent);
    }
    markAll(mark);
}

void TPSPunt::SuavitzarSP(TPSPunt& p0, TPSPunt& p1, TPSPunt& p2, double angleDegrees)
{
    if (p1.Kind() == kLineEnd && p2.Kind() == kLineEnd) {
        // Between two straight segments there is nothing to turn, so only the mark is cleared.
        p0.SetSmoothness(0);
    } else if (p1.Kind() == kCurveEnd) {
        // A line end after the curve is an anchor and must stay, so only p0 is then aligned to it;
        // a following control node can be turned too.
        const int moveP0 = p2.Kind() == kControl1 || p2.Kind() == kLineEnd;
        ModificaSP(p0, p1, p2, moveP0, 1, p2.Kind() == kControl1, angleDegrees);
    }
}

void TPSPunt::SuavitzarSP(TPSPunt* path, int n, double angleDegrees)
{
    for (int i = 0; i < n; ++i) {
        const int kind = path[i].Kind();
        if (kind == kMove) {
            // Only the start of a closed path joins two segments.
            const bool closed = path[0].x == path[n - 1].x && path[0].y == path[n - 1].y;
            if (i == 0 && n > 2 && closed) {
                SuavitzarSP(path[1], path[0], path[n - 2], angleDegrees);
                // First and last node are the same point here, so their marks must agree.
                path[n - 1].SetSmoothness(path[0].Smoothness());
            }
        } else if (kind == kCurveEnd || kind == kLineEnd) {
            // The last anchor has no following node to be smoothed against.
            if (i == n - 1)
                break;
            if (i > 0)
                SuavitzarSP(path[i - 1], path[i], path[i + 1], angleDegrees);
        }
    }
}

// Offset from a node to the anchor on the side asked for, negative meaning backwards. Direction 0
// picks the anchor next to the handle, -1 for the first and 1 for the second; an anchor gives 0.
int TPSPunt::GetOffsetNodeFort(int direction) const
{
    switch (Kind()) {
    case kControl1:
        return direction <= 0 ? -1 : 2;
    case kControl2:
        return direction < 0 ? -2 : 1;
    default:
        return 0;
    }
}
