// QorVImageAffine.cpp (qorVips)
// Placement of an image through an affine matrix, with cheaper exact operations where the
// matrix allows them, a white background where the output area reaches beyond the image, and
// resolution changes.

#include "QorVImage.h"

#include "QorAffineArea.h"
#include "QorBicubic.h"
#include "QorChannelMap.h"
#include "QorHeader.h"
#include "QorStdArg.h"
#include "QorVargv.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{

const double kDegrees = 57.29577951308;
const double kIntegerTolerance = 1e-7;

// A point through the matrix, or through its inverse.
void _forward(const QorVTransform& t, double& x, double& y)
{
    t.qorTransPt(&x, &y);
}

void _inverse(const QorVTransform& t, double& x, double& y)
{
    const double det = t[0] * t[4] - t[1] * t[3];
    const double mx = x - t[2], my = y - t[5];
    x = (t[4] * mx - t[1] * my) / det;
    y = (-t[3] * mx + t[0] * my) / det;
}

// libvips' limit on positions and sizes of an image or an area.
const double kMaxCoord = VIPS_MAX_COORD;
// Beyond any area: rectangles used only for comparisons are held inside this.
const double kFar = 1e9;

// Nearest integer, halves away from zero, as libvips rounds its areas.
int _roundInt(double v)
{
    return int(v > 0 ? v + 0.5 : v - 0.5);
}

// The bounding box of the four mapped corners, unrounded.
struct Bounds
{
    double left, top, width, height;
};

template <class Map>
Bounds _bounds(const QorVTransform& t, const VipsRect& r, Map map)
{
    double xs[4] = {double(r.left), double(r.left) + r.width, double(r.left),
                    double(r.left) + r.width};
    double ys[4] = {double(r.top), double(r.top), double(r.top) + r.height,
                    double(r.top) + r.height};
    for (int i = 0; i < 4; ++i)
        map(t, xs[i], ys[i]);
    const double left = *std::min_element(xs, xs + 4);
    const double top = *std::min_element(ys, ys + 4);
    const double right = *std::max_element(xs, xs + 4);
    const double bottom = *std::max_element(ys, ys + 4);
    return Bounds{left, top, right - left, bottom - top};
}

// Within ±limit; anything else, not-a-number included, fails.
bool _within(double v, double limit)
{
    return v >= -limit && v <= limit;
}

double _saturate(double v)
{
    return v > kFar ? kFar : (v >= -kFar ? v : -kFar);
}

// Halves away from zero; a value beyond any area is held at kFar.
long _roundHalfAway(double v)
{
    v = _saturate(v);
    return long(v < 0 ? v - 0.5 : v + 0.5);
}

// The turn of a matrix in whole degrees: 360 minus its angle, 0 or 360 for none.
int _turn(const QorVTransform& t)
{
    double angle = 0.0;
    t.qorIsRotated(&angle);
    return int(360 - _roundHalfAway(angle * kDegrees));
}

struct InterpolatorUnref
{
    void operator()(VipsInterpolate* interpolate) const { g_object_unref(interpolate); }
};
using Interpolator = std::unique_ptr<VipsInterpolate, InterpolatorUnref>;

// The interpolator of a mode, with a reference of the caller's; the operation takes its own.
VipsInterpolate* _newInterpolator(int mode)
{
    switch (mode) {
    case 1:
        return VIPS_INTERPOLATE(g_object_ref(vips_interpolate_nearest_static()));
    case 3:
        vips_interpolate_qorbicubic_get_type();
        if (VipsInterpolate* made = vips_interpolate_new("qorbicubic"))
            return made;
        vips::verror();
    case 0:
    case 2:
    default:
        // libvips places with bilinear when no interpolator is given.
        return VIPS_INTERPOLATE(g_object_ref(vips_interpolate_bilinear_static()));
    }
}

Interpolator _interpolator(int mode)
{
    return Interpolator(_newInterpolator(mode));
}

// The residual matrix after an integer reduction or zoom: the rest of the scale, then the move.
QorVTransform _residual(const QorVImage& image, const QorVImage& resized, double sx, double sy,
                        double tx, double ty)
{
    const float rx = float(image.Xsize() * sx) / float(resized.Xsize());
    const float ry = float(image.Ysize() * sy) / float(resized.Ysize());
    QorVTransform residual;
    residual.qorScale(rx, ry);
    residual.qorTranslate(tx, ty);
    return residual;
}

void _setResolution(QorVImage& image, double xres, double yres)
{
    image.image()->Xres = xres;
    image.image()->Yres = yres;
}

bool _inside(const VipsRect& r, int width, int height)
{
    return r.left >= 0 && r.top >= 0 && r.left + r.width <= width && r.top + r.height <= height;
}

} // namespace

VipsRect qor_affine_forward_rect(const QorVTransform& t, const VipsRect& rect)
{
    const Bounds b = _bounds(t, rect, _forward);
    // Rounded sizes up to the limit itself are still areas libvips can make.
    if (!_within(b.left, kMaxCoord) || !_within(b.top, kMaxCoord) ||
        !_within(b.width, kMaxCoord + 0.49) || !_within(b.height, kMaxCoord + 0.49))
        vips::verror("qorAffine: area out of range");
    return VipsRect{_roundInt(b.left), _roundInt(b.top), _roundInt(b.width),
                    _roundInt(b.height)};
}

VipsRect qor_affine_invert_rect(const QorVTransform& t, const VipsRect& rect)
{
    const Bounds b = _bounds(t, rect, _inverse);
    return VipsRect{_roundInt(_saturate(b.left)), _roundInt(_saturate(b.top)),
                    _roundInt(_saturate(b.width)), _roundInt(_saturate(b.height))};
}

namespace
{

// Finite coefficients and an inverse: the only matrices an image can be placed through.
void _checkMatrix(const QorVTransform& t)
{
    for (int i : {0, 1, 2, 3, 4, 5})
        if (!std::isfinite(t[i]))
            vips::verror("qorAffine: bad matrix");
    const double det = t[0] * t[4] - t[1] * t[3];
    if (!std::isfinite(det) || !std::isfinite(1.0 / det))
        vips::verror("qorAffine: bad matrix");
}

void _checkArea(int x, int y, int w, int h)
{
    if (!_within(x, kMaxCoord) || !_within(y, kMaxCoord) || w > kMaxCoord || h > kMaxCoord)
        vips::verror("qorAffine: area out of range");
}

} // namespace

// libvips' affine, as its version-7 entry calls it, but with every band interpolated alike: a
// transparency band is a plain band here, never one the colour is premultiplied by.
QorVImage QorVImage::affinei(VipsInterpolate* interpolate, double a, double b, double c, double d,
                             double dx, double dy, int x, int y, int w, int h) const
{
    QorVImage out;
    VipsArea* area = reinterpret_cast<VipsArea*>(vips_array_int_newv(4, x, y, w, h));
    VipsImage* placed = nullptr;
    const int failed = interpolate
        ? vips_affine(image(), &placed, a, b, c, d, "interpolate", interpolate, "oarea", area,
                      "odx", dx, "ody", dy, "premultiplied", TRUE, nullptr)
        : vips_affine(image(), &placed, a, b, c, d, "oarea", area, "odx", dx, "ody", dy,
                      "premultiplied", TRUE, nullptr);
    vips_area_unref(area);
    if (failed || vips_image_write(placed, out.image())) {
        if (placed)
            g_object_unref(placed);
        vips::verror();
    }
    g_object_unref(placed);
    out.addref(*this);
    return out;
}

QorVImage QorVImage::extract_area(int left, int top, int width, int height) const
{
    return _standard("im_extract_area", this, {left, top, width, height});
}

QorVImage QorVImage::rot90() const
{
    return _standard("im_rot90", this, {});
}

QorVImage QorVImage::rot180() const
{
    return _standard("im_rot180", this, {});
}

QorVImage QorVImage::rot270() const
{
    return _standard("im_rot270", this, {});
}

QorVImage QorVImage::subsample(int xshrink, int yshrink) const
{
    return _standard("im_subsample", this, {xshrink, yshrink});
}

QorVImage QorVImage::zoom(int xfac, int yfac) const
{
    return _standard("im_zoom", this, {xfac, yfac});
}

QorVImage QorVImage::extract_bands(int band, int nbands) const
{
    return _standard("im_extract_bands", this, {band, nbands});
}

QorVImage QorVImage::andimage(int c) const
{
    return _standard("im_andimageconst", this, {c});
}

QorVImage QorVImage::bandjoin(QorVImage other) const
{
    return _standard("im_bandjoin", this, {other});
}

QorVImage QorVImage::orimage(QorVImage other) const
{
    return _standard("im_orimage", this, {other});
}

QorVImage QorVImage::qorShrink(double factorX, double factorY) const
{
    QorVImage out;
    QorVargv argv("qor_shrink");
    argv.data(0) = image();
    argv.data(1) = out.image();
    *static_cast<double*>(argv.data(2)) = factorX;
    *static_cast<double*>(argv.data(3)) = factorY;
    argv.call();
    out.addref(*this);
    return out;
}

namespace
{

// Nearest neighbour meets ties where a pixel's edge maps onto a source pixel's edge (every
// seventh column at 1.4 times); libvips' running sums then fall on either side by rounding
// noise, differently from one region to the next. A shift far below any sample's size takes
// the later source pixel every time.
const double kNearestTie = 1e-6;

// libvips' affine into an area, every band interpolated alike; `extend` says what the
// interpolation reads beyond the image's edge.
QorVImage _place(const QorVImage& image, int mode, const QorVTransform& m, int x, int y, int w,
                 int h, VipsExtend extend)
{
    // libvips' affine decodes coded Lab to float and leaves it so: coded Lab is resampled in
    // 16-bit Lab here and coded again, so that it keeps the format of its page.
    if (image.Coding() == VIPS_CODING_LABQ)
        return _place(image.qorLabQ2LabS(), mode, m, x, y, w, h, extend).qorLabS2LabQ();
    QorVImage out;
    VipsArea* area = reinterpret_cast<VipsArea*>(vips_array_int_newv(4, x, y, w, h));
    VipsImage* placed = nullptr;
    const double tie = mode == 1 ? -kNearestTie : 0.0;
    const int failed = vips_affine(image.image(), &placed, m[0], m[1], m[3], m[4], "interpolate",
                                   _interpolator(mode).get(), "oarea", area, "odx", m[2], "ody",
                                   m[5], "idx", tie, "idy", tie, "premultiplied", TRUE, "extend",
                                   extend, nullptr);
    vips_area_unref(area);
    if (failed || vips_image_write(placed, out.image())) {
        if (placed)
            g_object_unref(placed);
        vips::verror();
    }
    g_object_unref(placed);
    out.addref(image);
    return out;
}

QorVImage _core(const QorVImage& self, QorVTransform t, int x, int y, int w, int h, int mode,
                VipsExtend extend);

// A pure scale of the whole image, into the area the scale maps it to.
QorVImage _scaled(const QorVImage& self, const QorVTransform& scale, int mode, VipsExtend extend)
{
    _checkMatrix(scale);
    const VipsRect area = qor_affine_forward_rect(scale, VipsRect{0, 0, self.Xsize(), self.Ysize()});
    _checkArea(area.left, area.top, area.width, area.height);
    return _core(self, scale, area.left, area.top, area.width, area.height, mode, extend);
}

QorVImage _core(const QorVImage& self, QorVTransform t, int x, int y, int w, int h, int mode,
                VipsExtend extend)
{
    if (t.qorIsIdentity())
        return self;
    double sx, sy, angle, tx, ty;
    t.qorIsScaled(&sx, &sy);
    t.qorIsRotated(&angle);
    t.qorIsTranslated(&tx, &ty);
    w = std::max(w, 1);
    h = std::max(h, 1);
    const VipsRect need = qor_affine_invert_rect(t, VipsRect{x, y, w, h});
    auto place = [&](const QorVImage& from, const QorVTransform& m) {
        return _place(from, mode, m, x, y, w, h, extend);
    };

    QorVImage result;
    if (angle != 0.0) {
        const int turn = _turn(t);
        if (need.left == 0 && need.top == 0 && (turn == 90 || turn == 180 || turn == 270)) {
            QorVTransform scale;
            scale.qorScale(sx, sy);
            const QorVImage scaled = _scaled(self, scale, mode, extend);
            if (turn == 270)
                result = scaled.extract_area(0, 0, h, w).rot270();
            else if (turn == 180)
                result = scaled.extract_area(0, 0, w, h).rot180();
            else
                result = scaled.extract_area(0, 0, h, w).rot90();
        }
        else {
            result = place(self, t);
        }
    }
    else if (sx > 1.0 || sy > 1.0) {
        // A zoom past libvips' limit is left to the interpolation, which makes only the area.
        if (sx < 1.0 || sy < 1.0 || mode != 1 || self.Xsize() * std::floor(sx) > kMaxCoord ||
            self.Ysize() * std::floor(sy) > kMaxCoord) {
            result = place(self, t);
        }
        else {
            const QorVImage zoomed = self.zoom(int(sx), int(sy));
            result = place(zoomed, _residual(self, zoomed, sx, sy, tx, ty));
        }
    }
    else {
        // Factors past the image's size leave nothing to reduce by; they stay unchanged.
        const int fx = int(std::min(1.0 / sx, double(self.Xsize()) + 1.0));
        const int fy = int(std::min(1.0 / sy, double(self.Ysize()) + 1.0));
        QorVImage reduced = self;
        if (self.Xsize() / fx > 0 && self.Ysize() / fy > 0)
            reduced = mode == 1 ? self.subsample(fx, fy) : self.qorShrink(fx, fy);
        result = place(reduced, _residual(self, reduced, sx, sy, tx, ty));
    }
    _setResolution(result, self.Xres() * sx, self.Yres() * sy);
    return result;
}

} // namespace

// The picture's own edge is copied outward, as libvips' resize does: an enlarged or moved
// image keeps its colour up to the last pixel of its area instead of fading into black.
QorVImage QorVImage::_qorAffine(QorVTransform t, int x, int y, int w, int h, int mode) const
{
    return _core(*this, t, x, y, w, h, mode, VIPS_EXTEND_COPY);
}

QorVImage QorVImage::qorAffine(QorVTransform t, int mode) const
{
    _checkMatrix(t);
    const VipsRect area = qor_affine_forward_rect(t, VipsRect{0, 0, Xsize(), Ysize()});
    return qorAffine(t, area.left, area.top, area.width, area.height, mode);
}

namespace
{

// The unsigned format of a signed one's sample size: there, all bits set is a sample value, and
// the mask made from it stays 0 where the image lands.
int _unsignedAlike(int format)
{
    switch (format) {
    case VIPS_FORMAT_CHAR:
        return VIPS_FORMAT_UCHAR;
    case VIPS_FORMAT_SHORT:
        return VIPS_FORMAT_USHORT;
    case VIPS_FORMAT_INT:
        return VIPS_FORMAT_UINT;
    default:
        return format;
    }
}

// A white canvas of the image's size, bands, resolution and depth, by its interpretation, in the
// unsigned format of the image's sample size.
QorVImage _whiteCanvas(const QorVImage& image, int type)
{
    const int w = image.Xsize(), h = image.Ysize(), bands = image.Bands();
    const double xres = image.Xres(), yres = image.Yres();
    const int bits = qor_bits(image.image());
    QorVImage canvas;
    switch (type) {
    case VIPS_INTERPRETATION_CMYK:
        canvas = image.qorWhiteCmyk(w, h, bands, xres, yres, bits);
        break;
    case VIPS_INTERPRETATION_RGB:
    case VIPS_INTERPRETATION_sRGB:
    case VIPS_INTERPRETATION_RGB16:
        canvas = image.qorWhiteRgb(w, h, bands, xres, yres, bits);
        break;
    case VIPS_INTERPRETATION_B_W:
    case VIPS_INTERPRETATION_GREY16:
        canvas = image.qorWhiteBW(w, h, bands, xres, yres, bits);
        break;
    default:
        canvas = image.qorWhite(w, h, bands, xres, yres, bits);
        break;
    }
    const int format = _unsignedAlike(image.BandFmt());
    if (canvas.BandFmt() != format)
        canvas = canvas.clip2fmt(format);
    return canvas;
}

// The matrix of a quarter-turn case: identity, then the scale and the move when they count.
QorVTransform _quarterMatrix(double sx, double sy, double tx, double ty)
{
    QorVTransform m;
    if (sx != 1.0 || sy != 1.0)
        m.qorScale(sx, sy);
    if (tx != 0.0 || ty != 0.0)
        m.qorTranslate(tx, ty);
    return m;
}

// The band of an image's transparency, after its colour bands, or -1 without one: its channel
// map names one, and its samples are 8 or 16 bits, or the signed shorts of 16-bit Lab.
int _transparencyBand(const QorVImage& image)
{
    const int format = image.BandFmt();
    if (image.Coding() != VIPS_CODING_NONE || image.Bands() < 2 ||
        (format != VIPS_FORMAT_UCHAR && format != VIPS_FORMAT_USHORT &&
         !(format == VIPS_FORMAT_SHORT && image.Type() == VIPS_INTERPRETATION_LABS)))
        return -1;
    const qorTypes::TChannelMap map = qor_channel_map(image.image());
    if (map.groups[qorTypes::TChannelMap::kTransparency] == 0)
        return -1;
    int colours = image.Bands() == 2 ? 1 : qor_colour_channels(image.Type());
    if (colours == 0)
        colours = __builtin_popcountll(map.groups[qorTypes::TChannelMap::kColor]);
    return colours >= 1 && colours < image.Bands() ? colours : -1;
}

// What fading a placed image with the cover of its canvas needs: each band's white, and the
// cover's full value.
struct FadeState
{
    int bands;
    std::vector<double> white;
    double scale;
};

// Each sample white + (sample - white) * cover / full, rounded to the nearest level (halves to
// even) and held within the format, in one pass: the image and its cover are read through one
// region each, and the result takes one buffer.
template <class T, class C>
int _fadeGenerate(VipsRegion* out, void* seq, void*, void* b, gboolean*)
{
    auto** in = static_cast<VipsRegion**>(seq);
    const auto* state = static_cast<const FadeState*>(b);
    const VipsRect& r = out->valid;
    if (vips_region_prepare(in[0], &r) || vips_region_prepare(in[1], &r))
        return -1;
    const int bands = state->bands;
    const double low = double(std::numeric_limits<T>::min());
    const double high = double(std::numeric_limits<T>::max());
    for (int y = 0; y < r.height; ++y) {
        const T* p = reinterpret_cast<const T*>(VIPS_REGION_ADDR(in[0], r.left, r.top + y));
        const C* c = reinterpret_cast<const C*>(VIPS_REGION_ADDR(in[1], r.left, r.top + y));
        T* q = reinterpret_cast<T*>(VIPS_REGION_ADDR(out, r.left, r.top + y));
        for (int i = 0; i < r.width * bands; ++i) {
            const double white = state->white[size_t(i % bands)];
            const float faded = (float(p[i]) - float(white)) * float(c[i]);
            const double v = std::rint(float(double(faded) * state->scale + white));
            q[i] = T(std::min(high, std::max(low, v)));
        }
    }
    return 0;
}

template <class T>
VipsGenerateFn _fadeFor(int cover)
{
    return cover == VIPS_FORMAT_UCHAR ? _fadeGenerate<T, uint8_t> : _fadeGenerate<T, uint16_t>;
}

// Beyond an image with a transparency band nothing is painted: that band fades to 0 with the
// placed canvas' cover, the others to their white (Lab's for 16-bit Lab), so that the page
// composes through the rest and an edge pixel keeps its colour over white.
QorVImage _overTransparency(const QorVImage& placed, const QorVImage& cover, int transparency)
{
    const int bands = placed.Bands();
    const bool lab = placed.Type() == VIPS_INTERPRETATION_LABS;
    const int format = placed.BandFmt();
    const double most = format == VIPS_FORMAT_UCHAR ? 255.0
                        : format == VIPS_FORMAT_USHORT ? 65535.0
                                                       : 32767.0;
    const int coverFormat = cover.BandFmt();
    VipsGenerateFn generate = nullptr;
    if (cover.Bands() == bands &&
        (coverFormat == VIPS_FORMAT_UCHAR || coverFormat == VIPS_FORMAT_USHORT))
        generate = format == VIPS_FORMAT_UCHAR    ? _fadeFor<uint8_t>(coverFormat)
                   : format == VIPS_FORMAT_USHORT ? _fadeFor<uint16_t>(coverFormat)
                   : format == VIPS_FORMAT_SHORT  ? _fadeFor<int16_t>(coverFormat)
                                                  : nullptr;
    if (!generate || cover.Xsize() != placed.Xsize() || cover.Ysize() != placed.Ysize())
        vips::verror("qorAffine: cover does not fit its image");

    QorVImage out;
    VipsImage* image = out.image();
    auto* state = new FadeState{bands, std::vector<double>(size_t(bands), 0.0),
                                1.0 / (coverFormat == VIPS_FORMAT_UCHAR ? 255.0 : 65535.0)};
    g_signal_connect(image, "close", G_CALLBACK(+[](VipsImage*, FadeState* s) { delete s; }),
                     state);
    for (int b = 0; b < bands; ++b)
        state->white[size_t(b)] = b == transparency || (lab && (b == 1 || b == 2)) ? 0.0 : most;
    VipsImage** in = vips_allocate_input_array(image, placed.image(), cover.image(), nullptr);
    if (!in || vips_image_pipeline_array(image, VIPS_DEMAND_STYLE_SMALLTILE, in) ||
        vips_image_generate(image, vips_start_many, generate, vips_stop_many, in, state))
        vips::verror();
    out.addref(placed);
    out.addref(cover);
    return out;
}

} // namespace

QorVImage QorVImage::qorAffine(QorVTransform t, int x, int y, int w, int h, int mode) const
{
    _checkMatrix(t);
    _checkArea(x, y, w, h);
    double tx, ty, angle;
    t.qorIsTranslated(&tx, &ty);
    t.qorIsRotated(&angle);
    if (tx == 0.0 && ty == 0.0 && angle == 0.0)
        return _qorAffine(t, x, y, w, h, mode);
    const VipsRect need = qor_affine_invert_rect(t, VipsRect{x, y, std::max(w, 1),
                                                             std::max(h, 1)});
    if (_inside(need, Xsize(), Ysize()))
        return _qorAffine(t, x, y, w, h, mode);

    const int type = Type();
    const bool labq = Coding() == VIPS_CODING_LABQ;
    const QorVImage source = labq ? qorLabQ2LabS() : *this;
    const QorVImage placed = source._qorAffine(t, x, y, w, h, mode);

    double sx, sy;
    t.qorIsScaled(&sx, &sy);
    const QorVImage canvas = _whiteCanvas(source, type);
    const long itx = _roundHalfAway(tx), ity = _roundHalfAway(ty);
    const int turn = _turn(t);
    // A quarter-turned canvas goes exactly where the image's pixels land: the same matrix
    // and area as the image, sampled by nearest neighbour. Beyond its edge the canvas reads
    // black, so the mask is all set wherever no image lands.
    const VipsExtend kCanvasEdge = VIPS_EXTEND_BACKGROUND;
    QorVImage background;
    if (turn == 0 || turn == 360)
        background = _core(canvas, _quarterMatrix(sx, sy, itx - x, ity - y), 0, 0, w, h, mode,
                           kCanvasEdge);
    else if (turn == 90 || turn == 180 || turn == 270)
        background = _core(canvas, t, x, y, w, h, 1, kCanvasEdge);
    else
        background = _core(canvas, t, x, y, w, h, mode, kCanvasEdge);
    // An identity placement leaves the canvas at its own size: cut or pad it to the area.
    if (background.Xsize() != placed.Xsize() || background.Ysize() != placed.Ysize())
        background = background.embed(0, 0, 0, placed.Xsize(), placed.Ysize());

    const int transparency = labq ? -1 : _transparencyBand(source);
    if (transparency >= 0)
        return _overTransparency(placed, background, transparency);

    QorVImage mask = background.qorInvert(0, background.Bands());
    // The same bits read in the image's own format: all set outside, none where it lands.
    if (mask.BandFmt() != source.BandFmt())
        mask = mask.copy_morph(mask.Bands(), source.BandFmt(), mask.Coding());
    if (labq || type == VIPS_INTERPRETATION_LABS) {
        QorVImage zero = mask.qorWhite(mask.Xsize(), mask.Ysize(), 2, mask.Xres(), mask.Yres(),
                                       qor_bits(mask.image())).qorInvert(0, 2);
        const QorVImage lightness = mask.extract_bands(0, 1).andimage(32767);
        if (zero.BandFmt() != lightness.BandFmt())
            zero = zero.clip2fmt(lightness.BandFmt());
        mask = lightness.bandjoin(zero);
    }
    QorVImage result = placed.orimage(mask);
    if (labq)
        result = result.qorLabS2LabQ();
    return result;
}

QorVImage QorVImage::qorResample(double xres, double yres) const
{
    const float fx = float(xres / Xres());
    const float fy = float(yres / Yres());
    if (!(xres > 0) || !(yres > 0) || !std::isfinite(fx) || !std::isfinite(fy) || !(fx > 0) ||
        !(fy > 0))
        vips::verror("qorResample: bad resolution");
    if (Xsize() * double(fx) > kMaxCoord || Ysize() * double(fy) > kMaxCoord)
        vips::verror("qorResample: result too large");
    QorVImage result;
    if (std::fabs(fx - std::trunc(fx)) <= kIntegerTolerance &&
        std::fabs(fy - std::trunc(fy)) <= kIntegerTolerance)
        result = zoom(int(fx), int(fy));
    else
        result = qorExpand(fx, fy);
    _setResolution(result, xres, yres);
    return result;
}
