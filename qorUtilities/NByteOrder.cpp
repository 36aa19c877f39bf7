// NByteOrder.cpp (qorUtilities)
// The flips are inline in the header; this unit checks the sizes they assume.

#include "NByteOrder.h"

static_assert(sizeof(float) == 4 && sizeof(double) == 8, "IEEE single and double expected");
static_assert(sizeof(int) == 4 && sizeof(short) == 2 && sizeof(long long) == 8,
              "32-bit int, 16-bit short and 64-bit long long expected");
