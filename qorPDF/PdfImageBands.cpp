// PdfImageBands.cpp (qorPDF)
// The draw device paints an image from the top left of the part it may touch, stepping in
// fixed point from there, and decodes only the part of the image a band needs. A band below an
// image's top then starts from another value than the whole page reaches at that row, and reads
// other decoded pixels. Here every image is decoded as the page drawn whole decodes it, and
// sampled with the fixed-point steps the whole page takes, from where the whole page starts;
// the band's samples then go to the draw device as an image placed one to one.

#include "PdfImageBands.h"
#include "PdfPathCover.h"

extern "C" {
#include <mupdf/fitz.h>
}

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace qorpdf {

namespace {

// The draw device's fixed point: 14 fraction bits.
const int kPrec = 14;
const int kOne = 1 << kPrec;
const int kHalf = 1 << (kPrec - 1);
const int kMask = kOne - 1;
const int kLimit = 1 << (31 - kPrec);

// Besides the pixels, the draw device paints a shape in knockout groups, and a group alpha in
// groups that are not isolated.
const int kShape = 1;
const int kGroupAlpha = 2;

// What the band device tracks of the page's state, as the whole page would have it.
struct BandState
{
    std::vector<fz_irect> scissors;     // clips, starting from the whole page
    std::vector<fz_colorspace*> models; // colour spaces of groups, starting from the band's
    std::vector<fz_separations*> planes; // their separation planes: none in masks
    std::vector<int> keeps;             // what else the draw device paints there (kShape...)
    int tiles = 0;                      // depth of pattern cells: drawn in their own space
    PathCover cover;                    // paths' areas and coverage as on the whole page
};

struct BandImageDevice
{
    fz_device super;
    fz_device* target;
    fz_irect band;
    fz_colorspace* space;
    fz_default_colorspaces* defaults;
    BandState* state;
    BandImagePlan* plan;      // decodes of images whose look depends on earlier draws
    BandCellIds* cells;       // the page's own numbers for the pattern cells kept
    BandImagePlan* recording; // the image draws are noted there, nothing is drawn
    bool alpha;               // the band has alpha
};

BandImageDevice* self(fz_device* dev)
{
    return reinterpret_cast<BandImageDevice*>(dev);
}

fz_device* target(fz_device* dev)
{
    return self(dev)->target;
}

BandState& state(fz_device* dev)
{
    return *self(dev)->state;
}

void pushScissor(fz_device* dev, fz_irect r)
{
    BandState& s = state(dev);
    s.scissors.push_back(fz_intersect_irect(r, s.scissors.back()));
}

void popScissor(fz_device* dev)
{
    BandState& s = state(dev);
    if (s.scissors.size() > 1)
        s.scissors.pop_back();
}

fz_irect scissorOf(fz_rect scissor)
{
    return fz_is_infinite_rect(scissor) ? fz_infinite_irect : fz_irect_from_rect(scissor);
}

// ---- How the draw device paints an image -----------------------------------------------------

// The fixed-point walk over an image that the draw device's affine painter takes: start values
// at the top left (x0, y0) of the area it paints, and the steps per column and row.
struct ImageWalk
{
    fz_irect area;
    int u0, v0;
    int fa, fb, fc, fd;
    int sw, sh;         // the image's size, in fixed point when interpolating
    bool lerp;
};

#if defined(__clang__)
#pragma clang fp contract(off)
#endif

enum WalkResult { kWalk, kWalkNone, kWalkUnknown };

// The walk for an image of w x h pixels placed by ctm and painted inside scissor.
WalkResult walkOf(fz_matrix ctm, int w, int h, bool interpolate, bool lerpAllowed,
                  fz_irect scissor, ImageWalk& walk)
{
    bool lerp = false;
    if (!fz_is_rectilinear(ctm))
        lerp = lerpAllowed;
    const float xs = std::sqrt(ctm.a * ctm.a + ctm.b * ctm.b);
    const float ys = std::sqrt(ctm.c * ctm.c + ctm.d * ctm.d);
    if (xs > float(w) || ys > float(h))
        lerp = lerpAllowed;
    if (!interpolate && (xs > float(w) * 2 || ys > float(h) * 2))
        lerp = false;
    walk.area = fz_intersect_irect(fz_irect_from_rect(fz_transform_rect(fz_unit_rect, ctm)),
                                   scissor);
    if (fz_is_empty_irect(walk.area) || w >= kLimit || h >= kLimit)
        return kWalkNone;
    fz_matrix m = fz_invert_matrix(fz_pre_scale(ctm, 1.0f / float(w), 1.0f / float(h)));
    m.a *= kOne;
    m.b *= kOne;
    m.c *= kOne;
    m.d *= kOne;
    m.e *= kOne;
    m.f *= kOne;
    const float x = float(walk.area.x0), y = float(walk.area.y0);
    const float u = (m.a * x) + (m.c * y) + m.e + ((m.a + m.c) * .5f);
    const float v = (m.b * x) + (m.d * y) + m.f + ((m.b + m.d) * .5f);
    const float bound = 2147483520.f;
    for (float f : {m.a, m.b, m.c, m.d, u, v})
        if (!(f > -bound && f < bound))
            return kWalkUnknown;
    walk.fa = int(m.a);
    walk.fb = int(m.b);
    walk.fc = int(m.c);
    walk.fd = int(m.d);
    walk.u0 = int(u);
    walk.v0 = int(v);
    walk.lerp = lerp;
    walk.sw = w;
    walk.sh = h;
    if (lerp) {
        walk.u0 -= kHalf;
        walk.v0 -= kHalf;
        walk.sw = (w << kPrec) + kHalf;
        walk.sh = (h << kPrec) + kHalf;
    }
    return kWalk;
}

#if defined(__clang__)
#pragma clang fp contract(on)
#endif

// Whether an image of w x h pixels placed on them at (x, y) is painted one to one: each pixel
// read from its own sample and nothing interpolated.
bool oneToOne(int x, int y, int w, int h)
{
    const fz_matrix place = fz_make_matrix(float(w), 0, 0, float(h), float(x), float(y));
    const fz_matrix m =
        fz_invert_matrix(fz_pre_scale(place, 1.0f / float(w), 1.0f / float(h)));
    return m.a == 1.0f && m.d == 1.0f && m.b == 0.0f && m.c == 0.0f &&
           std::fabs(float(x)) < 16777216.f && std::fabs(float(y)) < 16777216.f;
}

// The draw device's wrap-around sums of fixed-point steps.
int stepped(int start, int64_t columns, int columnStep, int64_t rows, int rowStep)
{
    const uint64_t sum = uint64_t(int64_t(start)) + uint64_t(columns * columnStep) +
                         uint64_t(rows * rowStep);
    return int(int32_t(uint32_t(sum)));
}

// Samples the image of w x h pixels along walk into out (premultiplied, with alpha) over part.
// src holds the image's pixels, or the part of them the walk reads there (placed at src->x,
// src->y); a sample outside it is not painted. Pixels the walk does not paint stay transparent.
void sampleWalk(const fz_pixmap* src, int w, int h, const ImageWalk& walk, const fz_irect& part,
                fz_pixmap* out)
{
    const int n = src->n, sa = src->alpha, sn = n - sa;
    const int on = out->n;
    const int sx = src->x, sy = src->y, sw = src->w, sh = src->h;
    const ptrdiff_t stride = src->stride;
    for (int y = part.y0; y < part.y1; ++y) {
        unsigned char* d = out->samples + ptrdiff_t(y - out->y) * out->stride +
                           ptrdiff_t(part.x0 - out->x) * on;
        const int64_t dy = y - walk.area.y0;
        uint32_t u = uint32_t(stepped(walk.u0, part.x0 - walk.area.x0, walk.fa, dy, walk.fc));
        uint32_t v = uint32_t(stepped(walk.v0, part.x0 - walk.area.x0, walk.fb, dy, walk.fd));
        for (int x = part.x0; x < part.x1; ++x, d += on, u += uint32_t(walk.fa),
                 v += uint32_t(walk.fb)) {
            const int iu = int(int32_t(u)), iv = int(int32_t(v));
            if (!walk.lerp) {
                const int ui = (iu >> kPrec) - sx, vi = (iv >> kPrec) - sy;
                if (iu < 0 || iv < 0 || (iu >> kPrec) >= w || (iv >> kPrec) >= h || ui < 0 ||
                    vi < 0 || ui >= sw || vi >= sh)
                    continue;
                const unsigned char* p = src->samples + vi * stride + ptrdiff_t(ui) * n;
                std::memcpy(d, p, size_t(sn));
                d[on - 1] = sa ? p[sn] : 255;
                continue;
            }
            if (!(iu + kHalf >= 0 && iu + kOne < walk.sw && iv + kHalf >= 0 &&
                  iv + kOne < walk.sh))
                continue;
            const int uf = iu & kMask, vf = iv & kMask;
            const int ui = iu >> kPrec, vi = iv >> kPrec;
            const int u0 = std::clamp(ui, 0, w - 1) - sx, u1 = std::clamp(ui + 1, 0, w - 1) - sx;
            const int v0 = std::clamp(vi, 0, h - 1) - sy, v1 = std::clamp(vi + 1, 0, h - 1) - sy;
            if (u0 < 0 || v0 < 0 || u1 >= sw || v1 >= sh)
                continue;
            const unsigned char* a = src->samples + v0 * stride + ptrdiff_t(u0) * n;
            const unsigned char* b = src->samples + v0 * stride + ptrdiff_t(u1) * n;
            const unsigned char* c = src->samples + v1 * stride + ptrdiff_t(u0) * n;
            const unsigned char* e = src->samples + v1 * stride + ptrdiff_t(u1) * n;
            for (int k = 0; k < n; ++k) {
                const int top = a[k] + (((b[k] - a[k]) * uf) >> kPrec);
                const int bottom = c[k] + (((e[k] - c[k]) * uf) >> kPrec);
                d[k] = (unsigned char)(top + (((bottom - top) * vf) >> kPrec));
            }
            if (!sa)
                d[on - 1] = 255;
            else if (d[on - 1] == 0)
                std::memset(d, 0, size_t(on));
        }
    }
}

// The image pixels the walk reads over part, and their neighbours interpolation reads.
fz_irect pixelsRead(const ImageWalk& walk, const fz_irect& part, int w, int h)
{
    int u0 = INT32_MAX, u1 = INT32_MIN, v0 = INT32_MAX, v1 = INT32_MIN;
    for (int y : {part.y0, part.y1 - 1})
        for (int x : {part.x0, part.x1 - 1}) {
            const int64_t dx = x - walk.area.x0, dy = y - walk.area.y0;
            const int u = stepped(walk.u0, dx, walk.fa, dy, walk.fc) >> kPrec;
            const int v = stepped(walk.v0, dx, walk.fb, dy, walk.fd) >> kPrec;
            u0 = std::min(u0, u);
            u1 = std::max(u1, u);
            v0 = std::min(v0, v);
            v1 = std::max(v1, v);
        }
    const fz_irect read = {u0 - 1, v0 - 1, int(std::min<int64_t>(int64_t(u1) + 2, INT32_MAX)),
                           int(std::min<int64_t>(int64_t(v1) + 2, INT32_MAX))};
    return fz_intersect_irect(read, fz_irect{0, 0, w, h});
}

// The part of the image the draw device decodes to paint it inside clip.
fz_irect sourceArea(fz_matrix ctm, const fz_image* image, fz_irect clip)
{
    const fz_irect whole = {0, 0, image->w, image->h};
    fz_matrix inverse;
    if (fz_try_invert_matrix(&inverse, ctm))
        return whole;
    inverse = fz_post_scale(inverse, float(image->w), float(image->h));
    const float grow = fz_matrix_max_expansion(inverse);
    fz_rect r = fz_transform_rect(fz_rect_from_irect(clip), inverse);
    r = fz_expand_rect(r, std::max(grow, 1.0f) * 4);
    return fz_intersect_irect(fz_irect_from_rect(r), whole);
}

fz_colorspace* defaultFor(fz_context* ctx, const fz_default_colorspaces* defaults,
                          fz_colorspace* cs)
{
    if (!cs || !defaults)
        return cs;
    if (cs == fz_device_gray(ctx))
        return fz_default_gray(ctx, defaults);
    if (cs == fz_device_rgb(ctx))
        return fz_default_rgb(ctx, defaults);
    if (cs == fz_device_cmyk(ctx))
        return fz_default_cmyk(ctx, defaults);
    return cs;
}

// ---- Images ----------------------------------------------------------------------------------

enum ImageUse { kFill, kFillMask, kClipMask };

struct ImageCall
{
    ImageUse use;
    fz_image* image;
    fz_matrix ctm;
    float alpha;
    fz_color_params params;
    fz_colorspace* cs;
    const float* color;
    fz_rect scissor;
};

void forward(fz_context* ctx, fz_device* dev, const ImageCall& c, fz_image* image, fz_matrix ctm)
{
    switch (c.use) {
    case kFill:
        fz_fill_image(ctx, target(dev), image, ctm, c.alpha, c.params);
        break;
    case kFillMask:
        fz_fill_image_mask(ctx, target(dev), image, ctm, c.cs, c.color, c.alpha, c.params);
        break;
    case kClipMask:
        fz_clip_image_mask(ctx, target(dev), image, ctm, c.scissor);
        break;
    }
}

// Nothing of the image is painted: a clip still needs its level.
void paintNothing(fz_context* ctx, fz_device* dev, const ImageCall& c)
{
    if (c.use != kClipMask)
        return;
    fz_path* path = fz_new_path(ctx);
    fz_try(ctx)
        fz_clip_path(ctx, target(dev), path, 0, fz_identity, fz_infinite_rect);
    fz_always(ctx)
        fz_drop_path(ctx, path);
    fz_catch(ctx)
        fz_rethrow(ctx);
}

// Forwards the decoded pixels as an image of their own, placed where the page places them.
void forwardDecoded(fz_context* ctx, fz_device* dev, const ImageCall& c, fz_pixmap* tile,
                    fz_matrix ctm)
{
    fz_image* decoded = fz_new_image_from_pixmap(ctx, tile, nullptr);
    fz_try(ctx)
        forward(ctx, dev, c, decoded, ctm);
    fz_always(ctx)
        fz_drop_image(ctx, decoded);
    fz_catch(ctx)
        fz_rethrow(ctx);
}

// Whether an image is painted overprinting separation planes: the draw device chooses the
// planes it leaves from the image's own colour space, which converted pixels no longer carry.
// It leaves planes only in a subtractive paint: in a group of gray or RGB, which keeps the
// page's planes, it paints the image plain, into every plane.
bool overprintsPlanes(fz_context* ctx, fz_device* dev, const ImageCall& c)
{
    fz_colorspace* model = state(dev).models.back();
    return c.use == kFill && c.params.op && state(dev).planes.back() && model &&
           fz_colorspace_is_subtractive(ctx, model);
}

// Whether the draw device turns pixels in the colour space of these into the band's by copying
// each colorant to a separation plane or a process colorant of its own name, to all of them
// (All) or to none (None): interpolated before or after, the planes get the same values.
// Process colorants left out start at 0 only in a subtractive paint.
bool copiesToPlanes(fz_context* ctx, fz_device* dev, const fz_pixmap* pixels)
{
    fz_separations* planes = state(dev).planes.back();
    fz_colorspace* model = state(dev).models.back();
    fz_colorspace* cs = defaultFor(ctx, self(dev)->defaults, pixels->colorspace);
    if (!planes || !cs || pixels->seps || !fz_colorspace_is_device_n(ctx, cs))
        return false;
    const bool process = model && fz_colorspace_is_subtractive(ctx, model);
    const int count = fz_count_separations(ctx, planes);
    for (int i = 0; i < fz_colorspace_n(ctx, cs); ++i) {
        const char* name = fz_colorspace_colorant(ctx, cs, i);
        bool found = process && name &&
                     (std::strcmp(name, "All") == 0 || std::strcmp(name, "None") == 0);
        for (int j = 0; process && !found && name && j < fz_colorspace_n(ctx, model); ++j) {
            const char* processName = fz_colorspace_colorant(ctx, model, j);
            found = processName && std::strcmp(name, processName) == 0;
        }
        for (int j = 0; j < count && !found && name; ++j)
            found = fz_separation_current_behavior(ctx, planes, j) == FZ_SEPARATION_SPOT &&
                    std::strcmp(name, fz_separation_name(ctx, planes, j)) == 0;
        if (!found)
            return false;
    }
    return true;
}

// Whether converting the pixels to the paint's colour space first leaves the planes the draw
// device chooses as they were: it chooses them from the colour space only for separation
// and DeviceN pixels, and for all others from the paint's alone.
bool overprintsAlikeConverted(fz_context* ctx, fz_device* dev, const fz_pixmap* pixels)
{
    fz_colorspace* cs = defaultFor(ctx, self(dev)->defaults, pixels->colorspace);
    return cs && !pixels->seps && !fz_colorspace_is_device_n(ctx, cs);
}

// The colour space the draw device paints the decoded pixels in, when it converts them first,
// or null. Onto separation planes it converts every image. False when the decoded pixels carry
// planes of their own, or are separation or DeviceN pixels overprinting planes other than by
// copying colorants to them: their conversion is not followed here. Those that copy are painted
// in their own colour space, and the draw device converts them and chooses the planes they
// leave from it; other overprinting pixels are converted here as when painted plain.
bool convertsTo(fz_context* ctx, fz_device* dev, const ImageCall& c, const fz_pixmap* tile,
                fz_colorspace*& model)
{
    model = nullptr;
    if (c.use != kFill)
        return true;
    BandImageDevice* d = self(dev);
    fz_colorspace* to = state(dev).models.back();
    if (overprintsPlanes(ctx, dev, c) && copiesToPlanes(ctx, dev, tile))
        return true;
    if (tile->seps || !to ||
        (overprintsPlanes(ctx, dev, c) && !overprintsAlikeConverted(ctx, dev, tile)))
        return false;
    fz_colorspace* from = defaultFor(ctx, d->defaults, tile->colorspace);
    if (state(dev).planes.back() ||
        (from != to && !(from == fz_device_gray(ctx) && to == fz_device_rgb(ctx))))
        model = to;
    return true;
}

// The pixels converted to model as the draw device converts them: a separation or DeviceN
// image onto separation planes keeps its colorants in their planes.
fz_pixmap* convertedForPaint(fz_context* ctx, fz_device* dev, fz_pixmap* pixels,
                             fz_colorspace* model, fz_color_params params)
{
    fz_default_colorspaces* defaults = self(dev)->defaults;
    fz_separations* planes = state(dev).planes.back();
    if (planes && fz_colorspace_is_device_n(ctx, defaultFor(ctx, defaults, pixels->colorspace)))
        return fz_clone_pixmap_area_with_different_seps(ctx, pixels, nullptr, model, planes,
                                                        params, defaults);
    return fz_convert_pixmap(ctx, pixels, model, nullptr, defaults, params, 1);
}

// Forwards pixels already in the paint's colour space: the document's default spaces must not
// take them for device colours to convert again.
void forwardConverted(fz_context* ctx, fz_device* dev, const ImageCall& c, fz_pixmap* pixels,
                      fz_matrix ctm)
{
    BandImageDevice* d = self(dev);
    fz_colorspace* cs = pixels->colorspace;
    if (!d->defaults || defaultFor(ctx, d->defaults, cs) == cs) {
        forwardDecoded(ctx, dev, c, pixels, ctm);
        return;
    }
    fz_default_colorspaces* plain = fz_new_default_colorspaces(ctx);
    fz_try(ctx)
    {
        fz_set_default_colorspaces(ctx, target(dev), plain);
        forwardDecoded(ctx, dev, c, pixels, ctm);
    }
    fz_always(ctx)
    {
        fz_set_default_colorspaces(ctx, target(dev), d->defaults);
        fz_drop_default_colorspaces(ctx, plain);
    }
    fz_catch(ctx)
        fz_rethrow(ctx);
}

// The size of a part placed one to one: unit steps must be exact, which a column or row of
// padding gives where the part's own size does not. False when none is found.
bool oneToOneSize(const fz_irect& part, int& pw, int& ph)
{
    pw = part.x1 - part.x0;
    ph = part.y1 - part.y0;
    while (pw < part.x1 - part.x0 + 8 && !oneToOne(part.x0, part.y0, pw, 1))
        ++pw;
    while (ph < part.y1 - part.y0 + 8 && !oneToOne(part.x0, part.y0, 1, ph))
        ++ph;
    return oneToOne(part.x0, part.y0, pw, ph);
}

// Samples the band's part of the walk and paints it one to one.
void paintPart(fz_context* ctx, fz_device* dev, const ImageCall& c, const fz_pixmap* src,
               int w, int h, const ImageWalk& walk, const fz_irect& part, int pw, int ph,
               bool converted)
{
    const fz_irect area = {part.x0, part.y0, part.x0 + pw, part.y0 + ph};
    fz_pixmap* out = fz_new_pixmap_with_bbox(ctx, src->colorspace, area, src->seps, 1);
    fz_try(ctx)
    {
        fz_clear_pixmap(ctx, out);
        sampleWalk(src, w, h, walk, part, out);
        const fz_matrix place = fz_make_matrix(float(pw), 0, 0, float(ph), float(part.x0),
                                               float(part.y0));
        if (converted)
            forwardConverted(ctx, dev, c, out, place);
        else
            forwardDecoded(ctx, dev, c, out, place);
    }
    fz_always(ctx)
        fz_drop_pixmap(ctx, out);
    fz_catch(ctx)
        fz_rethrow(ctx);
}

// Paints the band's part of the image from its decoded pixels as the whole page walks them.
// False when the walk cannot be followed here.
bool paintWalked(fz_context* ctx, fz_device* dev, const ImageCall& c, fz_pixmap* tile,
                 fz_matrix ctm, fz_irect whole, bool inModel = false)
{
    BandImageDevice* d = self(dev);
    const bool lerpAllowed = !(target(dev)->hints & FZ_DONT_INTERPOLATE_IMAGES);
    ImageWalk walk;
    switch (walkOf(ctm, tile->w, tile->h, tile->flags & FZ_PIXMAP_FLAG_INTERPOLATE, lerpAllowed,
                   whole, walk)) {
    case kWalkNone:
        paintNothing(ctx, dev, c);
        return true;
    case kWalkUnknown:
        return false;
    case kWalk:
        break;
    }
    // Interpolated samples are taken after the conversion, as the draw device takes them;
    // nearest samples convert alike before or after.
    fz_colorspace* model = nullptr;
    if (walk.lerp && !inModel && !convertsTo(ctx, dev, c, tile, model))
        return false;
    const fz_irect part = fz_intersect_irect(walk.area, d->band);
    int pw = 0, ph = 0;
    if (fz_is_empty_irect(part)) {
        paintNothing(ctx, dev, c);
        return true;
    }
    if (!oneToOneSize(part, pw, ph))
        return false;
    if (!model) {
        paintPart(ctx, dev, c, tile, tile->w, tile->h, walk, part, pw, ph, inModel);
        return true;
    }
    // Only the pixels the band reads are converted: each converts alone.
    const fz_irect read = pixelsRead(walk, part, tile->w, tile->h);
    if (fz_is_empty_irect(read)) {
        paintNothing(ctx, dev, c);
        return true;
    }
    fz_pixmap* pixels = fz_new_pixmap_with_bbox(ctx, tile->colorspace, read, tile->seps,
                                                tile->alpha);
    fz_pixmap* converted = nullptr;
    fz_var(converted);
    fz_try(ctx)
    {
        const size_t bytes = size_t(read.x1 - read.x0) * tile->n;
        for (int y = read.y0; y < read.y1; ++y)
            std::memcpy(pixels->samples + ptrdiff_t(y - read.y0) * pixels->stride,
                        tile->samples + ptrdiff_t(y) * tile->stride + ptrdiff_t(read.x0) * tile->n,
                        bytes);
        converted = convertedForPaint(ctx, dev, pixels, model, c.params);
        converted->x = read.x0;
        converted->y = read.y0;
        paintPart(ctx, dev, c, converted, tile->w, tile->h, walk, part, pw, ph, true);
    }
    fz_always(ctx)
    {
        fz_drop_pixmap(ctx, converted);
        fz_drop_pixmap(ctx, pixels);
    }
    fz_catch(ctx)
        fz_rethrow(ctx);
    return true;
}

// Whether the draw device scales the image along the page's axes (or swapped axes) after
// placing it on whole pixels, rather than to its size on the page and then turning it.
bool scalesAlongAxes(fz_matrix m)
{
    return (m.a != 0 && m.b == 0 && m.c == 0 && m.d != 0) ||
           (m.a == 0 && m.b != 0 && m.c != 0 && m.d == 0);
}

// The decoded pixels scaled to w x h as the draw device scales them: the same scaler reached
// through a draw device of their own, placed at whole pixels and painted one to one.
fz_pixmap* scaledPixels(fz_context* ctx, fz_pixmap* tile, int w, int h)
{
    fz_pixmap* out = fz_new_pixmap(ctx, tile->colorspace, w, h, tile->seps, tile->alpha);
    fz_device* draw = nullptr;
    fz_image* image = nullptr;
    fz_var(draw);
    fz_var(image);
    fz_try(ctx)
    {
        fz_clear_pixmap(ctx, out);
        draw = fz_new_draw_device(ctx, fz_identity, out);
        image = fz_new_image_from_pixmap(ctx, tile, nullptr);
        fz_fill_image(ctx, draw, image, fz_make_matrix(float(w), 0, 0, float(h), 0, 0), 1,
                      fz_default_color_params);
        fz_close_device(ctx, draw);
    }
    fz_always(ctx)
    {
        fz_drop_image(ctx, image);
        fz_drop_device(ctx, draw);
    }
    fz_catch(ctx)
    {
        fz_drop_pixmap(ctx, out);
        fz_rethrow(ctx);
    }
    return out;
}

// Copies the samples of one single-channel pixmap into another of the same size.
void copySamples(const fz_pixmap* from, fz_pixmap* to)
{
    for (int y = 0; y < from->h; ++y)
        std::memcpy(to->samples + ptrdiff_t(y) * to->stride,
                    from->samples + ptrdiff_t(y) * from->stride, size_t(from->w));
}

// As scaledPixels; a mask's coverage alone is scaled as gray, which the scaler filters alike,
// since painting coverage as a mask would round it once more.
fz_pixmap* scaledTile(fz_context* ctx, fz_pixmap* tile, int w, int h)
{
    if (tile->colorspace)
        return scaledPixels(ctx, tile, w, h);
    if (tile->n != 1)
        return nullptr;
    fz_pixmap* gray = fz_new_pixmap(ctx, fz_device_gray(ctx), tile->w, tile->h, nullptr, 0);
    fz_pixmap* scaled = nullptr;
    fz_pixmap* out = nullptr;
    fz_var(scaled);
    fz_var(out);
    fz_try(ctx)
    {
        copySamples(tile, gray);
        scaled = scaledPixels(ctx, gray, w, h);
        out = fz_new_pixmap(ctx, nullptr, w, h, nullptr, 1);
        copySamples(scaled, out);
    }
    fz_always(ctx)
    {
        fz_drop_pixmap(ctx, scaled);
        fz_drop_pixmap(ctx, gray);
    }
    fz_catch(ctx)
    {
        fz_drop_pixmap(ctx, out);
        fz_rethrow(ctx);
    }
    return out;
}

// Whether the draw device converts the decoded pixels to the paint's colour space before
// scaling them: those with more colour components than it, and indexed ones.
bool convertsBeforeScaling(fz_context* ctx, fz_device* dev, const fz_pixmap* tile)
{
    fz_colorspace* to = state(dev).models.back();
    fz_colorspace* from = defaultFor(ctx, self(dev)->defaults, tile->colorspace);
    if (from == to)
        return false;
    if (fz_colorspace_type(ctx, from) == FZ_COLORSPACE_INDEXED)
        return true;
    return fz_colorspace_type(ctx, from) != FZ_COLORSPACE_GRAY &&
           fz_colorspace_n(ctx, from) > fz_colorspace_n(ctx, to);
}

// A reduced image or mask turned by other than quarter turns: the draw device scales the
// decoded pixels to the image's size on the page, then walks them with interpolation. False
// when that is not followed here.
bool paintReducedTurned(fz_context* ctx, fz_device* dev, const ImageCall& c, fz_pixmap* tile,
                        fz_matrix ctm, int dw, int dh, fz_irect whole)
{
    // Into coverage alone (no colour space) only pixels converted before the scaling follow.
    if ((c.use == kFill && (!tile->colorspace || (!state(dev).models.back() &&
                                                  !convertsBeforeScaling(ctx, dev, tile)))) ||
        dw < 1 || dh < 1 || tile->seps)
        return false;
    // Masks are scaled as they are; only painted images convert their colours.
    const bool before = c.use == kFill && convertsBeforeScaling(ctx, dev, tile);
    if (overprintsPlanes(ctx, dev, c) && !overprintsAlikeConverted(ctx, dev, tile) &&
        (before || !copiesToPlanes(ctx, dev, tile)))
        return false;
    fz_pixmap* converted = nullptr;
    fz_pixmap* scaled = nullptr;
    fz_var(converted);
    fz_var(scaled);
    volatile bool painted = false;
    fz_try(ctx)
    {
        fz_pixmap* src = tile;
        if (before) {
            converted = convertedForPaint(ctx, dev, tile, state(dev).models.back(), c.params);
            src = converted;
        }
        scaled = scaledTile(ctx, src, dw, dh);
        painted = scaled && paintWalked(ctx, dev, c, scaled, ctm, whole, before);
    }
    fz_always(ctx)
    {
        fz_drop_pixmap(ctx, scaled);
        fz_drop_pixmap(ctx, converted);
    }
    fz_catch(ctx)
        fz_rethrow(ctx);
    return painted;
}

// ---- Decodes as the whole page has them ------------------------------------------------------

// One draw of an image as the page makes it: what it asks the store for, and, for an image
// whose draws make more than one decode, the decode a draw of the whole page from an empty
// store hands it, with the transform and size the store gives with it.
struct PlannedDraw
{
    fz_image* image;
    fz_matrix placed;
    fz_irect source;
    int decode;
    fz_matrix ctm;
    int dw, dh;
};

// A decode of an image at a subsampling level and area, as the image's decoder gives it, and
// the pixels once decoded in a band.
struct PlannedDecode
{
    fz_image* image;
    fz_irect rect;
    int l2factor;
    int w, h;
    fz_pixmap* tile;
    size_t bytes;
    uint64_t used;
};

}  // namespace

struct BandImagePlan
{
    std::vector<PlannedDraw> draws; // in the page's order
    std::vector<fz_image*> images;  // the images whose draws make more than one decode
    std::vector<fz_image*> inCells; // drawn in pattern cells unplanned: the store serves them
    std::vector<PlannedDecode> decodes;
    std::vector<fz_pixmap*> marks;  // while learning: what stands for each decode
    size_t next = 0;                // the draw after the one a band met last
    bool holdsImages = false;       // the decodes hold their images
    size_t bytes = 0;
    uint64_t clock = 0;
};

namespace {

bool sameMatrix(const fz_matrix& a, const fz_matrix& b)
{
    return a.a == b.a && a.b == b.b && a.c == b.c && a.d == b.d && a.e == b.e && a.f == b.f;
}

bool sameRect(const fz_irect& a, const fz_irect& b)
{
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// Whether the image's decoder is the compressed image's own, and decodes a part of it.
bool decodesParts(fz_context* ctx, fz_image* image, bool& parts)
{
    const fz_compressed_buffer* buffer = fz_compressed_image_buffer(ctx, image);
    if (!buffer)
        return false;
    switch (buffer->params.type) {
    case FZ_IMAGE_PNG:
    case FZ_IMAGE_GIF:
    case FZ_IMAGE_BMP:
    case FZ_IMAGE_TIFF:
    case FZ_IMAGE_PNM:
    case FZ_IMAGE_JXR:
    case FZ_IMAGE_JPX:
        parts = false;
        break;
    default:
        parts = true;
        break;
    }
    return true;
}

// An image standing for another that the store knows nothing of. While a plan is learnt it
// decodes nothing, and notes what it is asked for; in a band it decodes one planned decode
// through the other's own decoder, or hands the draw device that decode's pixels.
struct StandIn
{
    fz_image super;
    fz_image* original;
    BandImagePlan* plan;
    const PlannedDecode* decode;
    fz_pixmap* ready;
    bool parts;
};

fz_pixmap* standInPixmap(fz_context* ctx, fz_image* im, fz_irect* subarea, int w, int h,
                         int* l2factor)
{
    StandIn* s = reinterpret_cast<StandIn*>(im);
    if (s->ready) {
        *subarea = s->decode->rect;
        *l2factor = 0;
        return fz_keep_pixmap(ctx, s->ready);
    }
    if (s->decode) {
        *subarea = s->decode->rect;
        *l2factor = s->decode->l2factor;
        return s->original->get_pixmap(ctx, s->original, subarea, w, h, l2factor);
    }
    if (!s->parts)
        *subarea = {0, 0, im->w, im->h};
    BandImagePlan* plan = s->plan;
    fz_pixmap* mark = fz_new_pixmap(ctx, nullptr, 1, 1, nullptr, 1);
    try {
        plan->decodes.push_back({s->original, *subarea, *l2factor, w, h, nullptr, 0, 0});
        plan->marks.push_back(mark);
    }
    catch (...) {
        if (plan->decodes.size() > plan->marks.size())
            plan->decodes.pop_back();
        fz_drop_pixmap(ctx, mark);
        fz_throw(ctx, FZ_ERROR_MEMORY, "no memory for the band's images");
    }
    *l2factor = 0;
    return mark;
}

size_t standInSize(fz_context*, fz_image*)
{
    return sizeof(StandIn);
}

void dropStandIn(fz_context* ctx, fz_image* im)
{
    fz_drop_image(ctx, reinterpret_cast<StandIn*>(im)->original);
}

fz_image* newStandIn(fz_context* ctx, fz_image* image, BandImagePlan* plan,
                     const PlannedDecode* decode, bool parts)
{
    StandIn* s = fz_new_derived_image(ctx, image->w, image->h, image->bpc, image->colorspace,
                                      image->xres, image->yres, image->interpolate,
                                      image->imagemask, nullptr, nullptr, nullptr, StandIn,
                                      standInPixmap, standInSize, dropStandIn);
    s->super.n = image->n;
    s->super.orientation = image->orientation;
    s->original = fz_keep_image(ctx, image);
    s->plan = plan;
    s->decode = decode;
    s->ready = nullptr;
    s->parts = parts;
    return &s->super;
}

// Notes a draw of the page while the plan is learnt.
void noteDraw(fz_context* ctx, BandImagePlan* plan, fz_image* image, fz_matrix placed,
              const fz_irect& source)
{
    bool parts = false;
    if (image->decoded || !decodesParts(ctx, image, parts))
        return;
    try {
        plan->draws.push_back({image, placed, source, -1, placed, 0, 0});
    }
    catch (...) {
        fz_throw(ctx, FZ_ERROR_MEMORY, "no memory for the band's images");
    }
}

// Notes an image a pattern cell draws while the plan is learnt that no decode is planned for
// (scalable ones): the draw device decodes it there through the store, and later draws of the
// page may be handed that decode.
void noteDrawInCell(fz_context* ctx, BandImagePlan* plan, fz_image* image)
{
    if (std::find(plan->inCells.begin(), plan->inCells.end(), image) != plan->inCells.end())
        return;
    try {
        plan->inCells.push_back(image);
    }
    catch (...) {
        fz_throw(ctx, FZ_ERROR_MEMORY, "no memory for the band's images");
    }
}

// Draws of one image alike in transform and area, and the decode they make from a store that
// holds nothing of the image.
struct DrawKind
{
    fz_image* image;
    fz_matrix placed;
    fz_irect source;
    int l2factor;
    fz_irect rect;
};

// Keeps the draws of images drawn more than once, and notes their kinds (kinds[i] for
// draws[i]).
void keepRepeated(std::vector<PlannedDraw>& draws, std::vector<DrawKind>& kinds,
                  std::vector<size_t>& kindOf)
{
    std::vector<fz_image*> once, again;
    for (const PlannedDraw& d : draws) {
        if (std::find(again.begin(), again.end(), d.image) != again.end())
            continue;
        const auto seen = std::find(once.begin(), once.end(), d.image);
        if (seen == once.end())
            once.push_back(d.image);
        else
            again.push_back(d.image);
    }
    draws.erase(std::remove_if(draws.begin(), draws.end(),
                               [&](const PlannedDraw& d) {
                                   return std::find(again.begin(), again.end(), d.image) ==
                                          again.end();
                               }),
                draws.end());
    for (const PlannedDraw& d : draws) {
        size_t k = kinds.size();
        // Repeats of one placement come together: the newest kinds are looked at first.
        for (size_t j = kinds.size(); j-- > 0;)
            if (kinds[j].image == d.image && sameRect(kinds[j].source, d.source) &&
                kinds[j].placed.a == d.placed.a && kinds[j].placed.b == d.placed.b &&
                kinds[j].placed.c == d.placed.c && kinds[j].placed.d == d.placed.d) {
                k = j;
                break;
            }
        if (k == kinds.size())
            kinds.push_back({d.image, d.placed, d.source, 0, {0, 0, 0, 0}});
        kindOf.push_back(k);
    }
}

// The images whose draws make decodes of more than one subsampling level or area: only there
// can the store hand a draw another draw's decode. Only their draws are kept.
std::vector<fz_image*> sharingDecodes(std::vector<PlannedDraw>& draws,
                                      const std::vector<DrawKind>& kinds,
                                      const std::vector<size_t>& kindOf)
{
    // Each kind against the image's first.
    std::vector<size_t> firsts;
    std::vector<fz_image*> sharing;
    for (size_t i = 0; i < kinds.size(); ++i) {
        const DrawKind& k = kinds[i];
        const auto first = std::find_if(firsts.begin(), firsts.end(),
                                        [&](size_t j) { return kinds[j].image == k.image; });
        if (first == firsts.end())
            firsts.push_back(i);
        else if ((kinds[*first].l2factor != k.l2factor || !sameRect(kinds[*first].rect, k.rect)) &&
                 std::find(sharing.begin(), sharing.end(), k.image) == sharing.end())
            sharing.push_back(k.image);
    }
    std::vector<PlannedDraw> kept;
    for (size_t i = 0; i < draws.size(); ++i)
        if (std::find(sharing.begin(), sharing.end(), kinds[kindOf[i]].image) != sharing.end())
            kept.push_back(draws[i]);
    draws.swap(kept);
    return sharing;
}

// The decode each kind of draw makes from an empty store: asked through a stand-in of its own.
void ownDecodes(fz_context* ctx, std::vector<DrawKind>& kinds)
{
    BandImagePlan* scratch = new (std::nothrow) BandImagePlan;
    if (!scratch)
        fz_throw(ctx, FZ_ERROR_MEMORY, "no memory for the band's images");
    fz_image* standIn = nullptr;
    fz_var(standIn);
    fz_try(ctx)
    {
        for (DrawKind& k : kinds) {
            bool parts = true;
            decodesParts(ctx, k.image, parts);
            standIn = newStandIn(ctx, k.image, scratch, nullptr, parts);
            fz_matrix ctm = k.placed;
            fz_drop_pixmap(ctx, fz_get_pixmap_from_image(ctx, standIn, &k.source, &ctm, nullptr,
                                                         nullptr));
            fz_drop_image(ctx, standIn);
            standIn = nullptr;
            k.l2factor = scratch->decodes.back().l2factor;
            k.rect = scratch->decodes.back().rect;
        }
    }
    fz_always(ctx)
    {
        fz_drop_image(ctx, standIn);
        delete scratch;
    }
    fz_catch(ctx)
        fz_rethrow(ctx);
}

// Keeps the draws of images whose look can depend on earlier draws, and asks a store that
// starts empty for each of them in the page's order, through stand-ins: the decode each is
// handed is the one the page drawn whole hands it. False when there are none.
bool planDecodes(fz_context* ctx, BandImagePlan* plan)
{
    std::vector<PlannedDraw>& draws = plan->draws;
    std::vector<DrawKind> kinds;
    std::vector<size_t> kindOf;
    const std::vector<fz_image*>& inCells = plan->inCells;
    draws.erase(std::remove_if(draws.begin(), draws.end(),
                               [&](const PlannedDraw& d) {
                                   return std::find(inCells.begin(), inCells.end(), d.image) !=
                                          inCells.end();
                               }),
                draws.end());
    try {
        keepRepeated(draws, kinds, kindOf);
    }
    catch (...) {
        fz_throw(ctx, FZ_ERROR_MEMORY, "no memory for the band's images");
    }
    if (draws.empty())
        return false;
    ownDecodes(ctx, kinds);
    std::vector<fz_image*> several;
    std::vector<fz_image*> standIns;
    try {
        several = sharingDecodes(draws, kinds, kindOf);
        plan->images = several;
        standIns.assign(several.size(), nullptr);
    }
    catch (...) {
        fz_throw(ctx, FZ_ERROR_MEMORY, "no memory for the band's images");
    }
    if (draws.empty())
        return false;
    fz_try(ctx)
    {
        for (size_t i = 0; i < several.size(); ++i) {
            bool parts = true;
            decodesParts(ctx, several[i], parts);
            standIns[i] = newStandIn(ctx, several[i], plan, nullptr, parts);
        }
        for (PlannedDraw& d : draws) {
            const size_t i = size_t(std::find(several.begin(), several.end(), d.image) -
                                    several.begin());
            fz_pixmap* mark = fz_get_pixmap_from_image(ctx, standIns[i], &d.source, &d.ctm,
                                                       &d.dw, &d.dh);
            // The newest decode the mark stands for: an older one's may have been reused.
            for (size_t k = plan->marks.size(); k-- > 0;)
                if (plan->marks[k] == mark) {
                    d.decode = int(k);
                    break;
                }
            fz_drop_pixmap(ctx, mark);
        }
    }
    fz_always(ctx)
    {
        for (fz_image* s : standIns)
            fz_drop_image(ctx, s);
        plan->marks.clear();
    }
    fz_catch(ctx)
        fz_rethrow(ctx);
    for (PlannedDecode& e : plan->decodes)
        fz_keep_image(ctx, e.image);
    plan->holdsImages = true;
    return true;
}

void dropDecoded(fz_context* ctx, BandImagePlan* plan, PlannedDecode& e)
{
    plan->bytes -= e.bytes;
    fz_drop_pixmap(ctx, e.tile);
    e.tile = nullptr;
    e.bytes = 0;
}

// The pixels of a planned decode: kept from an earlier band, else decoded now and kept, the
// oldest going first past the limit.
fz_pixmap* plannedTile(fz_context* ctx, BandImagePlan* plan, PlannedDecode& e)
{
    e.used = ++plan->clock;
    if (e.tile)
        return fz_keep_pixmap(ctx, e.tile);
    fz_image* standIn = newStandIn(ctx, e.image, plan, &e, true);
    fz_pixmap* tile = nullptr;
    fz_try(ctx)
        tile = fz_get_pixmap_from_image(ctx, standIn, nullptr, nullptr, nullptr, nullptr);
    fz_always(ctx)
        fz_drop_image(ctx, standIn);
    fz_catch(ctx)
        fz_rethrow(ctx);
    const size_t bytes = size_t(fz_pixmap_stride(ctx, tile)) * size_t(fz_pixmap_height(ctx, tile));
    if (bytes > kMaxBandImageBytes)
        return tile;
    while (plan->bytes + bytes > kMaxBandImageBytes) {
        PlannedDecode* oldest = nullptr;
        for (PlannedDecode& k : plan->decodes)
            if (k.tile && (!oldest || k.used < oldest->used))
                oldest = &k;
        if (!oldest)
            break;
        dropDecoded(ctx, plan, *oldest);
    }
    e.tile = fz_keep_pixmap(ctx, tile);
    e.bytes = bytes;
    plan->bytes += bytes;
    return tile;
}

// The pixels the page drawn whole decodes for this draw, with the transform and size that go
// with them; null when the plan has none for it and the store is asked as before.
fz_pixmap* plannedPixels(fz_context* ctx, fz_device* dev, fz_image* image,
                         const fz_irect& source, fz_matrix& ctm, int& dw, int& dh,
                         const PlannedDecode*& planned)
{
    BandImagePlan* plan = self(dev)->plan;
    if (!plan ||
        std::find(plan->images.begin(), plan->images.end(), image) == plan->images.end())
        return nullptr;
    const std::vector<PlannedDraw>& draws = plan->draws;
    const size_t count = draws.size();
    // Bands meet the page's draws in its order, some left out.
    for (size_t n = 0; n < count; ++n) {
        const size_t i = (plan->next + n) % count;
        const PlannedDraw& d = draws[i];
        if (d.image != image || !sameMatrix(d.placed, ctm) || !sameRect(d.source, source))
            continue;
        plan->next = i + 1;
        if (d.decode < 0)
            return nullptr;
        fz_pixmap* tile = plannedTile(ctx, plan, plan->decodes[size_t(d.decode)]);
        planned = &plan->decodes[size_t(d.decode)];
        ctm = d.ctm;
        dw = d.dw;
        dh = d.dh;
        return tile;
    }
    return nullptr;
}

// Hands the image to the draw device; one with a planned decode goes as an image of its own
// that gives the draw device those pixels, whatever part of it the band asks for.
void forwardImage(fz_context* ctx, fz_device* dev, const ImageCall& c,
                  const PlannedDecode* planned, fz_pixmap* tile)
{
    if (!planned) {
        forward(ctx, dev, c, c.image, c.ctm);
        return;
    }
    fz_image* standIn = newStandIn(ctx, c.image, nullptr, planned, true);
    reinterpret_cast<StandIn*>(standIn)->ready = tile;
    fz_try(ctx)
        forward(ctx, dev, c, standIn, c.ctm);
    fz_always(ctx)
        fz_drop_image(ctx, standIn);
    fz_catch(ctx)
        fz_rethrow(ctx);
}

// A draw inside a pattern cell: the draw device paints it into the cell's own pixels, which
// no band cuts, so only its decode is the page's: the one planned for it, else the store's.
void paintInCell(fz_context* ctx, fz_device* dev, const ImageCall& c)
{
    fz_image* image = c.image;
    const fz_matrix placed = fz_gridfit_matrix(target(dev)->flags & FZ_DEVFLAG_GRIDFIT_AS_TILED,
                                               c.ctm);
    const fz_irect source = sourceArea(placed, image, state(dev).scissors.back());
    if (self(dev)->recording) {
        if (!fz_is_empty_irect(source))
            noteDraw(ctx, self(dev)->recording, image, placed, source);
        paintNothing(ctx, dev, c);
        return;
    }
    fz_matrix ctm = placed;
    int dw = 0, dh = 0;
    const PlannedDecode* planned = nullptr;
    fz_pixmap* tile = fz_is_empty_irect(source)
                          ? nullptr
                          : plannedPixels(ctx, dev, image, source, ctm, dw, dh, planned);
    if (!tile) {
        forward(ctx, dev, c, image, c.ctm);
        return;
    }
    fz_try(ctx)
        forwardImage(ctx, dev, c, planned, tile);
    fz_always(ctx)
        fz_drop_pixmap(ctx, tile);
    fz_catch(ctx)
        fz_rethrow(ctx);
}

void paintImage(fz_context* ctx, fz_device* dev, const ImageCall& c)
{
    fz_image* image = c.image;
    const BandState& s = state(dev);
    if (image->scalable || image->w <= 0 || image->h <= 0) {
        if (self(dev)->recording && s.tiles > 0 && image->scalable)
            noteDrawInCell(ctx, self(dev)->recording, image);
        forward(ctx, dev, c, image, c.ctm);
        return;
    }
    if (s.tiles > 0) {
        paintInCell(ctx, dev, c);
        return;
    }
    // The draw device fits the image to whole pixels, decodes the part of it the clip shows,
    // and paints a clip's mask only inside the image.
    const fz_matrix placed = fz_gridfit_matrix(target(dev)->flags & FZ_DEVFLAG_GRIDFIT_AS_TILED,
                                               c.ctm);
    const fz_irect clip = s.scissors.back();
    const fz_irect source = sourceArea(placed, image, clip);
    fz_irect whole = clip;
    if (c.use == kClipMask)
        whole = fz_intersect_irect(
            fz_intersect_irect(whole, scissorOf(c.scissor)),
            fz_irect_from_rect(fz_transform_rect(fz_unit_rect, placed)));
    if (fz_is_empty_irect(source) || fz_is_empty_irect(whole)) {
        paintNothing(ctx, dev, c);
        return;
    }
    if (self(dev)->recording) {
        noteDraw(ctx, self(dev)->recording, image, placed, source);
        paintNothing(ctx, dev, c);
        return;
    }
    const size_t bytes = size_t(source.x1 - source.x0) * size_t(source.y1 - source.y0) *
                         size_t(image->n + 1);
    if (bytes > kMaxBandImageBytes) {
        forward(ctx, dev, c, image, c.ctm);
        return;
    }
    fz_matrix ctm = placed;
    int dw = 0, dh = 0;
    const PlannedDecode* planned = nullptr;
    fz_pixmap* tile = plannedPixels(ctx, dev, image, source, ctm, dw, dh, planned);
    if (!tile)
        tile = fz_get_pixmap_from_image(ctx, image, &source, &ctm, &dw, &dh);
    fz_try(ctx)
    {
        const bool lerpAllowed = !(target(dev)->hints & FZ_DONT_INTERPOLATE_IMAGES);
        // Scaled down, the draw device resamples the decoded pixels on the page's own grid,
        // fitted to whole pixels when painted opaque.
        if (lerpAllowed && dw < tile->w && dh < tile->h) {
            if (!scalesAlongAxes(ctm)) {
                if (!paintReducedTurned(ctx, dev, c, tile, ctm, dw, dh, whole))
                    forwardImage(ctx, dev, c, planned, tile);
            }
            else if (c.use == kClipMask || c.alpha == 1)
                forwardDecoded(ctx, dev, c, tile, ctm);
            else
                forwardImage(ctx, dev, c, planned, tile);
        }
        else if (!paintWalked(ctx, dev, c, tile, ctm, whole))
            forwardImage(ctx, dev, c, planned, tile);
    }
    fz_always(ctx)
        fz_drop_pixmap(ctx, tile);
    fz_catch(ctx)
        fz_rethrow(ctx);
}

void fillImage(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha,
               fz_color_params params)
{
    if (alpha == 0)
        return;
    paintImage(ctx, dev, {kFill, image, ctm, alpha, params, nullptr, nullptr, fz_infinite_rect});
}

void fillImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm,
                   fz_colorspace* cs, const float* color, float alpha, fz_color_params params)
{
    if (alpha == 0)
        return;
    paintImage(ctx, dev, {kFillMask, image, ctm, alpha, params, cs, color, fz_infinite_rect});
}

void clipImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm,
                   fz_rect scissor)
{
    paintImage(ctx, dev, {kClipMask, image, ctm, 1, fz_default_color_params, nullptr, nullptr,
                          scissor});
    fz_irect r = fz_irect_from_rect(fz_transform_rect(fz_unit_rect, ctm));
    pushScissor(dev, fz_intersect_irect(r, scissorOf(scissor)));
}

// ---- Everything else goes straight through, clips and groups noted ---------------------------

void closeDevice(fz_context* ctx, fz_device* dev)
{
    fz_close_device(ctx, target(dev));
}

void dropDevice(fz_context* ctx, fz_device* dev)
{
    fz_drop_default_colorspaces(ctx, self(dev)->defaults);
    if (self(dev)->state)
        self(dev)->state->cover.Drop(ctx);
    delete self(dev)->state;
    self(dev)->state = nullptr;
}

// ---- Paths -----------------------------------------------------------------------------------

// The pixels the whole page lets a clip touch: its clips so far and the clip's own scissor.
fz_irect clipArea(fz_device* dev, fz_rect scissor)
{
    return fz_intersect_irect(state(dev).scissors.back(), scissorOf(scissor));
}

// Without antialiasing the draw device paints a colour with alpha onto CMYK pixels with alpha
// taking each pixel's new alpha from the next pixel's cyan. Such paths are painted through a
// clip, which blends them soundly; not in groups that keep a group alpha, which the draw device
// paints for such a path as if it were opaque and for a clip by its alpha, nor in knockout
// groups, where it paints a path's shape otherwise than a clip's. Pattern cells are drawn
// whole into pixels of their own, and nothing is drawn while the page is learnt.
bool mendsAliasedAlpha(fz_context* ctx, fz_device* dev, float alpha)
{
    const BandState& s = state(dev);
    if (fz_graphics_aa_level(ctx) != 0 || alpha >= 1 || s.tiles > 0 ||
        (s.keeps.back() & (kGroupAlpha | kShape)) || self(dev)->recording)
        return false;
    fz_colorspace* model = s.models.back();
    const bool withAlpha = self(dev)->alpha || s.models.size() > 1;
    return model && fz_colorspace_n(ctx, model) == 4 && !s.planes.back() && withAlpha;
}

// The band's rows of a mended path's coverage, converted as on the whole page (the band's own
// cuts would move its slanted edges); null when the path goes to the draw device as it is.
// Other paths go as the band cuts them: converting each slanted one over the whole page's
// area costs four to eight times its drawing on pages of large slanted shapes, for edges that
// move by a step of antialiasing, or by a pixel without it.
fz_pixmap* coverInBand(fz_context* ctx, fz_device* dev, const fz_path* path,
                       const fz_stroke_state* stroke, int evenOdd, fz_matrix ctm, float alpha)
{
    if (!mendsAliasedAlpha(ctx, dev, alpha))
        return nullptr;
    BandState& s = state(dev);
    const fz_irect touched = s.cover.Flatten(ctx, path, stroke, ctm, s.scissors.back());
    const fz_irect part = fz_intersect_irect(touched, self(dev)->band);
    if (fz_is_empty_irect(part))
        return nullptr;
    return s.cover.Coverage(ctx, part, evenOdd);
}

// A coverage as a mask image placed one to one on its pixels; takes the coverage.
fz_image* coverImage(fz_context* ctx, fz_pixmap* cover, fz_matrix& placed)
{
    placed = fz_make_matrix(float(cover->w), 0, 0, float(cover->h), float(cover->x),
                            float(cover->y));
    fz_image* image = nullptr;
    fz_try(ctx)
        image = fz_new_image_from_pixmap(ctx, cover, nullptr);
    fz_always(ctx)
        fz_drop_pixmap(ctx, cover);
    fz_catch(ctx)
        fz_rethrow(ctx);
    return image;
}

// The draw device makes a clip of a mask's coverage as it makes one of a path.
void clipCover(fz_context* ctx, fz_device* dev, fz_pixmap* cover, fz_rect scissor)
{
    fz_matrix placed;
    fz_image* image = coverImage(ctx, cover, placed);
    fz_try(ctx)
        fz_clip_image_mask(ctx, target(dev), image, placed, scissor);
    fz_always(ctx)
        fz_drop_image(ctx, image);
    fz_catch(ctx)
        fz_rethrow(ctx);
}

// A path painted with alpha blends each pixel by its coverage times alpha; a clip blends by
// its mask's value widened to 256 steps. The coverage becomes the mask that blends alike: a
// coverage without antialiasing is whole or none, so the step is alpha's (widened), never the
// one step no mask value gives (128).
void takeAlpha(fz_pixmap* cover, float alpha)
{
    const auto level = static_cast<unsigned char>(alpha * 255);
    const int sa = FZ_EXPAND(level);
    unsigned char* row = cover->samples;
    for (int y = 0; y < cover->h; ++y, row += cover->stride)
        for (int x = 0; x < cover->w; ++x) {
            const int t = FZ_COMBINE(FZ_EXPAND(row[x]), sa);
            row[x] = static_cast<unsigned char>(t < 128 ? t : t - 1);
        }
}

// The colour painted whole through a clip of the coverage blends as the path painted with
// its coverage does; a mask painted with a colour would round otherwise.
void fillCover(fz_context* ctx, fz_device* dev, fz_pixmap* cover, fz_colorspace* cs,
               const float* color, fz_color_params params)
{
    const fz_irect part = fz_pixmap_bbox(ctx, cover);
    clipCover(ctx, dev, cover, fz_infinite_rect);
    fz_path* rect = nullptr;
    fz_var(rect);
    fz_try(ctx)
    {
        rect = fz_new_path(ctx);
        fz_rectto(ctx, rect, float(part.x0), float(part.y0), float(part.x1), float(part.y1));
        fz_fill_path(ctx, target(dev), rect, 0, fz_identity, cs, color, 1, params);
    }
    fz_always(ctx)
    {
        fz_drop_path(ctx, rect);
        fz_pop_clip(ctx, target(dev));
    }
    fz_catch(ctx)
        fz_rethrow(ctx);
}

// Paints a path's coverage in the band with a colour and alpha as the draw device paints the
// path; takes the coverage.
void paintCover(fz_context* ctx, fz_device* dev, fz_pixmap* cover, fz_colorspace* cs,
                const float* color, float alpha, fz_color_params params)
{
    takeAlpha(cover, alpha);
    fillCover(ctx, dev, cover, cs, color, params);
}

// Without antialiasing the draw device paints a path with alpha in a group that keeps a group
// alpha (one that is not isolated, as every blend mode but Normal draws in) as if it were
// opaque. There the path is painted opaque in an isolated group of its own that carries the
// alpha; knockout groups keep their own rule.
bool groupsAliasedAlpha(fz_context* ctx, fz_device* dev, float alpha)
{
    const BandState& s = state(dev);
    return fz_graphics_aa_level(ctx) == 0 && alpha > 0 && alpha < 1 &&
           (s.keeps.back() & (kGroupAlpha | kShape)) == kGroupAlpha && !self(dev)->recording;
}

// Paints a path (stroked when stroke is given) with its colour and alpha.
void paintPath(fz_context* ctx, fz_device* dev, const fz_path* path,
               const fz_stroke_state* stroke, int evenOdd, fz_matrix ctm, fz_colorspace* cs,
               const float* color, float alpha, fz_color_params params)
{
    fz_device* to = target(dev);
    const bool grouped = groupsAliasedAlpha(ctx, dev, alpha);
    if (grouped)
        fz_begin_group(ctx, to, fz_bound_path(ctx, path, stroke, ctm), nullptr, 1, 0,
                       FZ_BLEND_NORMAL, alpha);
    const float painted = grouped ? 1 : alpha;
    if (stroke)
        fz_stroke_path(ctx, to, path, stroke, ctm, cs, color, painted, params);
    else
        fz_fill_path(ctx, to, path, evenOdd, ctm, cs, color, painted, params);
    if (grouped)
        fz_end_group(ctx, to);
}

void fillPath(fz_context* ctx, fz_device* dev, const fz_path* path, int evenOdd, fz_matrix ctm,
              fz_colorspace* cs, const float* color, float alpha, fz_color_params params)
{
    fz_pixmap* cover = nullptr;
    if (alpha > 0)
        cover = coverInBand(ctx, dev, path, nullptr, evenOdd, ctm, alpha);
    if (cover)
        paintCover(ctx, dev, cover, cs, color, alpha, params);
    else
        paintPath(ctx, dev, path, nullptr, evenOdd, ctm, cs, color, alpha, params);
}

void strokePath(fz_context* ctx, fz_device* dev, const fz_path* path,
                const fz_stroke_state* stroke, fz_matrix ctm, fz_colorspace* cs,
                const float* color, float alpha, fz_color_params params)
{
    fz_pixmap* cover = nullptr;
    if (alpha > 0)
        cover = coverInBand(ctx, dev, path, stroke, 0, ctm, alpha);
    if (cover)
        paintCover(ctx, dev, cover, cs, color, alpha, params);
    else
        paintPath(ctx, dev, path, stroke, 0, ctm, cs, color, alpha, params);
}

void clipPath(fz_context* ctx, fz_device* dev, const fz_path* path, int evenOdd, fz_matrix ctm,
              fz_rect scissor)
{
    // The pixels the draw device lets the clip touch on the whole page.
    const fz_irect whole =
        state(dev).cover.Flatten(ctx, path, nullptr, ctm, clipArea(dev, scissor));
    fz_clip_path(ctx, target(dev), path, evenOdd, ctm, scissor);
    pushScissor(dev, whole);
}

void clipStrokePath(fz_context* ctx, fz_device* dev, const fz_path* path,
                    const fz_stroke_state* stroke, fz_matrix ctm, fz_rect scissor)
{
    const fz_irect whole =
        state(dev).cover.Flatten(ctx, path, stroke, ctm, clipArea(dev, scissor));
    fz_clip_stroke_path(ctx, target(dev), path, stroke, ctm, scissor);
    pushScissor(dev, whole);
}

void fillText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm,
              fz_colorspace* cs, const float* color, float alpha, fz_color_params params)
{
    fz_fill_text(ctx, target(dev), text, ctm, cs, color, alpha, params);
}

void strokeText(fz_context* ctx, fz_device* dev, const fz_text* text,
                const fz_stroke_state* stroke, fz_matrix ctm, fz_colorspace* cs,
                const float* color, float alpha, fz_color_params params)
{
    fz_stroke_text(ctx, target(dev), text, stroke, ctm, cs, color, alpha, params);
}

void clipText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm,
              fz_rect scissor)
{
    fz_clip_text(ctx, target(dev), text, ctm, scissor);
    const fz_irect r = fz_irect_from_rect(fz_bound_text(ctx, text, nullptr, ctm));
    pushScissor(dev, fz_intersect_irect(r, scissorOf(scissor)));
}

void clipStrokeText(fz_context* ctx, fz_device* dev, const fz_text* text,
                    const fz_stroke_state* stroke, fz_matrix ctm, fz_rect scissor)
{
    fz_clip_stroke_text(ctx, target(dev), text, stroke, ctm, scissor);
    const fz_irect r = fz_irect_from_rect(fz_bound_text(ctx, text, stroke, ctm));
    pushScissor(dev, fz_intersect_irect(r, scissorOf(scissor)));
}

void ignoreText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm)
{
    fz_ignore_text(ctx, target(dev), text, ctm);
}

// ---- Shadings --------------------------------------------------------------------------------

// The draw device builds a shading's mesh from the area it may paint, which a band cuts, and
// walks each triangle from the first row it paints, stepping its edges and values row by row.
// Here the mesh is built from the area the whole page gives the shading and each triangle is
// walked from the row the whole page starts it at, painting the band's rows only; the band's
// pixels then go to the draw device as an image placed one to one.
struct ShadeMesh
{
    const fz_shade* shade;
    fz_irect whole;           // where the whole page lets the shading paint
    fz_pixmap* pixels;        // the band's part: values, then coverage
    int values;               // per vertex: the function's input, or the colour's components
    fz_colorspace* from;      // the shading's colours
    fz_colorspace* model;     // the drawing's
    fz_color_params params;
};

const int kMaxValues = FZ_MAX_COLORS;

// A float truncated to int as the processor's conversion gives it: out of range, INT_MIN.
int truncated(float f)
{
    return f >= -2147483648.0f && f < 2147483648.0f ? int(f) : INT_MIN;
}

// An edge at a row: x and the values in 16.16 fixed point, and their steps per row.
struct MeshEdge
{
    float x, dx;
    int v[kMaxValues], dv[kMaxValues];

    MeshEdge(const float* top, const float* bottom, float y, int n)
    {
        const float r = 1.0f / (bottom[1] - top[1]);
        const float t = (y - top[1]) * r;
        float diff = bottom[0] - top[0];
        x = top[0] + diff * t;
        dx = diff * r;
        for (int i = 0; i < n; ++i) {
            diff = bottom[i + 2] - top[i + 2];
            v[i] = truncated(65536.0f * (top[i + 2] + diff * t));
            dv[i] = truncated(65536.0f * diff * r);
        }
    }
    void step(int n)
    {
        x += dx;
        for (int i = 0; i < n; ++i)
            v[i] = int(uint32_t(v[i]) + uint32_t(dv[i]));
    }
};

// One row from fx0 up to fx1 as the whole page paints it, from the left of its area; only the
// band's pixels are written.
void meshRow(ShadeMesh& m, int y, int fx0, int fx1, const int* v0, const int* v1)
{
    if (fx0 > fx1) {
        std::swap(fx0, fx1);
        std::swap(v0, v1);
    }
    else if (fx0 == fx1)
        return;
    if (fx0 >= m.whole.x1 || fx1 <= m.whole.x0)
        return;
    fz_pixmap* pix = m.pixels;
    const int x0 = std::max(fx0, m.whole.x0), x1 = std::min(fx1, m.whole.x1);
    const int from = std::max(x0, pix->x), to = std::min(x1, pix->x + pix->w);
    if (from >= to)
        return;
    const int n = m.values;
    const float div = 1.0f / float(fx1 - fx0);
    const float mul = float(x0 - fx0);
    int c[kMaxValues], dc[kMaxValues];
    for (int k = 0; k < n; ++k) {
        dc[k] = truncated(float(int64_t(v1[k]) - v0[k]) * div);
        c[k] = truncated(float(v0[k]) + float(dc[k]) * mul);
    }
    unsigned char* p = pix->samples + size_t(y - pix->y) * size_t(pix->stride) +
                       size_t(from - pix->x) * size_t(pix->n);
    for (int x = from; x < to; ++x) {
        const uint32_t steps = uint32_t(x - x0);
        for (int k = 0; k < n; ++k)
            *p++ = (unsigned char)(int(uint32_t(c[k]) + uint32_t(dc[k]) * steps) >> 16);
        *p++ = 255;
    }
}

void meshTriangle(fz_context*, void* arg, fz_vertex* a, fz_vertex* b, fz_vertex* c)
{
    ShadeMesh& m = *static_cast<ShadeMesh*>(arg);
    const float* v[3] = {reinterpret_cast<const float*>(a), reinterpret_cast<const float*>(b),
                         reinterpret_cast<const float*>(c)};
    int top = 0, bot = 0;
    if (v[1][1] < v[0][1])
        top = 1;
    else
        bot = 1;
    if (v[2][1] < v[top][1])
        top = 2;
    else if (v[2][1] > v[bot][1])
        bot = 2;
    if (v[top][1] == v[bot][1])
        return;
    const fz_irect& w = m.whole;
    if (v[bot][1] < float(w.y0) || v[top][1] > float(w.y1))
        return;
    const int mid = 3 ^ top ^ bot;
    const int n = m.values;
    const float bandTop = float(m.pixels->y), bandEnd = float(m.pixels->y + m.pixels->h);
    float y = std::ceil(std::max(float(w.y0), v[top][1]));
    float y1 = std::ceil(std::min(float(w.y1), v[mid][1]));
    if (y >= bandEnd)
        return;
    MeshEdge e0(v[top], v[bot], y, n);
    if (y < y1) {
        MeshEdge e1(v[top], v[mid], y, n);
        do {
            if (y >= bandTop)
                meshRow(m, int(y), truncated(e0.x), truncated(e1.x), e0.v, e1.v);
            e0.step(n);
            e1.step(n);
            ++y;
        } while (y < y1 && y < bandEnd);
    }
    y1 = std::min(std::ceil(std::min(float(w.y1), v[bot][1])), bandEnd);
    if (y < y1) {
        MeshEdge e1(v[mid], v[bot], y, n);
        for (;;) {
            if (y >= bandTop)
                meshRow(m, int(y), truncated(e0.x), truncated(e1.x), e0.v, e1.v);
            ++y;
            if (y >= y1)
                break;
            e0.step(n);
            e1.step(n);
        }
    }
}

void meshVertex(fz_context* ctx, void* arg, fz_vertex* v, const float* input)
{
    ShadeMesh& m = *static_cast<ShadeMesh*>(arg);
    const fz_shade* shade = m.shade;
    if (shade->use_function) {
        float f = input[0];
        if (shade->type >= 4 && shade->type <= 7)
            f = (f - shade->u.m.c0[0]) / (shade->u.m.c1[0] - shade->u.m.c0[0]);
        v->c[0] = f * 255;
        return;
    }
    fz_convert_color(ctx, m.from, input, m.model, v->c, nullptr, m.params);
    for (int i = 0; i < m.values; ++i)
        v->c[i] *= 255;
}

// The function's colours at the painted inputs, in the function's own space when it is a
// separation or DeviceN space and in the drawing's otherwise, as the draw device takes them.
fz_pixmap* shadeColours(fz_context* ctx, const fz_shade* shade, fz_colorspace* from,
                        fz_colorspace* model, fz_pixmap* inputs, fz_color_params params)
{
    const bool own = fz_colorspace_is_device_n(ctx, from);
    fz_colorspace* to = own ? from : model;
    const int n = fz_colorspace_n(ctx, to), cn = fz_colorspace_n(ctx, from);
    unsigned char table[256][FZ_MAX_COLORS + 1];
    if (own)
        for (int i = 0; i < 256; ++i) {
            for (int k = 0; k < n; ++k)
                table[i][k] = (unsigned char)fz_clampi(int(255 * shade->function[i][k]), 0, 255);
            table[i][n] = 255;
        }
    else {
        float colour[FZ_MAX_COLORS];
        for (int i = 0; i < 256; ++i) {
            fz_convert_color(ctx, from, shade->function[i], to, colour, nullptr, params);
            for (int k = 0; k < n; ++k)
                table[i][k] = (unsigned char)(colour[k] * 255);
            table[i][n] = (unsigned char)(shade->function[i][cn] * 255);
        }
    }
    fz_pixmap* out = fz_new_pixmap_with_bbox(ctx, to, fz_pixmap_bbox(ctx, inputs), nullptr, 1);
    for (int y = 0; y < inputs->h; ++y) {
        const unsigned char* s = inputs->samples + size_t(y) * size_t(inputs->stride);
        unsigned char* d = out->samples + size_t(y) * size_t(out->stride);
        for (int x = 0; x < inputs->w; ++x, s += 2) {
            const unsigned char* t = table[s[0]];
            const int a = own ? s[1] : fz_mul255(s[1], t[n]);
            for (int k = 0; k < n; ++k)
                *d++ = (unsigned char)fz_mul255(t[k], a);
            *d++ = (unsigned char)a;
        }
    }
    return out;
}

// A shading's background fills the area the shading may paint before the shading is painted
// over it: the band's pixels are laid over the background colour, as the draw device takes it.
void underBackground(fz_context* ctx, const fz_shade* shade, fz_colorspace* model,
                     fz_pixmap* pixels, fz_color_params params)
{
    float colour[FZ_MAX_COLORS] = {0};
    fz_convert_color(ctx, shade->colorspace, shade->background, model, colour, nullptr, params);
    const int n = fz_colorspace_n(ctx, model);
    unsigned char background[FZ_MAX_COLORS];
    for (int k = 0; k < n; ++k)
        background[k] = (unsigned char)(colour[k] * 255);
    for (int y = 0; y < pixels->h; ++y) {
        unsigned char* p = pixels->samples + size_t(y) * size_t(pixels->stride);
        for (int x = 0; x < pixels->w; ++x, p += n + 1) {
            const int uncovered = 255 - p[n];
            for (int k = 0; k < n; ++k)
                p[k] = (unsigned char)(p[k] + fz_mul255(background[k], uncovered));
            p[n] = 255;
        }
    }
}

// The band's pixels of a shading painted as the whole page paints it, over the area the whole
// page gives it, over its background when it has one; null when it is drawn as it comes
// (pattern cells, masks).
fz_pixmap* shadeInBand(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm,
                       fz_color_params params)
{
    const BandState& s = state(dev);
    fz_colorspace* model = s.models.back();
    if (self(dev)->recording || s.tiles > 0 || !model || !shade->colorspace ||
        fz_colorspace_is_indexed(ctx, shade->colorspace))
        return nullptr;
    const fz_irect whole = fz_intersect_irect(
        fz_irect_from_rect(fz_bound_shade(ctx, shade, ctm)), s.scissors.back());
    const fz_irect part = fz_intersect_irect(whole, self(dev)->band);
    if (fz_is_empty_irect(part))
        return nullptr;
    fz_colorspace* from = defaultFor(ctx, self(dev)->defaults, shade->colorspace);
    ShadeMesh m;
    m.shade = shade;
    m.whole = whole;
    m.values = shade->use_function ? 1 : fz_colorspace_n(ctx, model);
    m.from = from;
    m.model = model;
    m.params = params;
    // Colours kept in a DeviceN space, and so a background there, are drawn as they come.
    if (fz_colorspace_is_device_n(ctx, from) && (!shade->use_function || shade->use_background))
        return nullptr;
    fz_pixmap* pixels = nullptr;
    fz_pixmap* colours = nullptr;
    fz_var(pixels);
    fz_var(colours);
    fz_try(ctx)
    {
        // With a function: its inputs and coverage, as a gray pixmap with alpha holds them.
        pixels = fz_new_pixmap_with_bbox(ctx, shade->use_function ? fz_device_gray(ctx) : model,
                                         part, nullptr, 1);
        fz_clear_pixmap(ctx, pixels);
        m.pixels = pixels;
        fz_process_shade(ctx, shade, fz_concat(shade->matrix, ctm), fz_rect_from_irect(whole),
                         meshVertex, meshTriangle, &m);
        if (shade->use_function) {
            colours = shadeColours(ctx, shade, from, model, pixels, params);
            fz_drop_pixmap(ctx, pixels);
            pixels = colours;
            colours = nullptr;
        }
        if (shade->use_background)
            underBackground(ctx, shade, model, pixels, params);
    }
    fz_catch(ctx)
    {
        fz_drop_pixmap(ctx, pixels);
        fz_rethrow(ctx);
    }
    return pixels;
}

void fillShade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha,
               fz_color_params params)
{
    if (alpha <= 0)
        return;
    fz_pixmap* pixels = shadeInBand(ctx, dev, shade, ctm, params);
    if (!pixels) {
        fz_fill_shade(ctx, target(dev), shade, ctm, alpha, params);
        return;
    }
    fz_image* image = nullptr;
    fz_var(image);
    fz_try(ctx)
    {
        image = fz_new_image_from_pixmap(ctx, pixels, nullptr);
        const fz_matrix placed = {float(pixels->w), 0, 0, float(pixels->h), float(pixels->x),
                                  float(pixels->y)};
        fz_fill_image(ctx, target(dev), image, placed, alpha, params);
    }
    fz_always(ctx)
    {
        fz_drop_image(ctx, image);
        fz_drop_pixmap(ctx, pixels);
    }
    fz_catch(ctx)
        fz_rethrow(ctx);
}

void popClip(fz_context* ctx, fz_device* dev)
{
    fz_pop_clip(ctx, target(dev));
    popScissor(dev);
}

void beginMask(fz_context* ctx, fz_device* dev, fz_rect area, int luminosity, fz_colorspace* cs,
               const float* backdrop, fz_color_params params)
{
    fz_begin_mask(ctx, target(dev), area, luminosity, cs, backdrop, params);
    // A mask is drawn in gray from luminosity, else in coverage alone (no colour space).
    state(dev).models.push_back(luminosity ? fz_device_gray(ctx) : nullptr);
    state(dev).planes.push_back(nullptr);
    state(dev).keeps.push_back(0);
    pushScissor(dev, fz_irect_from_rect(area));
}

void endMask(fz_context* ctx, fz_device* dev)
{
    fz_end_mask(ctx, target(dev));
    BandState& s = state(dev);
    if (s.models.size() > 1) {
        s.models.pop_back();
        s.planes.pop_back();
        s.keeps.pop_back();
    }
}

void beginGroup(fz_context* ctx, fz_device* dev, fz_rect area, fz_colorspace* cs, int isolated,
                int knockout, int blendmode, float alpha)
{
    fz_begin_group(ctx, target(dev), area, cs, isolated, knockout, blendmode, alpha);
    BandState& s = state(dev);
    s.models.push_back(cs ? defaultFor(ctx, self(dev)->defaults, cs) : s.models.back());
    s.planes.push_back(s.planes.back());
    s.keeps.push_back((s.keeps.back() & kShape) | (knockout ? kShape : 0) |
                      (isolated ? 0 : kGroupAlpha));
    pushScissor(dev, fz_irect_from_rect(area));
}

void endGroup(fz_context* ctx, fz_device* dev)
{
    fz_end_group(ctx, target(dev));
    BandState& s = state(dev);
    if (s.models.size() > 1) {
        s.models.pop_back();
        s.planes.pop_back();
        s.keeps.pop_back();
    }
    popScissor(dev);
}

int beginTile(fz_context* ctx, fz_device* dev, fz_rect area, fz_rect view, float xstep,
              float ystep, fz_matrix ctm, int id)
{
    // The cell is drawn into pixels of its own, clipped to the cell alone.
    BandState& s = state(dev);
    int number = id;
    try {
        if (self(dev)->cells)
            number = self(dev)->cells->idFor(id);
        s.scissors.push_back(fz_irect_from_rect(fz_transform_rect(view, ctm)));
    }
    catch (...) {
        fz_throw(ctx, FZ_ERROR_MEMORY, "no memory for the band's images");
    }
    ++s.tiles;
    return fz_begin_tile_id(ctx, target(dev), area, view, xstep, ystep, ctm, number);
}

void endTile(fz_context* ctx, fz_device* dev)
{
    BandState& s = state(dev);
    if (s.tiles > 0)
        --s.tiles;
    if (s.scissors.size() > 1)
        s.scissors.pop_back();
    fz_end_tile(ctx, target(dev));
}

void renderFlags(fz_context* ctx, fz_device* dev, int set, int clear)
{
    fz_render_flags(ctx, target(dev), set, clear);
}

void setDefaultColorspaces(fz_context* ctx, fz_device* dev, fz_default_colorspaces* spaces)
{
    fz_set_default_colorspaces(ctx, target(dev), spaces);
    fz_drop_default_colorspaces(ctx, self(dev)->defaults);
    self(dev)->defaults = fz_keep_default_colorspaces(ctx, spaces);
}

void beginLayer(fz_context* ctx, fz_device* dev, const char* name)
{
    fz_begin_layer(ctx, target(dev), name);
}

void endLayer(fz_context* ctx, fz_device* dev)
{
    fz_end_layer(ctx, target(dev));
}

}  // namespace

int BandCellIds::idFor(int id)
{
    // Above the numbers a document gives its objects.
    static std::atomic<int> next{1 << 30};
    if (id == 0)
        return 0;
    for (const std::pair<int, int>& p : mIds)
        if (p.first == id)
            return p.second;
    int fresh = next.fetch_add(1);
    if (fresh <= 0 || fresh == INT_MAX)
        fresh = 0;
    mIds.emplace_back(id, fresh);
    return fresh;
}

fz_device* newBandImageDevice(fz_context* ctx, fz_device* target, fz_pixmap* band, int width,
                              int height, BandImagePlan* plan, BandCellIds* cells)
{
    BandState* s = new (std::nothrow) BandState;
    if (!s)
        fz_throw(ctx, FZ_ERROR_MEMORY, "no memory for the band's images");
    try {
        s->scissors.push_back({0, 0, width, height});
        s->models.push_back(band->colorspace);
        s->planes.push_back(band->seps);
        s->keeps.push_back(0);
    }
    catch (...) {
        delete s;
        fz_throw(ctx, FZ_ERROR_MEMORY, "no memory for the band's images");
    }
    BandImageDevice* d = nullptr;
    fz_try(ctx)
        d = fz_new_derived_device(ctx, BandImageDevice);
    fz_catch(ctx)
    {
        delete s;
        fz_rethrow(ctx);
    }
    d->state = s;
    d->target = target;
    d->band = fz_pixmap_bbox(ctx, band);
    d->space = band->colorspace;
    d->alpha = band->alpha != 0;
    d->defaults = nullptr;
    d->plan = plan;
    d->cells = cells;
    d->recording = nullptr;
    if (plan)
        plan->next = 0;
    d->super.hints = target->hints;
    d->super.close_device = closeDevice;
    d->super.drop_device = dropDevice;
    d->super.fill_path = fillPath;
    d->super.stroke_path = strokePath;
    d->super.clip_path = clipPath;
    d->super.clip_stroke_path = clipStrokePath;
    d->super.fill_text = fillText;
    d->super.stroke_text = strokeText;
    d->super.clip_text = clipText;
    d->super.clip_stroke_text = clipStrokeText;
    d->super.ignore_text = ignoreText;
    d->super.fill_shade = fillShade;
    d->super.fill_image = fillImage;
    d->super.fill_image_mask = fillImageMask;
    d->super.clip_image_mask = clipImageMask;
    d->super.pop_clip = popClip;
    d->super.begin_mask = beginMask;
    d->super.end_mask = endMask;
    d->super.begin_group = beginGroup;
    d->super.end_group = endGroup;
    d->super.begin_tile = beginTile;
    d->super.end_tile = endTile;
    d->super.render_flags = renderFlags;
    d->super.set_default_colorspaces = setDefaultColorspaces;
    d->super.begin_layer = beginLayer;
    d->super.end_layer = endLayer;
    return &d->super;
}

namespace {

// The draw device's own flags, kept by a device that draws nothing.
void noteFlags(fz_context*, fz_device* dev, int set, int clear)
{
    dev->flags = (dev->flags | set) & ~clear;
}

}  // namespace

BandImagePlan* newBandImagePlan(fz_context* ctx, fz_display_list* list, const float ctm[6],
                                int width, int height)
{
    BandImagePlan* plan = new (std::nothrow) BandImagePlan;
    if (!plan)
        fz_throw(ctx, FZ_ERROR_MEMORY, "no memory for the band's images");
    fz_device* none = nullptr;
    fz_pixmap* band = nullptr;
    fz_device* dev = nullptr;
    fz_var(none);
    fz_var(band);
    fz_var(dev);
    volatile bool planned = false;
    fz_try(ctx)
    {
        none = fz_new_device_of_size(ctx, sizeof(fz_device));
        none->render_flags = noteFlags;
        band = fz_new_pixmap(ctx, fz_device_rgb(ctx), 1, 1, nullptr, 1);
        dev = newBandImageDevice(ctx, none, band, width, height);
        self(dev)->recording = plan;
        const fz_matrix m = fz_make_matrix(ctm[0], ctm[1], ctm[2], ctm[3], ctm[4], ctm[5]);
        fz_run_display_list(ctx, list, dev, m, fz_rect_from_irect({0, 0, width, height}),
                            nullptr);
        fz_close_device(ctx, dev);
        planned = planDecodes(ctx, plan);
    }
    fz_always(ctx)
    {
        fz_drop_device(ctx, dev);
        fz_drop_pixmap(ctx, band);
        fz_drop_device(ctx, none);
    }
    fz_catch(ctx)
    {
        dropBandImagePlan(ctx, plan);
        fz_rethrow(ctx);
    }
    if (!planned) {
        dropBandImagePlan(ctx, plan);
        return nullptr;
    }
    return plan;
}

void dropBandImagePlan(fz_context* ctx, BandImagePlan* plan)
{
    if (!plan)
        return;
    for (PlannedDecode& e : plan->decodes) {
        fz_drop_pixmap(ctx, e.tile);
        if (plan->holdsImages)
            fz_drop_image(ctx, e.image);
    }
    delete plan;
}

}  // namespace qorpdf
