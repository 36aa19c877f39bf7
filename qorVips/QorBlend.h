// QorBlend.h (qorVips)
// Alpha composite of a source over a base, each with an optional transparency band.

#pragma once

#include <vips/vips.h>

// Blends in (with its one-band transparency inAlpha, or none) at (x, y) over base (with
// baseAlpha, or none) at opacity 0 to 1. *out receives the colour, *outAlpha the transparency
// when baseAlpha is given, else null; both are new references for the caller. 0, or -1 with
// the reason under "qor_blend". reserved is not used.
int qor_blend(VipsImage* in, VipsImage* inAlpha, VipsImage* base, VipsImage* baseAlpha,
              VipsImage** out, VipsImage** outAlpha, double opacity, int reserved, int x, int y);
