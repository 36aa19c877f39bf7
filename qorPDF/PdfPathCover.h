// PdfPathCover.h (qorPDF)
// The draw device's scan converter, run over the area the whole page gives a path, so that a
// band keeps the coverage the whole page paints in its rows.

#pragma once

extern "C" {
#include <mupdf/fitz.h>
}

#include <vector>

struct fz_rasterizer;

namespace qorpdf {

class PathCover
{
public:
    PathCover() = default;
    PathCover(const PathCover&) = delete;
    PathCover& operator=(const PathCover&) = delete;

    // Drops the converter; the caller's context, which must still be open.
    void Drop(fz_context* ctx);

    // Takes a path's edges as the draw device takes them for a fill (stroke null) or a stroke,
    // cut to clip, with the antialiasing of ctx. Gives the pixels they may touch (the draw
    // device's area for the path inside clip), empty when none.
    fz_irect Flatten(fz_context* ctx, const fz_path* path, const fz_stroke_state* stroke,
                     fz_matrix ctm, fz_irect clip);

    // The coverage of the last flattened path in part, one byte per pixel, as the draw device
    // makes a clip's mask; the caller drops it before asking for the next one.
    fz_pixmap* Coverage(fz_context* ctx, fz_irect part, bool evenOdd);

private:
    fz_rasterizer* mRasterizer = nullptr;
    std::vector<unsigned char> mPixels;
};

}  // namespace qorpdf
