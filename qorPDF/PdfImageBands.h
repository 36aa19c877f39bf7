// PdfImageBands.h (qorPDF)
// A device in front of the draw device that paints every image of a band with the pixels the
// page drawn whole gives it, whatever part of the page the band covers.

#pragma once

#include <cstddef>

struct fz_context;
struct fz_device;
struct fz_pixmap;

namespace qorpdf {

// Decoded images larger than this are left to the interpreter's own band-wise decoding.
const size_t kMaxBandImageBytes = size_t(256) << 20;

// A device that forwards to target, which draws into band; the whole page is width x height
// pixels from 0, 0 in the same pixels. The caller drops it after closing it, before target.
fz_device* newBandImageDevice(fz_context* ctx, fz_device* target, fz_pixmap* band, int width,
                              int height);

}  // namespace qorpdf
