// X2Fix.h (qorOlderLayer)
// The classic platform's conversion of a number to 16.16 fixed point.

#pragma once

#include <cstdint>

// round(x * 65536), halves away from zero, saturated to the int32 range; NaN gives 0.
int32_t X2Fix(double x);
