// NRipPageCompose.cpp (qorRipEngine)
// The page image: a blank canvas of the output space with the image of every enabled placed
// object inserted at its place, the repeat record, then the page's own transforms. Only a lazy
// pipeline is built here.

#include "NRipPage.h"

#include "NColorConversion.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NRipObject.h"
#include "NRipTransformManager.h"
#include "NRipUtils.h"
#include "NUnitConvert.h"
#include "QorHeader.h"
#include "QorRipEngineExceptions.h"
#include "QorVImage.h"
#include "VError.h"

#include <vips/vips.h>

#include <algorithm>
#include <optional>
#include <string>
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

// What the blend check gathers over the objects: the canvas band count, whether any object
// needs an insert of its own, and the images it made (each object's image is made once), one
// entry per element it saw, in order: none for an element it left out.
struct BlendState
{
    int canvasBands;
    int canvasType;
    bool single;
    std::vector<std::optional<QorVImage>> images;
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
    return object.CreateImage(static_cast<QorVTransform*>(nullptr));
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

int _checkBlend(const NBaseObject* element, void* data)
{
    auto& state = *static_cast<BlendState*>(data);
    auto* object = dynamic_cast<NRipObject*>(const_cast<NBaseObject*>(element));
    if (!object || !object->IsEnabled()) {
        state.images.emplace_back();
        return 0;
    }
    if (object->GetBlendMode() == 1 && object->GetAlpha() < 100)
        state.single = true;
    QorVImage image = object->CreateImage(static_cast<QorVTransform*>(nullptr));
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

private:
    std::unordered_set<const VipsImage*> seen;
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
        return derived.from(image).extract_area(0, 0, cw, ch);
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
        image = derived.from(image).extract_area(int(left - x), int(top - y),
                                                 int(right - left), int(bottom - top));
    x = int(left);
    y = int(top);
    return true;
}

// The inserts blend through a mask of 8 bits.
QorVImage eightBitMask(const QorVImage& alpha)
{
    if (alpha.BandFmt() == VIPS_FORMAT_UCHAR)
        return alpha;
    return alpha.lin(255.0 / TransparencyMost(alpha), 0.5).clip2fmt(VIPS_FORMAT_UCHAR);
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

// The colour and 8-bit mask an object with a transparency band composes through, each made once
// for an image placed several times.
class Masked
{
public:
    using Split = std::pair<QorVImage, QorVImage>;

    // None for an image the many-image insert cannot blend onto the canvas.
    std::optional<Split> split(const QorVImage& canvas, const QorVImage& image, Derived& derived)
    {
        const auto known = made.find(image.image());
        if (known != made.end())
            return known->second;
        if (canvas.Coding() != VIPS_CODING_NONE ||
            (canvas.BandFmt() != QorVImage::FMTUCHAR && canvas.BandFmt() != QorVImage::FMTUSHORT))
            return std::nullopt;
        std::optional<Split> result;
        const QorVImage from = derived.from(image);
        if (greyWithAlphaOnRgb(image, canvas.Type())) {
            // The grey goes into each of the page's colour bands, as a grey source's does.
            const QorVImage grey = from.extract_bands(0, 1);
            result.emplace(
                QorVImage::gbandjoin(std::vector<QorVImage>(size_t(canvas.Bands()), grey)),
                eightBitMask(from.extract_bands(1, 1)));
        }
        else {
            const int t = TransparencyBand(image);
            if (image.Bands() != canvas.Bands() + 1 || t < 0)
                return std::nullopt;
            result.emplace(from.extract_bands(0, t), eightBitMask(from.extract_bands(t, 1)));
        }
        if (!sameFormat(result->first, canvas))
            return std::nullopt;
        made.emplace(image.image(), *result);
        return result;
    }

private:
    std::unordered_map<const VipsImage*, Split> made;
};

// How an object is inserted: 1 blends it with the page under it (multiply under an opacity);
// 0 puts it in, through its transparency band when it has one, as a multiplied object at full
// opacity is put in too.
int insertMode(NRipObject& object)
{
    return object.GetBlendMode() == 1 && object.GetAlpha() != 100 ? 1 : 0;
}

// Adds the object to the layers when the many-image insert paints it as an insert of its own
// would: whole, or through its transparency band in the normal mode. False for the others
// (multiply under an opacity, Lab through its transparency, images that do not fit the page),
// which go on their own over the layers so far.
bool addLayer(Layers& layers, Masked& masked, const QorVImage& canvas, NRipObject& object,
              const QorVImage& image, int x, int y, Derived& derived)
{
    if (insertMode(object) == 1 || labWithAlphaOnLab(image, canvas.Type()))
        return false;
    if (image.Bands() == canvas.Bands()) {
        if (!sameFormat(image, canvas))
            return false;
        layers.add(image, std::nullopt, x, y);
        return true;
    }
    const std::optional<Masked::Split> split = masked.split(canvas, image, derived);
    if (!split)
        return false;
    layers.add(split->first, split->second, x, y);
    return true;
}

// Lab colour put into a Lab page through a transparency band. A Lab page blends in 16-bit Lab:
// the part under the colour is decoded, blended through the transparency and put back in the
// page's coding.
QorVImage insertLabThrough(const QorVImage& canvas, QorVImage colour, const QorVImage& alpha,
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
    QorVImage blended = eightBitMask(alpha).blend(colour, under);
    blended = blended.copy_set(under.Type(), under.Xres(), under.Yres(), 0, 0);
    return canvas.qorInsert(coded ? blended.qorLabS2LabQ() : blended, x, y);
}

// One object inserted on its own, as its blend mode and bands ask.
QorVImage insertOne(const QorVImage& canvas, NRipObject& object, QorVImage image, int x, int y)
{
    const int mode = insertMode(object);
    const bool lab = labWithAlphaOnLab(image, canvas.Type());
    if (mode == 1) {
        const int opacity = cut_to_int32(object.GetAlpha());
        const int t = lab ? 3 : TransparencyBand(image);
        if (!lab && (image.Bands() != canvas.Bands() + 1 || t < 0))
            return canvas.qorInsert(image, x, y, 1, opacity);
        // Blended with the page under it, then through its transparency: the page stays as it
        // was where the object is transparent.
        const QorVImage colour = image.extract_bands(0, t);
        const QorVImage blended = canvas.qorInsert(colour, x, y, 1, opacity)
                                      .extract_area(x, y, colour.Xsize(), colour.Ysize());
        if (lab)
            return insertLabThrough(canvas, blended, image.extract_bands(3, 1), x, y);
        return canvas.qorInsert(blended, x, y, 0,
                                eightBitMask(image.extract_bands(t, 1)).invert());
    }
    if (lab)
        return insertLabThrough(canvas, image.extract_bands(0, 3), image.extract_bands(3, 1), x,
                                y);
    if (image.Bands() == canvas.Bands())
        return canvas.qorInsert(image, x, y);
    // The grey goes into each of the page's colour bands, as a grey source's does.
    if (greyWithAlphaOnRgb(image, canvas.Type())) {
        const QorVImage grey = image.extract_bands(0, 1);
        const QorVImage colour =
            QorVImage::gbandjoin(std::vector<QorVImage>(size_t(canvas.Bands()), grey));
        const QorVImage mask = eightBitMask(image.extract_bands(1, 1)).invert();
        return canvas.qorInsert(colour, x, y, mode, mask);
    }
    const int t = TransparencyBand(image);
    if (image.Bands() != canvas.Bands() + 1 || t < 0)
        throw QorInvalidObjectException(
            "Object " + object.GetId().Data(4) + " has " + std::to_string(image.Bands()) +
                " bands on a page of " + std::to_string(canvas.Bands()),
            QorInvalidObjectException::eCode);
    const QorVImage alpha = eightBitMask(image.extract_bands(t, 1));
    return canvas.qorInsert(image.extract_bands(0, t), x, y, mode, alpha.invert());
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
    BlendState state{canvas.Bands(), canvas.Type(), found.size() < 2, {}};
    // The blend check visits the objects the walk just found, in its order.
    if (found.size() >= 2) {
        state.images.reserve(found.size());
        for (NRipBaseObject* element : found)
            if (_checkBlend(element, &state) != 0)
                throw -1;
    }

    Derived derived;
    Layers layers;
    Masked masked;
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
            canvas = insertOne(layers.onto(canvas), *object, derived.from(image), x, y);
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
