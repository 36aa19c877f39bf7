// TMida.cpp (qorGeometric)

#include "TMida.h"

#include <limits>

// Holds the shared largest and zero sizes, for use as constants.
const TMida TMida::midaInf(std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
const TMida TMida::midaNul(0, 0);
