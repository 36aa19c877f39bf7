// QorDepthShrink.h (qorVips)
// The interpretation that suits a bit depth; qor_bpc and qor_shrink are declared with the
// other operations of the package.

#pragma once

extern "C" {

// The libvips interpretation matching interpretation at bits (8 or 16), or -1.
int qor_gettype(int interpretation, int bits);

} // extern "C"
