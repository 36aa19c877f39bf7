// X2Fix.cpp (qorOlderLayer)

#include "X2Fix.h"

#include <cmath>
#include <limits>

// Clamps while the value is still a double, since casting an out-of-range double to int32 is
// undefined; 1.5 gives 98304.
int32_t X2Fix(double x)
{
    if (std::isnan(x))
        return 0;
    const double scaled = std::round(x * 65536.0);
    if (scaled >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (scaled <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return int32_t(scaled);
}
