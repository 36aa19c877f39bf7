// TLimits.cpp (qorGeometric)

#include "TLimits.h"

#include <limits>

// Defines the rectangle type for limits together with its two shared extreme values.
QOR_IMPLEMENT_RUNTIME_CLASS(TLimits, TRectangle)

namespace {

constexpr double kLargest = std::numeric_limits<double>::max();

} // namespace

// The corners are reversed, so a union by minimum and maximum takes its first point unchanged.
const TLimits TLimits::limNull(TRectangle(kLargest, kLargest, -kLargest, -kLargest));
const TLimits TLimits::limInf(TRectangle(-kLargest, -kLargest, kLargest, kLargest));

TLimits::TLimits(const TRectangle& r) : TRectangle(r)
{
}

TLimits::TLimits(const TLimits& other) : TRectangle(other)
{
}

TLimits::~TLimits() = default;

TLimits* TLimits::Duplicar() const
{
    return new TLimits(*this);
}
