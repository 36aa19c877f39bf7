// TLimits.h (qorGeometric)
// A rectangle under its own class: the limits of an element.

#pragma once

#include "TRectangle.h"

class TLimits : public TRectangle
{
    QOR_DECLARE_RUNTIME_CLASS(TLimits)

public:
    explicit TLimits(const TRectangle& r);
    TLimits(const TLimits& other);
    TLimits& operator=(const TLimits& other) = default;
    ~TLimits() override;

    TLimits* Duplicar() const override;

    static const TLimits limNull;
    static const TLimits limInf;
};
