// PdfPathCover.cpp (qorPDF)
// The draw device cuts every edge at the top, bottom and sides of the area it may paint, at a
// point it rounds, and walks the cut edge with a slope of its own: drawn into a band, a slanted
// edge then covers other pixels than on the whole page. Here the edges are cut where the whole
// page cuts them, and only the coverage of the band's rows is kept. The converter walks the
// edges through the rows above those; without antialiasing it would skip them unwalked, so
// there it samples each pixel once in the antialiased way, which covers the same pixels.

#include "PdfPathCover.h"

#include <cfloat>

// The scan converter the draw device uses, from the library's own archive.
extern "C" {
fz_rasterizer* fz_new_rasterizer(fz_context* ctx, const fz_aa_context* aa);
int fz_flatten_fill_path(fz_context* ctx, fz_rasterizer* rast, const fz_path* path,
                         fz_matrix ctm, float flatness, fz_irect scissor, fz_irect* bbox);
int fz_flatten_stroke_path(fz_context* ctx, fz_rasterizer* rast, const fz_path* path,
                           const fz_stroke_state* stroke, fz_matrix ctm, float flatness,
                           float linewidth, fz_irect scissor, fz_irect* bbox);
void fz_convert_rasterizer(fz_context* ctx, fz_rasterizer* r, int eofill, fz_pixmap* pix,
                           unsigned char* colorbv, fz_overprint* eop);
}

namespace qorpdf {

namespace {

// Any level of antialiasing that the edge list converts: its samples are the rasterizer's.
const int kSampledBits = 8;

#if defined(__clang__)
#pragma clang fp contract(off)
#endif

// The draw device's flatness and thinnest stroke for a transform.
float flatnessFor(float expansion)
{
    const float flatness = 0.3f / expansion;
    return flatness < 0.001f ? 0.001f : flatness;
}

float expansionOf(fz_matrix ctm)
{
    const float expansion = fz_matrix_expansion(ctm);
    return expansion < FLT_EPSILON ? 1 : expansion;
}

float linewidthFor(fz_context* ctx, const fz_stroke_state* stroke, float expansion)
{
    float least = 2.0f / float(fz_graphics_aa_level(ctx) + 2);
    const float thinnest = fz_graphics_min_line_width(ctx);
    if (thinnest > least)
        least = thinnest;
    float linewidth = stroke->linewidth;
    if (linewidth * expansion < least)
        linewidth = least / expansion;
    return linewidth;
}

#if defined(__clang__)
#pragma clang fp contract(on)
#endif

// The converter begins with its table of functions, the one that drops it first.
void dropRasterizer(fz_context* ctx, fz_rasterizer* rast)
{
    using DropFn = void(fz_context*, fz_rasterizer*);
    if (rast)
        (*reinterpret_cast<DropFn* const*>(rast))(ctx, rast);
}

}  // namespace

void PathCover::Drop(fz_context* ctx)
{
    dropRasterizer(ctx, mRasterizer);
    mRasterizer = nullptr;
}

fz_irect PathCover::Flatten(fz_context* ctx, const fz_path* path, const fz_stroke_state* stroke,
                            fz_matrix ctm, fz_irect clip)
{
    if (!mRasterizer) {
        // One sample per pixel, taken as the antialiased converter takes them.
        fz_aa_context aa = ctx->aa;
        if (aa.bits == 0) {
            aa.hscale = aa.vscale = 1;
            aa.scale = 0xFF00;
        }
        aa.bits = kSampledBits;
        mRasterizer = fz_new_rasterizer(ctx, &aa);
    }
    const float expansion = expansionOf(ctm);
    const float flatness = flatnessFor(expansion);
    fz_irect bbox = fz_empty_irect;
    const int empty =
        stroke ? fz_flatten_stroke_path(ctx, mRasterizer, path, stroke, ctm, flatness,
                                        linewidthFor(ctx, stroke, expansion), clip, &bbox)
               : fz_flatten_fill_path(ctx, mRasterizer, path, ctm, flatness, clip, &bbox);
    return empty ? fz_empty_irect : bbox;
}

fz_pixmap* PathCover::Coverage(fz_context* ctx, fz_irect part, bool evenOdd)
{
    // The pixels are kept from one coverage to the next: a band converts many paths.
    const size_t bytes = size_t(part.x1 - part.x0) * size_t(part.y1 - part.y0);
    bool grown = true;
    try {
        if (mPixels.size() < bytes)
            mPixels.resize(bytes);
    }
    catch (...) {
        grown = false;
    }
    if (!grown)
        fz_throw(ctx, FZ_ERROR_MEMORY, "no memory for a path's coverage");
    fz_pixmap* cover =
        fz_new_pixmap_with_bbox_and_data(ctx, nullptr, part, nullptr, 1, mPixels.data());
    // The context's level picks the way of converting.
    const int bits = ctx->aa.bits;
    fz_try(ctx)
    {
        fz_clear_pixmap(ctx, cover);
        ctx->aa.bits = kSampledBits;
        fz_convert_rasterizer(ctx, mRasterizer, evenOdd ? 1 : 0, cover, nullptr, nullptr);
    }
    fz_always(ctx)
        ctx->aa.bits = bits;
    fz_catch(ctx)
    {
        fz_drop_pixmap(ctx, cover);
        fz_rethrow(ctx);
    }
    return cover;
}

}  // namespace qorpdf
