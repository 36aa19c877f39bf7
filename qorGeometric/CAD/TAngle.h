// TAngle.h (qorGeometric)
// An angle in radians. Normalised angles lie in [-1e-7, 2 pi).

#pragma once

class TAngle
{
public:
    TAngle() = default;
    TAngle(double value, int normalise = 0);
    TAngle(const TAngle&) = default;
    TAngle& operator=(const TAngle&) = default;

    operator double() const { return angle; }

    // The value modulo 2 pi (sign of the dividend), brought above -1e-7.
    static double normalitzar(double value);
    // 1 in the upper half-plane [-1e-7, pi - 1e-7), else -1.
    int GetSemipla() const;
    // 1 to 4; each bound is the quarter angle less the tolerance.
    int GetQuadrant() const;
    TAngle Suplementari() const;
    TAngle Complementari() const;
    // Strictly inside from..to counter-clockwise; a range that wraps through zero holds its ends.
    bool IsBeetwenAngles(TAngle from, TAngle to) const;

    static const TAngle angle0;
    static const TAngle angle90;
    static const TAngle angle180;
    static const TAngle angle270;
    static const TAngle angle360;

    double angle = 0;
};
