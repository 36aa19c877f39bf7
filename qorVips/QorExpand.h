// QorExpand.h (qorVips)
// The rectangle maths of the nearest-neighbour expansion; qor_expand itself is declared with
// the other operations of the package.

#pragma once

#include <vips/vips.h>

#include <cstdint>

// ceil(x - 0.99999) for negative x, ceil(x) otherwise.
int64_t expand_RoundUp(double x);

// Maps a rectangle of the enlarged image to the input rectangle covering it; 0, leaving the
// rectangle as it was, when a bound falls outside -1 247 483 648 .. 1 247 483 647.
int expand_UnscaleRect(VipsRect* rect, double fx, double fy);
