// QorBicubic.h (qorVips)
// The "qorbicubic" interpolator: Catmull-Rom bicubic over a 4 × 4 window, with coefficient
// tables at 1/32-pixel steps.

#pragma once

#include <glib-object.h>

extern "C" {

// The class of the interpolator, registered with libvips on first use.
GType vips_interpolate_qorbicubic_get_type(void);

} // extern "C"
