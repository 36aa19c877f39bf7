// NRipPageCompose.cpp (qorRipEngine)
// The page image: a blank canvas of the output space with the image of every enabled placed
// object inserted at its place, the repeat record, then the page's own transforms. Only a lazy
// pipeline is built here.

#include "NRipPage.h"

#include "NColorConversion.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NRipJob.h"
#include "NRipObject.h"
#include "NRipTransformManager.h"
#include "NRipUtils.h"
#include "NUnitConvert.h"
#include "QorHeader.h"
#include "QorRipEngineExceptions.h"
#include "QorTileCache.h"
#include "QorVImage.h"
#include "VError.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <strings.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace
{

using WhiteFn = QorVImage (QorVImage::*)(int, int, int, double, double, int) const;

// One output space: its blank canvas and the band count used when the output names none. A
// null maker is the Lab canvas, which takes no band count.
struct CanvasKind
{
    int space;
    WhiteFn white;
    int defaultBands;
};

const CanvasKind kCanvasKinds[] = {
    {0, &QorVImage::qorWhite, 1},       // MULTICHANNEL
    {1, &QorVImage::qorWhiteBW, 1},     // GRAY
    {3, nullptr, 0},                    // LAB
    {4, &QorVImage::qorWhiteCmyk, 4},   // CMYK
    {6, &QorVImage::qorWhiteRgb, 3},    // RGB
    {14, &QorVImage::qorWhite, 5},      // NCHA5
    {15, &QorVImage::qorWhite, 6},      // NCHA6
    {16, &QorVImage::qorWhite, 7},      // NCHA7
    {17, &QorVImage::qorWhite, 8},      // NCHA8
};

// Objects of one source, chain and placement show one image, made once: a source placed many
// times then costs the memory of one placement, as libvips keeps buffers per image and worker.
class SharedImages
{
public:
    // The object's image; `slot` is where the caller keeps it, so that the first placement of
    // an image placed again can read the cached image too (see settle).
    QorVImage of(NRipObject& object, size_t slot = kNoSlot)
    {
        const std::string key = object.ImageKey();
        if (!key.empty()) {
            const auto known = made.find(key);
            if (known != made.end()) {
                Made& shared = known->second;
                if (!shared.cached) {
                    shared.image = cached(shared.image);
                    shared.cached = true;
                }
                object.ShareImage(shared.image);
                return shared.image;
            }
        }
        QorVImage image = object.CreateImage(static_cast<QorVTransform*>(nullptr));
        if (!key.empty() && image.isValid())
            made.emplace(key, Made{image, false, &object, slot});
        return image;
    }

    // The first placement of each image placed again reads its cached image as the others do:
    // one image's pipeline, not two, for the workers to keep buffers on.
    void settle(std::vector<std::optional<QorVImage>>& images)
    {
        for (auto& [key, shared] : made)
            if (shared.cached && shared.slot < images.size() && images[shared.slot]) {
                shared.first->ShareImage(shared.image);
                images[shared.slot] = shared.image;
            }
    }

    static constexpr size_t kNoSlot = ~size_t(0);

    // The image a cached shared image was made from; null for any other image.
    const QorVImage* original(const QorVImage& image) const
    {
        const auto known = originals.find(image.image());
        return known == originals.end() ? nullptr : &known->second.image;
    }

    // The colour and mask split from a cached shared image are cached in its place: the
    // placements read them as they are, and no worker keeps buffers for the split. The tiles
    // of the image itself are then never read, and go back to the budget.
    std::pair<QorVImage, QorVImage> cacheSplit(const QorVImage& image, const QorVImage& colour,
                                               const QorVImage& mask)
    {
        const auto known = originals.find(image.image());
        if (known != originals.end()) {
            budget += known->second.bytes;
            known->second.bytes = 0;
        }
        return {cached(colour), cached(mask)};
    }

    // The image through a few rows of small tiles, outside the budget: the colour and the mask
    // split from it read each tile's pixels computed once, one right after the other.
    QorVImage throughRows(const QorVImage& image)
    {
        const int64_t across = (image.Xsize() + kSide - 1) / kSide;
        const int64_t down = (image.Ysize() + kSide - 1) / kSide;
        QorVImage result;
        if (qor_tile_cache(image.image(), result.image(), kSide, kSide,
                           int(std::min(across * down, 4 * across)), 0))
            vips::verror();
        result.addref(image);
        return result;
    }

private:
    struct Made
    {
        QorVImage image;
        bool cached;
        NRipObject* first;
        size_t slot;
    };

    // An image placed again is computed once into tiles that every placement and worker reads,
    // as far as the page's budget for them goes.
    // Small tiles: each worker keeps buffers of a tile's size on every image of the pipeline
    // above the cache, for every distinct image it has computed.
    static constexpr int kSide = 32;

    QorVImage cached(const QorVImage& image)
    {
        const int side = kSide;
        const int64_t tileBytes = int64_t(side) * side * VIPS_IMAGE_SIZEOF_PEL(image.image());
        const int64_t tiles =
            int64_t((image.Xsize() + side - 1) / side) * ((image.Ysize() + side - 1) / side);
        // Past the budget, two rows of tiles: a placement then computes its part again, in
        // tiles as small as the others'.
        const int64_t rows = std::min<int64_t>(tiles, 2 * ((image.Xsize() + side - 1) / side));
        int64_t most = std::min(tiles, budget / tileBytes);
        int64_t charged = most * tileBytes;
        if (most < rows) {
            most = rows;
            charged = 0;
        }
        budget -= charged;
        // Our cache keeps its tiles in buffers of its own: libvips' threaded tile cache hands
        // its tiles' regions from worker to worker, which its buffer checks abort on.
        QorVImage result;
        if (qor_tile_cache(image.image(), result.image(), side, side, int(most), 0))
            vips::verror();
        result.addref(image);
        originals.emplace(result.image(), Original{image, charged});
        return result;
    }

    struct Original
    {
        QorVImage image;
        int64_t bytes;
    };

    // What the tiles of all shared images may hold, in bytes.
    int64_t budget = int64_t(64) << 20;
    std::unordered_map<std::string, Made> made;
    std::unordered_map<const VipsImage*, Original> originals;
};

// What the blend check gathers over the objects: the canvas band count, whether any object
// needs an insert of its own, and the images it made (each object's image is made once), one
// entry per element it saw, in order: none for an element it left out.
struct BlendState
{
    int canvasBands;
    int canvasType;
    bool single;
    std::vector<std::optional<QorVImage>> images;
    SharedImages& shared;
};

// Points to whole pixels: rounded half away from zero, then cut to an int.
int toPixels(double points, double resolution)
{
    return cut_to_int32(NUnitConvert::unit2unit(points, resolution, kUnitPoint, kUnitPixel));
}

// A page length with its unit, in points; pixels at `resolution`.
double lengthInPoints(NString& text, double resolution)
{
    const UnitTypes unit = NUnitConvert::seeUnits(text);
    const double value = NUnitConvert::unit2eps(text, unit);
    return unit == kUnitPixel ? NUnitConvert::unit2unit(value, resolution, kUnitPixel, kUnitPoint)
                              : value;
}

// The image of the object at `index` of the walk, none for a disabled one. The blend check,
// when it ran, made the image of every enabled object it saw. No blank image is made on the
// way: each costs a libvips image.
std::optional<QorVImage> objectImage(NRipObject& object, size_t index, BlendState& state)
{
    if (index < state.images.size())
        return std::move(state.images[index]);
    if (!object.IsEnabled())
        return std::nullopt;
    return state.shared.of(object);
}

// Grey with alpha on an RGB page: two bands, the second the transparency its channel map names.
bool greyWithAlphaOnRgb(const QorVImage& image, int canvasType)
{
    return image.Bands() == 2 && qor_is_rgb(canvasType) &&
        NRipUtils::_getTransparencyIndex(image) != -1;
}

// Lab with a transparency band after its three, on a Lab page: 8-bit Lab pages are coded and
// have as many bands as such an object.
bool labWithAlphaOnLab(const QorVImage& image, int canvasType)
{
    return qor_is_lab(canvasType) && qor_is_lab(image.Type()) &&
           image.Coding() == VIPS_CODING_NONE && image.Bands() == 4 &&
           NRipUtils::_getTransparencyIndex(image) == 3;
}

// How an object is inserted: 1 blends it with the page under it (multiply under an opacity);
// 0 puts it in, through its transparency band and at its opacity, as a multiplied object at
// full opacity is put in too.
int insertMode(NRipObject& object)
{
    return object.GetBlendMode() == 1 && object.GetAlpha() != 100 ? 1 : 0;
}

// The opacity, 0 to 100, an object is blended at: its "alpha", 100 above.
double opacityOf(NRipObject& object)
{
    return std::clamp(object.GetAlpha(), 0.0, 100.0);
}

// The opacity, 0 to 100, a normal object is put in at.
double normalOpacity(NRipObject& object)
{
    return insertMode(object) == 1 ? 100.0 : opacityOf(object);
}

// A page of 16 bits a sample, which takes opacities finer than an 8-bit mask holds.
bool sixteenBits(const QorVImage& canvas)
{
    return canvas.Coding() == VIPS_CODING_NONE &&
           (canvas.BandFmt() == QorVImage::FMTUSHORT || canvas.BandFmt() == QorVImage::FMTSHORT);
}

int _checkBlend(const NBaseObject* element, void* data)
{
    auto& state = *static_cast<BlendState*>(data);
    auto* object = dynamic_cast<NRipObject*>(const_cast<NBaseObject*>(element));
    if (!object || !object->IsEnabled()) {
        state.images.emplace_back();
        return 0;
    }
    if (insertMode(*object) == 1 || normalOpacity(*object) < 100)
        state.single = true;
    QorVImage image = state.shared.of(*object, state.images.size());
    if (image.isValid() && ((image.Bands() == state.canvasBands + 1 &&
                              TransparencyBand(image) != -1) ||
                             greyWithAlphaOnRgb(image, state.canvasType) ||
                             labWithAlphaOnLab(image, state.canvasType)))
        state.single = true;
    state.images.emplace_back(std::move(image));
    return 0;
}

// The images the page has derived a cut or an insert of its own from. A source placed many
// times reaches the page as one image: a placement that derives from it again derives from a
// view of its own, as libvips walks an image's list of derived images each time a region is
// made on it.
class Derived
{
public:
    QorVImage from(const QorVImage& image)
    {
        return seen.insert(image.image()).second ? image : image.qorView();
    }

    // The area of an image, cut once: placements of one image cut alike show one cut, whose
    // colour and mask are then split once too.
    QorVImage cut(const QorVImage& image, int left, int top, int width, int height)
    {
        const auto key = std::make_tuple(static_cast<const VipsImage*>(image.image()), left,
                                         top, width, height);
        const auto known = cuts.find(key);
        if (known != cuts.end())
            return known->second;
        const QorVImage area = from(image).extract_area(left, top, width, height);
        cuts.emplace(key, area);
        sources.emplace(area.image(), Cut{image, VipsRect{left, top, width, height}});
        return area;
    }

    // What a cut was cut from, and where; null for an image that is no cut.
    struct Cut
    {
        QorVImage source;
        VipsRect area;
    };
    const Cut* cutOf(const QorVImage& image) const
    {
        const auto known = sources.find(image.image());
        return known == sources.end() ? nullptr : &known->second;
    }

private:
    std::unordered_set<const VipsImage*> seen;
    std::unordered_map<const VipsImage*, Cut> sources;
    // Each cut keeps the image it was cut from, so the keys stay its own.
    std::map<std::tuple<const VipsImage*, int, int, int, int>, QorVImage> cuts;
};

// The image cut to its frame: the box scaled by the global matrix, in pixels at the object's
// own output resolution, from the top-left corner.
QorVImage cropToFrame(NRipObject& object, QorVImage image, double width, double height,
                      Derived& derived)
{
    if (object.GetScaleMode() != 2 && object.GetRepeatMode() != 0)
        return image;
    object.ScaleByGlobalMatrix(width, height);
    const int cw = std::min(toPixels(width, object.OutputResolutionX()), image.Xsize());
    const int ch = std::min(toPixels(height, object.OutputResolutionY()), image.Ysize());
    if (cw > 0 && ch > 0 && (image.Xsize() > cw || image.Ysize() > ch))
        return derived.cut(image, 0, 0, cw, ch);
    return image;
}

// The part of an image placed at (x, y) that lies on a canvas of w by h, and its new place;
// false when nothing of it shows.
bool clipToCanvas(QorVImage& image, int& x, int& y, int w, int h, Derived& derived)
{
    const long left = std::max<long>(x, 0);
    const long top = std::max<long>(y, 0);
    const long right = std::min<long>(long(x) + image.Xsize(), w);
    const long bottom = std::min<long>(long(y) + image.Ysize(), h);
    if (left >= right || top >= bottom)
        return false;
    if (left != x || top != y || right - left != image.Xsize() || bottom - top != image.Ysize())
        image = derived.cut(image, int(left - x), int(top - y), int(right - left),
                            int(bottom - top));
    x = int(left);
    y = int(top);
    return true;
}

// The inserts blend through a mask of 8 bits: a transparency band times an opacity of 0 to 100.
QorVImage eightBitMask(const QorVImage& alpha, double opacity = 100)
{
    if (alpha.BandFmt() == QorVImage::FMTUCHAR && opacity == 100)
        return alpha;
    return alpha.lin(255.0 * opacity / (100.0 * TransparencyMost(alpha)), 0.5)
        .clip2fmt(VIPS_FORMAT_UCHAR);
}

// The mask of an object under an opacity on a page of 16 bits: its transparency as an 8-bit
// mask shows it at full opacity, times the opacity at the page's depth.
QorVImage sixteenBitMask(const QorVImage& alpha, double opacity)
{
    return eightBitMask(alpha).lin(257.0 * opacity / 100.0, 0.5).clip2fmt(VIPS_FORMAT_USHORT);
}

// The mask of a transparency band at an opacity, at the depth the page blends it.
QorVImage maskAt(const QorVImage& alpha, double opacity, bool wide)
{
    return wide ? sixteenBitMask(alpha, opacity) : eightBitMask(alpha, opacity);
}

// What an object shows on the page: its colour, and the 8-bit mask it shows through (255
// where it covers the page), none for an opaque object at full opacity.
struct Shown
{
    QorVImage colour;
    std::optional<QorVImage> mask;
};

// The masks of objects without transparency under an opacity: one per size and opacity, so an
// object placed many times costs one.
class FlatMasks
{
public:
    QorVImage of(const QorVImage& image, double opacity, bool wide)
    {
        const auto key = std::make_tuple(image.Xsize(), image.Ysize(), opacity, wide);
        const auto known = made.find(key);
        if (known != made.end())
            return known->second;
        const QorVImage mask = image.qorWhiteBW(image.Xsize(), image.Ysize(), 1, image.Xres(),
                                                image.Yres(), wide ? 16 : 8)
                                   .lin(opacity / 100.0, 0.5)
                                   .clip2fmt(wide ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
        made.emplace(key, mask);
        return mask;
    }

private:
    std::map<std::tuple<int, int, double, bool>, QorVImage> made;
};

// The colour and mask of an object put in at `opacity`; none for bands that do not fit the page.
// A page of 16 bits takes an opacity through a mask of 16 bits.
std::optional<Shown> shown(const QorVImage& canvas, const QorVImage& image, double opacity,
                           FlatMasks& flat)
{
    const bool wide = opacity < 100 && canvas.Coding() == VIPS_CODING_NONE &&
                      canvas.BandFmt() == QorVImage::FMTUSHORT;
    if (labWithAlphaOnLab(image, canvas.Type()))
        return Shown{image.extract_bands(0, 3), eightBitMask(image.extract_bands(3, 1), opacity)};
    if (image.Bands() == canvas.Bands()) {
        if (opacity == 100)
            return Shown{image, std::nullopt};
        return Shown{image, flat.of(image, opacity, wide)};
    }
    // The grey goes into each of the page's colour bands, as a grey source's does.
    if (greyWithAlphaOnRgb(image, canvas.Type())) {
        const QorVImage grey = image.extract_bands(0, 1);
        return Shown{QorVImage::gbandjoin(std::vector<QorVImage>(size_t(canvas.Bands()), grey)),
                     maskAt(image.extract_bands(1, 1), opacity, wide)};
    }
    const int t = TransparencyBand(image);
    if (image.Bands() != canvas.Bands() + 1 || t < 0)
        return std::nullopt;
    return Shown{image.extract_bands(0, t), maskAt(image.extract_bands(t, 1), opacity, wide)};
}

// The objects of one many-image insert, in order: each painted whole or, with a mask, blended
// through it over what lies under it.
class Layers
{
public:
    void add(const QorVImage& image, const std::optional<QorVImage>& mask, int x, int y)
    {
        images.push_back(image);
        masks.push_back(mask);
        xs.push_back(x);
        ys.push_back(y);
    }

    // The canvas with the objects added since the last call over it.
    QorVImage onto(const QorVImage& canvas)
    {
        if (images.empty())
            return canvas;
        std::vector<QorVImage*> maskOf(masks.size());
        for (size_t i = 0; i < masks.size(); ++i)
            maskOf[i] = masks[i] ? &*masks[i] : nullptr;
        const QorVImage out = canvas.qorInsertMany(images.data(), maskOf.data(), xs.data(),
                                                   ys.data(), static_cast<int>(images.size()));
        images.clear();
        masks.clear();
        xs.clear();
        ys.clear();
        return out;
    }

private:
    std::vector<QorVImage> images;
    // None for an image painted whole: an empty handle would cost a libvips image.
    std::vector<std::optional<QorVImage>> masks;
    std::vector<int> xs;
    std::vector<int> ys;
};

bool sameFormat(const QorVImage& image, const QorVImage& canvas)
{
    return image.BandFmt() == canvas.BandFmt() && image.Bands() == canvas.Bands() &&
           image.Coding() == canvas.Coding();
}

// The colour and 8-bit mask an object with a transparency band or under an opacity composes
// through, each made once for an image placed several times at one opacity.
class Masked
{
public:
    using Split = std::pair<QorVImage, QorVImage>;

    explicit Masked(SharedImages& shared) : shared(shared) {}

    // None for an image the many-image insert cannot blend onto the canvas.
    std::optional<Split> split(const QorVImage& canvas, const QorVImage& image, double opacity,
                               Derived& derived)
    {
        const auto key = std::make_pair(static_cast<const VipsImage*>(image.image()), opacity);
        const auto known = made.find(key);
        if (known != made.end())
            return known->second;
        if (canvas.Coding() != VIPS_CODING_NONE ||
            (canvas.BandFmt() != QorVImage::FMTUCHAR && canvas.BandFmt() != QorVImage::FMTUSHORT))
            return std::nullopt;
        // A shared image, or a cut of one, is split from what its cache was made of, and the
        // split is cached instead.
        const QorVImage* cached = &image;
        const QorVImage* original = shared.original(image);
        QorVImage from = original ? *original : image;
        if (const Derived::Cut* cut = original ? nullptr : derived.cutOf(image))
            if (const QorVImage* source = shared.original(cut->source)) {
                cached = &cut->source;
                original = source;
                from = derived.cut(*source, cut->area.left, cut->area.top, cut->area.width,
                                   cut->area.height);
            }
        const std::optional<Shown> parts =
            shown(canvas, original ? shared.throughRows(from) : derived.from(from), opacity, flat);
        if (!parts || !parts->mask || !sameFormat(parts->colour, canvas))
            return std::nullopt;
        const Split result = original ? shared.cacheSplit(*cached, parts->colour, *parts->mask)
                                      : Split(parts->colour, *parts->mask);
        made.emplace(key, result);
        return result;
    }

    FlatMasks flat;

private:
    SharedImages& shared;
    std::map<std::pair<const VipsImage*, double>, Split> made;
};

// A page of more bands than its space has colours (a CMYK page of a 6-ink set, a grey page of
// several inks) holds inks past them, never a transparency.
bool inksPastColours(const QorVImage& canvas)
{
    const int type = canvas.Type();
    const bool grey = type == VIPS_INTERPRETATION_B_W || type == VIPS_INTERPRETATION_GREY16;
    return canvas.Coding() == VIPS_CODING_NONE &&
           ((qor_is_rgb(type) && canvas.Bands() > 3) ||
            (type == VIPS_INTERPRETATION_CMYK && canvas.Bands() > 4) ||
            (grey && canvas.Bands() > 1) || (qor_is_lab(type) && canvas.Bands() > 3));
}

QorVImage retagged(const QorVImage& image, int type)
{
    return image.copy_set(type, image.Xres(), image.Yres(), image.image()->Xoffset,
                          image.image()->Yoffset);
}

// An insert of an image into the canvas: a page with inks past its colours takes every band
// alike, as an ink page does, and keeps its tag.
template <class Insert>
QorVImage asInks(const QorVImage& canvas, const QorVImage& image, Insert insert)
{
    if (!inksPastColours(canvas))
        return insert(canvas, image);
    return retagged(insert(retagged(canvas, VIPS_INTERPRETATION_MULTIBAND),
                           retagged(image, VIPS_INTERPRETATION_MULTIBAND)),
                    canvas.Type());
}

// The canvas with the object multiplied in at its place under an opacity.
QorVImage multipliedInto(const QorVImage& canvas, const QorVImage& image, int x, int y,
                         double opacity)
{
    return asInks(canvas, image, [&](const QorVImage& c, const QorVImage& i) {
        return c.qorInsert(i, x, y, 1, opacity);
    });
}

// The canvas with the colour put in at its place through an 8-bit mask, 255 where the colour
// shows.
QorVImage throughMask(const QorVImage& canvas, const QorVImage& colour, const QorVImage& mask,
                      int x, int y)
{
    return asInks(canvas, colour, [&](const QorVImage& c, const QorVImage& i) {
        return c.qorInsert(i, x, y, 0, mask.invert());
    });
}

// Adds the object to the layers when the many-image insert paints it as an insert of its own
// would: whole, or through its transparency band and opacity in the normal mode. False for the
// others (multiply under an opacity, Lab through a mask, images that do not fit the page), which
// go on their own over the layers so far.
bool addLayer(Layers& layers, Masked& masked, const QorVImage& canvas, NRipObject& object,
              const QorVImage& image, int x, int y, Derived& derived)
{
    if (insertMode(object) == 1 || labWithAlphaOnLab(image, canvas.Type()))
        return false;
    const double opacity = normalOpacity(object);
    if (image.Bands() == canvas.Bands() && opacity == 100) {
        if (!sameFormat(image, canvas))
            return false;
        layers.add(image, std::nullopt, x, y);
        return true;
    }
    const std::optional<Masked::Split> split = masked.split(canvas, image, opacity, derived);
    if (!split)
        return false;
    layers.add(split->first, split->second, x, y);
    return true;
}

// Lab colour put into a Lab page through an 8-bit mask. A Lab page blends in 16-bit Lab: the
// part under the colour is decoded, blended through the mask and put back in the page's coding.
QorVImage insertLabThrough(const QorVImage& canvas, QorVImage colour, const QorVImage& mask,
                           int x, int y)
{
    const bool coded = canvas.Coding() == VIPS_CODING_LABQ;
    QorVImage under = canvas.extract_area(x, y, colour.Xsize(), colour.Ysize());
    if (coded)
        under = under.qorLabQ2LabS();
    if (colour.Coding() == VIPS_CODING_LABQ)
        colour = colour.qorLabQ2LabS();
    if (colour.BandFmt() != under.BandFmt())
        colour = colour.clip2fmt(under.BandFmt());
    QorVImage blended = mask.blend(colour, under);
    blended = blended.copy_set(under.Type(), under.Xres(), under.Yres(), 0, 0);
    return canvas.qorInsert(coded ? blended.qorLabS2LabQ() : blended, x, y);
}

// The colour put into a 16-bit page at an opacity, through its 8-bit mask when it has one:
// page + weight × (colour − page), the weight being the mask's share of 255 times the opacity,
// rounded once at the page's depth.
QorVImage fadedInto(const QorVImage& canvas, QorVImage colour,
                    const std::optional<QorVImage>& mask, double opacity, int x, int y)
{
    const QorVImage under = canvas.extract_area(x, y, colour.Xsize(), colour.Ysize());
    if (colour.BandFmt() != under.BandFmt())
        colour = colour.clip2fmt(under.BandFmt());
    const double a = opacity / 100;
    const QorVImage mixed = mask ? colour.subtract(under).multiply(mask->lin(a / 255, 0)).add(under)
                                 : colour.lin(a, 0).add(under.lin(1 - a, 0));
    const QorVImage rounded = mixed.rint().clip2fmt(under.BandFmt());
    return canvas.qorInsert(rounded.copy_set(under.Type(), under.Xres(), under.Yres(), 0, 0), x,
                            y);
}

// One object inserted on its own, as its blend mode, bands and opacity ask.
QorVImage insertOne(const QorVImage& canvas, NRipObject& object, QorVImage image, int x, int y,
                    FlatMasks& flat)
{
    const bool lab = labWithAlphaOnLab(image, canvas.Type());
    if (insertMode(object) == 1) {
        const double opacity = opacityOf(object);
        const int t = lab ? 3 : TransparencyBand(image);
        if (!lab && (image.Bands() != canvas.Bands() + 1 || t < 0))
            return multipliedInto(canvas, image, x, y, opacity);
        // Blended with the page under it, then through its transparency: the page stays as it
        // was where the object is transparent.
        const QorVImage colour = image.extract_bands(0, t);
        const QorVImage blended = multipliedInto(canvas, colour, x, y, opacity)
                                      .extract_area(x, y, colour.Xsize(), colour.Ysize());
        const QorVImage mask = eightBitMask(image.extract_bands(t, 1));
        if (lab)
            return insertLabThrough(canvas, blended, mask, x, y);
        return throughMask(canvas, blended, mask, x, y);
    }
    const double opacity = normalOpacity(object);
    const bool fine = opacity < 100 && sixteenBits(canvas);
    const std::optional<Shown> parts = shown(canvas, image, fine ? 100 : opacity, flat);
    if (!parts)
        throw QorInvalidObjectException(
            "Object " + object.GetId().Data(4) + " has " + std::to_string(image.Bands()) +
                " bands on a page of " + std::to_string(canvas.Bands()),
            QorInvalidObjectException::eCode);
    if (fine)
        return fadedInto(canvas, parts->colour, parts->mask, opacity, x, y);
    if (!parts->mask)
        return canvas.qorInsert(parts->colour, x, y);
    if (qor_is_lab(canvas.Type()))
        return insertLabThrough(canvas, parts->colour, *parts->mask, x, y);
    return throughMask(canvas, parts->colour, *parts->mask, x, y);
}

} // namespace

QorVImage NRipPage::CreateImage(QorVTransform*)
{
    try {
        QorVImage result = _compose();
        _disposeImage();
        cachedImage = new QorVImage(result);
        return result;
    }
    catch (const vips::VError& e) {
        // The image layer leaves its text in libvips' buffer: this failure reports only its own.
        vips_error_clear();
        NErrorHandler::handle(QorVipsException(e.what(), QorVipsException::eCode));
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return QorVImage();
}

QorVImage NRipPage::_compose()
{
    NRipTransformManager* manager = GetTransformationManager(1);
    double resX = 0, resY = 0;
    if (!manager || !ParentAttributeForKey("ResolutionX", &resX, 1) ||
        !ParentAttributeForKey("ResolutionY", &resY, 1))
        throw -1;
    NString units(std::string(), 4);
    if (ParentAttributeForKey("ResolutionUnits", units, 1) &&
        strcasecmp(units.Data(4).c_str(), "pixel/cm") == 0) {
        resX *= 2.54;
        resY *= 2.54;
    }

    NString widthText(std::string(), 4);
    NString heightText(std::string(), 4);
    AttributeForKey("width", widthText, 1);
    AttributeForKey("height", heightText, 1);
    double width = lengthInPoints(widthText, resX);
    double height = lengthInPoints(heightText, resY);
    if (!pageMatrix.qorIsIdentity())
        pageMatrix.qorTransPt(&width, &height);
    int canvasWidth = toPixels(width, resX);
    int canvasHeight = toPixels(height, resY);
    canvasWidth = canvasWidth == 0 ? 1 : canvasWidth;
    canvasHeight = canvasHeight == 0 ? 1 : canvasHeight;

    QorVImage canvas = _canvas(canvasWidth, canvasHeight, resX, resY);

    // The objects ask the page and the job for the same output settings, each in turn.
    const ParentValuesScope parentValues;
    std::vector<NRipBaseObject*> found;
    if (IterateObjects("Object", &NRipBaseObject::_iterateObjects, 1, &found) != 0)
        throw -1;
    SharedImages shared;
    BlendState state{canvas.Bands(), canvas.Type(), found.size() < 2, {}, shared};
    // The blend check visits the objects the walk just found, in its order.
    if (found.size() >= 2) {
        state.images.reserve(found.size());
        for (NRipBaseObject* element : found)
            if (_checkBlend(element, &state) != 0)
                throw -1;
    }
    shared.settle(state.images);

    Derived derived;
    Layers layers;
    Masked masked(shared);
    for (size_t index = 0; index < found.size(); ++index) {
        auto* object = dynamic_cast<NRipObject*>(found[index]);
        if (!object)
            throw -1;
        std::optional<QorVImage> made = objectImage(*object, index, state);
        if (!made)
            continue;
        QorVImage& image = *made;
        if (!image.isValid())
            throw -1;
        // Nothing of an object at opacity 0 shows.
        if (normalOpacity(*object) == 0)
            continue;
        double top = 0, left = 0, boxWidth = 0, boxHeight = 0;
        object->GetBounds(&top, &left, &boxWidth, &boxHeight, 1);
        image = cropToFrame(*object, std::move(image), boxWidth, boxHeight, derived);
        pageMatrix.qorTransPt(&left, &top);
        int x = toPixels(left, resX);
        int y = toPixels(top, resY);
        if (!clipToCanvas(image, x, y, canvasWidth, canvasHeight, derived))
            continue;
        if (!state.single) {
            layers.add(image, std::nullopt, x, y);
            continue;
        }
        // An object that needs the page under it as made so far goes on its own, over the
        // objects before it.
        if (!addLayer(layers, masked, canvas, *object, image, x, y, derived))
            canvas = insertOne(layers.onto(canvas), *object, derived.from(image), x, y,
                               masked.flat);
    }
    canvas = layers.onto(canvas);

    NString direction(std::string(), 4), high(std::string(), 4), low(std::string(), 4);
    NString rapportWidth(std::string(), 4), rapportHeight(std::string(), 4);
    if (GetRapportInfo(direction, high, low, rapportWidth, rapportHeight))
        NRipUtils::_setRsrcRapportInfo(canvas, direction.IntValue(), high.IntValue(),
                                       low.IntValue(), 0, 0, 0, 0);

    QorVImage out;
    if (manager->Apply(canvas, out, nullptr) != 0)
        throw -1;
    return out;
}

// The blank of the output space, with the output profile attached when it names one.
QorVImage NRipPage::_canvas(int width, int height, double resX, double resY)
{
    const int space = OutputSpace();
    const auto kind = std::find_if(std::begin(kCanvasKinds), std::end(kCanvasKinds),
                                   [space](const CanvasKind& k) { return k.space == space; });
    if (kind == std::end(kCanvasKinds))
        throw QorInvalidColorSpaceException("Space not supported",
                                            QorInvalidColorSpaceException::eCode);
    if (auto* job = dynamic_cast<NRipJob*>(ParentKindOf(NRipJob::GetThisClass())))
        job->CheckInksFitSpace();
    const int bits = OutputBPC();
    const int depth = std::max(bits, 8);
    const double ppmX = static_cast<float>(resX / 25.4);
    const double ppmY = static_cast<float>(resY / 25.4);
    QorVImage canvas;
    if (!kind->white) {
        canvas = canvas.qorWhiteLab(width, height, ppmX, ppmY, bits == 8 ? 2 : 0, depth);
    }
    else {
        const int channels = OutputChannels();
        canvas = (canvas.*kind->white)(width, height, channels == 0 ? kind->defaultBands : channels,
                                       ppmX, ppmY, depth);
    }
    const std::string profile = OutputProfileFilename().Data(4);
    if (!profile.empty())
        canvas = canvas.qorAssignCMM(const_cast<char*>(profile.c_str()), 0);
    return canvas;
}
