// NRipObjectLengths.h (qorRipEngine)
// How the object refactor writes a resolved length back to the working copy.

#pragma once

#include <string>

namespace NRipObjectLengths
{
// "<value> points" in plain decimals, never with an exponent (the unit parser reads none), in the
// shortest form that reads back to the same value; `single` keeps a single-precision length at its
// own digits.
std::string pointsText(double value, bool single);
} // namespace NRipObjectLengths
