// QorVTransform.h (qorVips)
// The affine placement matrix [a, b, dx; c, d, dy; 0, 0, 1]: composes translations, scales and
// rotations, and tells how far it moves, how much it scales and by which angle it turns.

#pragma once

#include "VMask.h"

class QorVTransform : public vips::VDMask
{
public:
    // The identity: one matrix shared by every identity made so, private once written.
    QorVTransform();
    QorVTransform(double a, double b, double c, double d, double dx, double dy);
    QorVTransform(const QorVTransform& other) = default;
    QorVTransform& operator=(const QorVTransform& other) = default;
    // Shares a 3 × 3 mask of the binding.
    QorVTransform& operator=(const vips::VDMask& mask);
    virtual ~QorVTransform() = default;

    // Coefficient i, 0 to 8 in row order; a shared matrix is made private first.
    double& operator[](int i);
    double operator[](int i) const;
    // Coefficient at column x, row y; a shared matrix is made private first.
    double& operator()(int x, int y);
    double operator()(int x, int y) const;

    // Each composes the step in front: this := step × this.
    void qorTranslate(double tx, double ty);
    void qorScale(double sx, double sy);
    void qorRotate(double angle);
    void qorRotate(double cx, double cy, double angle);

    void qorTransPt(double* x, double* y) const;
    void qorIsTranslated(double* tx, double* ty) const;
    void qorIsScaled(double* sx, double* sy) const;
    void qorIsRotated(double* angle) const;
    bool qorIsIdentity() const;

private:
    void _unshare();
    void _compose(double a, double b, double c, double d, double dx, double dy);
};
