// QorAffineArea.h (qorVips)
// Rectangles through an affine matrix, rounded as libvips' affine rounds its output area: the
// bounding box of the four mapped corners, its corner and size rounded to the nearest integer.

#pragma once

#include "QorVTransform.h"

#include <vips/vips.h>

// The area the matrix maps rect onto.
VipsRect qor_affine_forward_rect(const QorVTransform& t, const VipsRect& rect);
// The area of the input that the matrix maps onto rect; the matrix must be invertible.
VipsRect qor_affine_invert_rect(const QorVTransform& t, const VipsRect& rect);
