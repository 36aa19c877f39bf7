// TMatriu.cpp (qorGeometric)

#include "TMatriu.h"

#include "GeomBasic.h"

#include <cmath>

using namespace qorGeom;

namespace {

// Builds, combines, inverts and classifies plane affine maps. Rotate, Skew and Scale overwrite the
// whole matrix with a map about a given point, and the Es... tests recover that point and the
// parameters from the entries. DeterminarTipusTransformacio goes further and splits a map into
// angles and a residual scale, working in degrees where the other methods use TAngle. The
// classifiers compare within tolerances, while operator== is exact. The Desaplicar methods divide
// by the determinant, so they need an invertible matrix.
double signedLength(double x, double y, double dist)
{
    const double length = std::sqrt(x * x + y * y);
    return dist < 0 ? -length : length;
}

// A direction in degrees wrapped into (-(180 + tol), 180 + tol]; near +-180 counts as 0.
double wrapDegrees(double degrees, double tol)
{
    while (degrees > 180 + tol)
        degrees -= 360;
    while (degrees <= -(180 + tol))
        degrees += 360;
    // A mirrored x axis thus reads as no rotation, and its sign reappears later as a negative
    // scale.
    if (std::fabs(degrees - 180) <= tol || std::fabs(degrees + 180) <= tol)
        degrees = 0;
    return degrees;
}

bool nearDegrees(double value, double target, double tol)
{
    return std::fabs(value - target) <= tol;
}

// Angles beyond 180 are listed because taking out the common rotation can push a direction past
// the wrapped range.
const double kAxes[] = {0, 90, -90, 180, -180, 270, -270};

bool onAxis(double degrees, double tol)
{
    for (double axis : kAxes)
        if (nearDegrees(degrees, axis, tol))
            return true;
    return false;
}

// The axis direction a direction on an axis stands for.
double snapToAxis(double degrees, double tol)
{
    for (double axis : kAxes)
        if (nearDegrees(degrees, axis, tol))
            return axis;
    return degrees;
}

} // namespace

TMatriu::TMatriu(double ma, double mb, double mc, double md, double me, double mf)
    : a(ma), b(mb), c(mc), d(md), e(me), f(mf)
{
}

TMatriu::TMatriu(const TPunt& origin, const TVector& xAxis, const TVector& yAxis)
    : a(xAxis.x), b(xAxis.y), c(yAxis.x), d(yAxis.y), e(origin.x), f(origin.y)
{
}

void TMatriu::Transform(double x1, double y1, double x2, double y2, double X1, double Y1,
                        double X2, double Y2)
{
    if (std::fabs(x2 - x1) <= kTolerance || std::fabs(y2 - y1) <= kTolerance)
        return;
    a = (X2 - X1) / (x2 - x1);
    d = (Y2 - Y1) / (y2 - y1);
    b = c = 0;
    // Chosen so that the first corner lands exactly: mapping 0..10 onto 100..120 gives a = 2 and e
    // = 100, and 5 goes to 110.
    e = X1 - x1 * a;
    f = Y1 - y1 * d;
}

int TMatriu::Invert()
{
    const double det = a * d - c * b;
    if (std::fabs(det) <= kTolerance)
        return -1;
    const double na = d / det, nb = -b / det, nc = -c / det, nd = a / det;
    // The inverse translation is the old one sent through the inverted linear part and negated.
    const double ne = -(e * na + f * nc), nf = -(e * nb + f * nd);
    *this = TMatriu(na, nb, nc, nd, ne, nf);
    return 0;
}

void TMatriu::Rotate(double x0, double y0, TAngle angle)
{
    // The translation keeps (x0, y0) fixed: cs * x0 - sn * y0 plus e is x0 again.
    const double cs = std::cos(angle), sn = std::sin(angle);
    *this = TMatriu(cs, sn, -sn, cs, x0 - cs * x0 + sn * y0, y0 - sn * x0 - cs * y0);
}

void TMatriu::Skew(double x0, double y0, TAngle ax, TAngle ay)
{
    // Points with y = y0 keep their x and points with x = x0 keep their y, since the shifts are tx
    // * (y - y0) and ty * (x - x0).
    const double tx = std::tan(ax), ty = std::tan(ay);
    *this = TMatriu(1, ty, tx, 1, -tx * y0, -ty * x0);
}

// The point (x0, y0) stays fixed: x0 = 10 and sx = 2 give e = -10, so 10 stays 10 and 15 goes to
// 20.
void TMatriu::Scale(double x0, double y0, double sx, double sy)
{
    *this = TMatriu(sx, 0, 0, sy, x0 * (1 - sx), y0 * (1 - sy));
}

void TMatriu::AplicarDistX(double& dist) const
{
    // With a = 3 and b = 4 a dist of -2 has the image (-6, -8) and becomes -10.
    dist = signedLength(a * dist, b * dist, dist);
}

void TMatriu::AplicarDistY(double& dist) const
{
    dist = signedLength(c * dist, d * dist, dist);
}

void TMatriu::DesaplicarDistX(double& dist) const
{
    const double det = a * d - b * c;
    dist = signedLength(d * dist / det, -b * dist / det, dist);
}

void TMatriu::DesaplicarDistY(double& dist) const
{
    const double det = a * d - b * c;
    dist = signedLength(-c * dist / det, a * dist / det, dist);
}

void TMatriu::Desaplicar(double& x, double& y) const
{
    const double det = a * d - b * c;
    // Both differences are saved before x is overwritten, because the formula for y needs the
    // original x.
    const double X = x - e, Y = y - f;
    x = (d * X - c * Y) / det;
    y = (a * Y - b * X) / det;
}

TMatriu& TMatriu::operator+=(const TMatriu& n)
{
    a += n.a;
    b += n.b;
    c += n.c;
    d += n.d;
    e += n.e;
    f += n.f;
    return *this;
}

TMatriu TMatriu::operator+(const TMatriu& n) const
{
    TMatriu sum(*this);
    return sum += n;
}

TMatriu& TMatriu::operator*=(double s)
{
    a *= s;
    b *= s;
    c *= s;
    d *= s;
    e *= s;
    f *= s;
    return *this;
}

// The translation of n passes through this matrix: scaling by 2 after a move by 5 gives e = 10.
// The product is complete before it is assigned, so a matrix can be multiplied by itself.
TMatriu& TMatriu::operator*=(const TMatriu& n)
{
    *this = TMatriu(n.a * a + n.b * c, n.a * b + n.b * d, n.c * a + n.d * c, n.c * b + n.d * d,
                    e + n.e * a + n.f * c, f + n.e * b + n.f * d);
    return *this;
}

TMatriu TMatriu::operator*(const TMatriu& n) const
{
    TMatriu product(*this);
    return product *= n;
}

bool TMatriu::operator==(const TMatriu& n) const
{
    return a == n.a && b == n.b && c == n.c && d == n.d && e == n.e && f == n.f;
}

int TMatriu::EsMoviment(double& dx, double& dy) const
{
    if (!IsEqual(a, 1) || !IsEqual(d, 1) || !IsZero(b) || !IsZero(c))
        return 0;
    // The offsets are written for the identity as well, although the result is then 0.
    dx = e;
    dy = f;
    return IsZero(e) && IsZero(f) ? 0 : 1;
}

int TMatriu::EsEscalat(double& x0, double& y0, double& sx, double& sy) const
{
    if (!IsZero(b) || !IsZero(c))
        return 0;
    sx = a;
    sy = d;
    x0 = y0 = 0;
    // Solves x = a * x + e for the fixed point: a = 2 and e = -10 give 10. Without scaling along
    // an axis there is no single fixed coordinate, and 0 stands.
    if (!IsEqual(a, 1))
        x0 = e / (1 - a);
    if (!IsEqual(d, 1))
        y0 = f / (1 - d);
    return !IsEqual(a, 1) || !IsEqual(d, 1) ? 1 : 0;
}

int TMatriu::EsRotacio(double& x0, double& y0, TAngle& angle) const
{
    auto unitRange = [](double v) { return v >= -kParamMax && v <= kParamMax; };
    // A rotation has the entries cs, sn, -sn, cs, hence equal a and d and opposite b and c.
    if (!IsEqual(a, d) || !unitRange(a) || !unitRange(b) || !IsZero(b + c))
        return 0;
    angle = TAngle(std::atan2(b, a), 1);
    if (IsZero(angle))
        return 0;
    x0 = y0 = 0;
    // Solves for the point the rotation leaves in place. A quarter turn about (1, 0) has a = 0, b
    // = 1, e = 1, f = -1, so q = 2, x0 = 1 and y0 = 0.
    const double q = (a - 1) * (a - 1) + b * b;
    if (!IsZero(q))
        x0 = ((1 - a) * e - b * f) / q;
    if (!IsZero(1 - a))
        y0 = (x0 * b + f) / (1 - a);
    return 1;
}

int TMatriu::EsInclinacio(double& x0, double& y0, TAngle& ax, TAngle& ay) const
{
    if (!IsEqual(a, 1) || !IsEqual(d, 1) || (IsZero(b) && IsZero(c)))
        return 0;
    ax = TAngle(std::atan(c), 1);
    ay = TAngle(std::atan(b), 1);
    x0 = y0 = 0;
    // The inverse of the offsets set by Skew, f = -ty * x0 and e = -tx * y0.
    if (!IsZero(b))
        x0 = -f / b;
    if (!IsZero(c))
        y0 = -e / c;
    return 1;
}

bool TMatriu::EsTransfUniforme() const
{
    const TVector xImage(a, b), yImage(c, d);
    const double lx = std::sqrt(a * a + b * b), ly = std::sqrt(c * c + d * d);
    // The axis images must have equal length and a signed right angle between them; the sign is
    // what rules out a mirror.
    return IsEqual(lx, ly) &&
           IsEqual(TAngle::normalitzar(yImage.Angle(xImage)), TAngle::angle90);
}

TMatriu TMatriu::DeterminarTipusTransformacio(double& rotation, double& skewX, double& skewY,
                                              TPunt centre, double tol) const
{
    // The images of the unit axes, as directions in degrees.
    rotation = 0;
    double thetaX = wrapDegrees(std::atan2(b, a) * kDegreesPerRadian, tol);
    double thetaY = wrapDegrees(std::atan2(d, c) * kDegreesPerRadian, tol);

    // Take a common rotation out of axes that lie more than a right angle apart.
    double r = 0;
    const double between = std::fabs(thetaY - thetaX);
    if (between > 90 + tol + kTolerance && between < 270 - tol - kTolerance && !IsZero(thetaY)) {
        // For directions 10 and 130, r is 10 - 120 = -110, and the directions become 120 and 240;
        // their difference is unchanged.
        r = (thetaY < thetaX - kTolerance ? thetaY : thetaX) - (thetaY - thetaX);
        thetaX -= r;
        thetaY -= r;
    }

    if (!onAxis(thetaX, tol) || !onAxis(thetaY, tol)) {
        const bool rotated = !nearDegrees(r, 0, tol) && !nearDegrees(r, 360, tol);
        // Directions that differ, or a rotation already taken out, are reported as skews;
        // otherwise both axes share one direction, which is the rotation.
        if (std::fabs(thetaY - thetaX) > tol || rotated) {
            rotation = r;
            skewX = thetaY;
            skewY = thetaX;
        } else {
            rotation = thetaY;
            skewX = skewY = 0;
        }
        return *this;
    }

    // Both images on the axes: rotation of the x image, the y image's departure from a right
    // angle as skew, and a scale about centre with mirrored axes negative.
    thetaX = snapToAxis(thetaX, tol);
    thetaY = snapToAxis(thetaY, tol);
    rotation = r + thetaX;
    // A vertical mirror has directions 0 and -90; the difference of -180 wraps to 0, so it shows
    // as a negative sy and not as skew.
    skewX = wrapDegrees(thetaY - thetaX - 90, tol);
    skewY = 0;
    double sx = std::sqrt(a * a + b * b), sy = std::sqrt(c * c + d * d);
    if (std::fabs(a) <= 0.0001 || std::fabs(d) <= 0.0001) {
        sx = a;
        sy = d;
    } else {
        // Lengths have no sign, so mirroring is restored from the diagonal entries: a = -2 with b
        // = 0 gives sx = -2.
        if (a < -0.0001001)
            sx = -sx;
        if (d < -0.0001001)
            sy = -sy;
    }
    TMatriu scale;
    scale.Scale(centre.x, centre.y, sx, sy);
    // The same offsets Skew would use to hold centre in place. The returned matrix carries none of
    // this matrix's own translation.
    scale.e -= std::tan(skewX / kDegreesPerRadian) * centre.y;
    scale.f -= std::tan(skewY / kDegreesPerRadian) * centre.x;
    return scale;
}
