// QorHeader.h (qorVips)
// Header facts every operation reads the same way.

#pragma once

#include <vips/vips.h>

// False for an image that no operation has defined yet: a partial image without a generate
// function, a memory image never written, a file image never written.
bool qor_is_defined(const VipsImage* image);

// Bits per sample: the header's Bbits when set, else 8 × the sample size of the band format.
int qor_bits(const VipsImage* image);

// Interpretations of one colour space, whatever their depth or coding.
bool qor_is_rgb(int type);
bool qor_is_lab(int type);

// The interpretation of HSL images (three floats H, S, L in 0..1, H a fraction of a turn).
// libvips has no name for it: never hand it to GEnum-typed properties or the library's guess.
const int QOR_INTERPRETATION_HSL = 20;
