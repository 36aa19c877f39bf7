// PdfImageBands.h (qorPDF)
// A device in front of the draw device that paints every image of a band with the pixels the
// page drawn whole gives it, whatever part of the page the band covers.

#pragma once

#include <cstddef>
#include <utility>
#include <vector>

struct fz_context;
struct fz_device;
struct fz_display_list;
struct fz_pixmap;

namespace qorpdf {

// Decoded images larger than this are left to the interpreter's own band-wise decoding.
const size_t kMaxBandImageBytes = size_t(256) << 20;

// The interpreter's store of decoded images hands a draw a finer decode of an image, or the
// whole image, left by an earlier draw, so an image whose draws decode more than one
// subsampling level or area (drawn at two sizes, or cut by the page's edge) looks as the draws
// before it left the store. A plan learns the page's image draws at one transform (ctm: a b c
// d e f) once; bands then decode each draw of those images as a draw of the whole page from an
// empty store does, and keep those decodes, up to kMaxBandImageBytes. Null when every image's
// draws make one decode, as repeats of one size inside the page do: nothing depends on earlier
// draws then.
struct BandImagePlan;
BandImagePlan* newBandImagePlan(fz_context* ctx, fz_display_list* list, const float ctm[6],
                                int width, int height);
void dropBandImagePlan(fz_context* ctx, BandImagePlan* plan);

// The draw device keeps the cells of tiling patterns it rendered and finds them again by the
// pattern's number and transform, whatever the document: another file's pattern of the same
// number would be drawn with these cells. A page's devices give the draw device numbers of
// their own for its patterns, the same in every band, unique in the process.
class BandCellIds
{
public:
    // The number for the page's pattern id; 0 (a cell never kept) stays 0.
    int idFor(int id);

private:
    std::vector<std::pair<int, int>> mIds;
};

// A device that forwards to target, which draws into band; the whole page is width x height
// pixels from 0, 0 in the same pixels. The caller drops it after closing it, before target;
// plan and cells, when given, outlive it and serve one device at a time.
fz_device* newBandImageDevice(fz_context* ctx, fz_device* target, fz_pixmap* band, int width,
                              int height, BandImagePlan* plan = nullptr,
                              BandCellIds* cells = nullptr);

}  // namespace qorpdf
