// QorVTransform.cpp (qorVips)

#include "QorVTransform.h"

#include <cmath>

namespace
{

// Builds and reads 3 x 3 affine matrices held in a mask that several objects may share.
// Translation, scale and rotation all go through _compose, so the steps act on a point in the
// order they were called. Writing through the non-const accessors first detaches the matrix from
// its other holders, while const reads leave it shared. The query methods work back from the
// coefficients to offset, scale and angle.
const double kSnap = 1e-8;
const double kProbe = 10000.0;

// Sine and cosine leave residues at quarter turns: sin(pi) is about 1.2e-16 and becomes exactly 0
// here. The exact test in qorIsIdentity relies on this after a full turn.
double _snapped(double v)
{
    return std::fabs(v) <= kSnap ? 0.0 : v;
}

bool _near(double v, double target)
{
    return std::fabs(v - target) <= kSnap;
}

vips::VDMask _matrix(double a, double b, double c, double d, double dx, double dy)
{
    return vips::VDMask(3, 3, 1.0, 0.0, {a, b, dx, c, d, dy, 0.0, 0.0, 1.0});
}

// Elements hold several placement matrices, nearly all of them the identity: one shared
// matrix costs no allocation per element, and its check reads memory that stays in cache.
const vips::VDMask& _identity()
{
    static const vips::VDMask identity = _matrix(1.0, 0.0, 0.0, 1.0, 0.0, 0.0);
    return identity;
}

} // namespace

QorVTransform::QorVTransform()
    : vips::VDMask(_identity())
{
}

QorVTransform::QorVTransform(double a, double b, double c, double d, double dx, double dy)
    : vips::VDMask(_matrix(a, b, c, d, dx, dy))
{
}

QorVTransform& QorVTransform::operator=(const vips::VDMask& mask)
{
    if (mask.isNull() || mask.xsize() != 3 || mask.ysize() != 3)
        vips::verror("affine matrix must be 3 x 3");
    vips::VDMask::operator=(mask);
    return *this;
}

double& QorVTransform::operator[](int i)
{
    // Checked before the split into column and row, since 5 becomes column 2, row 1 (dy). The
    // const overload makes no such check.
    if (i < 0 || i > 8)
        vips::verror("mask index out of range");
    return (*this)(i % 3, i / 3);
}

double QorVTransform::operator[](int i) const
{
    return (*this)(i % 3, i / 3);
}

double& QorVTransform::operator()(int x, int y)
{
    if (x < 0 || y < 0 || x > 2 || y > 2)
        vips::verror("mask index out of range");
    _unshare();
    return vips::VDMask::operator()(x, y);
}

double QorVTransform::operator()(int x, int y) const
{
    return vips::VDMask::operator()(x, y);
}

void QorVTransform::_unshare()
{
    if (!isShared())
        return;
    // The replacement is built from the old coefficients before the assignment lets go of the old
    // mask.
    const DOUBLEMASK* m = mask();
    vips::VDMask::operator=(vips::VDMask(3, 3, m->scale, m->offset,
                                         std::vector<double>(m->coeff, m->coeff + 9)));
}

// Translating by (10, 0) and then scaling by 2 takes x = 1 to 22, because the scale also doubles
// the offset already present.
void QorVTransform::_compose(double a, double b, double c, double d, double dx, double dy)
{
    vips::VDMask::operator=(_matrix(a, b, c, d, dx, dy).mul(*this));
}

void QorVTransform::qorTranslate(double tx, double ty)
{
    _compose(1.0, 0.0, 0.0, 1.0, tx, ty);
}

void QorVTransform::qorScale(double sx, double sy)
{
    _compose(sx, 0.0, 0.0, sy, 0.0, 0.0);
}

void QorVTransform::qorRotate(double angle)
{
    const double s = _snapped(std::sin(angle));
    const double c = _snapped(std::cos(angle));
    _compose(c, s, -s, c, 0.0, 0.0);
}

void QorVTransform::qorRotate(double cx, double cy, double angle)
{
    const double s = _snapped(std::sin(angle));
    const double c = _snapped(std::cos(angle));
    // The offsets keep the centre fixed: for centre (10, 0) and a quarter turn they are (10, 10),
    // and (10, 0) maps to itself.
    _compose(c, s, -s, c, cx - c * cx - s * cy, cy + s * cx - c * cy);
}

void QorVTransform::qorTransPt(double* x, double* y) const
{
    const QorVTransform& m = *this;
    // Both inputs are copied first, as *x is overwritten before *y is computed.
    const double px = *x, py = *y;
    *x = m[0] * px + m[1] * py + m[2];
    *y = m[3] * px + m[4] * py + m[5];
}

void QorVTransform::qorIsTranslated(double* tx, double* ty) const
{
    *tx = (*this)[2];
    *ty = (*this)[5];
}

void QorVTransform::qorIsScaled(double* sx, double* sy) const
{
    double tx, ty;
    qorIsTranslated(&tx, &ty);
    // Sends one probe along each axis and measures its length without the offset, so a rotation
    // does not change the result and a mirrored axis still reads positive.
    double x1 = kProbe, y1 = 0.0, x2 = 0.0, y2 = kProbe;
    qorTransPt(&x1, &y1);
    qorTransPt(&x2, &y2);
    *sx = std::hypot(x1 - tx, y1 - ty) / kProbe;
    *sy = std::hypot(x2 - tx, y2 - ty) / kProbe;
}

void QorVTransform::qorIsRotated(double* angle) const
{
    const QorVTransform& m = *this;
    const double a = m[0], b = m[1], c = m[3], d = m[4];
    // Dividing each row by its length removes a scale applied after the rotation, so the
    // quarter-turn tests compare with 0 and 1. The half turn needs its own case: b and c are zero
    // there and the last branch would answer 0.
    const double row1 = std::sqrt(a * a + b * b), row2 = std::sqrt(c * c + d * d);
    const double an = a / row1, bn = b / row1, cn = c / row2, dn = d / row2;
    if (_near(an, 0) && _near(bn, -1) && _near(cn, 1) && _near(dn, 0))
        *angle = 4.7123889804;
    else if (_near(an, -1) && _near(bn, 0) && _near(cn, 0) && _near(dn, -1))
        *angle = 3.1415926536;
    else if (_near(an, 0) && _near(bn, 1) && _near(cn, -1) && _near(dn, 0))
        *angle = 1.5707963268;
    else if (b != 0.0)
        *angle = std::atan(b / a);
    else if (c != 0.0)
        *angle = -std::atan(c / d);
    else
        *angle = 0.0;
}

bool QorVTransform::qorIsIdentity() const
{
    const QorVTransform& m = *this;
    return m[0] == 1.0 && m[1] == 0.0 && m[3] == 0.0 && m[4] == 1.0 && m[2] == 0.0 &&
        m[5] == 0.0;
}
