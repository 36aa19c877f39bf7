// NRipScaleTransform.cpp (qorRipEngine)

#include "NRipScaleTransform.h"

#include "NColorConversion.h"
#include "NRipObject.h"
#include "NRipTransformable.h"

#include "NErrorHandler.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "NUnitConvert.h"
#include "QorVImage.h"

#include <cmath>
#include <limits>

// Resizes an image to a given size or resolution and combines that with the owner's placement, so
// that pixels are resampled once. _params checks the attributes and passes on their texts with a
// mode, 0 for sizes and 1 for resolutions; _link turns these into one factor per axis.
// PlacesObject and SizesRepeatedTile then decide which matrix joins the factors. The outcome is
// the untouched input, a plain resample or an affine step.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipScaleTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipScaleTransformException, "Scale transformation error")

namespace
{

const char* const sUnits[] = {"dpi", "pixel/cm", nullptr};
const char* const sInterpolation[] = {"default", "nearest", "bilinear", "bicubic", nullptr};
const std::pair<double, double> kPositive(0, std::numeric_limits<double>::max());
const std::pair<double, double> kResolution(0, 999999.999);

const int kSize = kValidatorReserved | kValidatorUnits;
const int kPlain = kValidatorReserved;

// Adds half a unit away from zero and cuts the fraction: 2.5 gives 3 and -2.5 gives -3.
double roundHalfAway(double v)
{
    return std::trunc(v >= 0 ? v + 0.5 : v - 0.5);
}

// Rounded to four decimals, half away from zero, and compared with 1.
bool isUnit(double factor)
{
    // A factor of 1.00004 counts as 1 and 1.00006 does not, so a negligible difference costs no
    // resampling.
    return roundHalfAway(factor * 10000) == 10000;
}

// A matrix that neither scales nor turns: at most a move, which only shifts the area.
bool keepsSize(const QorVTransform& m)
{
    double sx = 1, sy = 1, angle = 0;
    m.qorIsScaled(&sx, &sy);
    m.qorIsRotated(&angle);
    // The scale factors have a tolerance, the angle has none: the slightest turn counts as a
    // change.
    return isUnit(sx) && isUnit(sy) && angle == 0;
}

// Does not return, which the branches in _params rely on: after a failed check they go no further.
void fail(const char* message)
{
    throw NRipScaleTransformException(message, NRipScaleTransformException::eCode);
}

// A target size in pixels: percent of the input, pixels as written, or a length at `dpi`.
double targetPixels(const NString& text, double dpi, int inputSize, double inputRes)
{
    const UnitTypes unit = NUnitConvert::seeUnits(text);
    // The input's resolution is in pixels per millimetre, hence the 25.4. For example, 50 percent
    // of 1000 pixels at 300 dpi, for an output at 150 dpi, gives 0.5 * 1000 * 150 / 300 = 250
    // pixels.
    if (unit == kUnitPercent) {
        const double p = NUnitConvert::getValue(text).DoubleValue();
        return roundHalfAway(p / 100 * inputSize * dpi / (inputRes * 25.4));
    }
    if (unit == kUnitPixel)
        return NUnitConvert::getValue(text).DoubleValue();
    // Other lengths pass through points: 72 points at 300 dpi are 300 pixels.
    return NUnitConvert::unit2unit(NUnitConvert::unit2eps(text, kUnitPoint), dpi, kUnitPoint,
                                   kUnitPixel);
}

} // namespace

NRipValidationManager NRipScaleTransform::validations[] = {
    {"Scale", "h", kSize, kPositive, QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Scale", "ResolutionX", kPlain, kResolution,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Scale", "v", kSize, kPositive, QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Scale", "ResolutionY", kPlain, kResolution,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Scale", "ResolutionUnits", kPlain, sUnits,
     QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {"Scale", "interpolationMethod", kPlain, sInterpolation,
     QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {"Scale", "width", kSize, kPositive, QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Scale", "height", kSize, kPositive, QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {},
};

bool NRipScaleTransform::PlacesObject(NRipObject& object)
{
    return object.GetRepeatMode() == 0 && object.GetScaleMode() != 2;
}

// Needs repeat mode 1 where PlacesObject needs 0, so the two are never both true for one object
// and _link can test them in turn.
bool NRipScaleTransform::SizesRepeatedTile(NRipObject& object)
{
    return object.GetRepeatMode() == 1 && !object.GetSourceId().Empty();
}

NRipScaleTransform::NRipScaleTransform() : NRipTransform("Scale", nullptr, validations)
{
}

NRipScaleTransform::NRipScaleTransform(const std::string& elementName, NBaseObject* parent)
    : NRipTransform(elementName, parent, validations)
{
}

NRipScaleTransform::~NRipScaleTransform() = default;

NRipScaleTransform& NRipScaleTransform::operator=(NRipScaleTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

// Fills the record and returns 0, or returns -1, in which case the record may be partly filled and
// must not be used. Both axes have to be given in the same way, as sizes or as resolutions.
int NRipScaleTransform::_params(void* record)
{
    if (!_getById(1))
        return -1;
    auto& p = *static_cast<TRipScaleParams*>(record);
    try {
        p.horizontal = NString();
        p.vertical = NString();
        p.resolutionUnits = NString();
        p.interpolation.Assign("default", 4);
        p.mode = 0;

        double h = 0;
        // The first attribute found wins: "width", then "h", then "ResolutionX". A "ResolutionX"
        // beside a width is therefore not looked at and the mode stays 0.
        if (AttributeForKey("width", p.horizontal, 1) || AttributeForKey("h", p.horizontal, 1))
            h = NUnitConvert::unit2eps(p.horizontal, kUnitPoint);
        else if (AttributeForKey("ResolutionX", p.horizontal, 1)) {
            h = p.horizontal.DoubleValue();
            p.mode = 1;
        }
        else
            fail("Horizontal size or resolution is required for scale operation");
        // The number computed here serves this check alone, since _link converts the text again.
        // The negated comparison refuses NaN along with zero and negative values.
        if (!(h > 0))
            fail("Invalid horizontal value for scale operation");

        double v = 0;
        if (AttributeForKey("height", p.vertical, 1) || AttributeForKey("v", p.vertical, 1)) {
            // Mode 1 means the horizontal value was a resolution, so "ResolutionX" with "height"
            // is refused, as is "width" with "ResolutionY" below.
            if (p.mode == 1)
                fail("Bad horizontal and vertical convination for scale operation");
            v = NUnitConvert::unit2eps(p.vertical, kUnitPoint);
        }
        else if (AttributeForKey("ResolutionY", p.vertical, 1)) {
            if (p.mode == 0)
                fail("Bad horizontal and vertical convination for scale operation");
            v = p.vertical.DoubleValue();
        }
        else
            fail("Vertical size or resolution is required for scale operation");
        if (!(v > 0))
            fail("Invalid vertical value for scale operation");

        // Units matter for resolutions alone; with sizes the text stays empty.
        if (p.mode == 1 && !AttributeForKey("ResolutionUnits", p.resolutionUnits, 1))
            p.resolutionUnits.Assign("dpi", 4);
        // The return value can be ignored because "default" was assigned beforehand.
        AttributeForKey("interpolationMethod", p.interpolation, 1);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

QorVImage NRipScaleTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    try {
        TRipScaleParams p;
        if (_params(&p) != 0)
            throw -1;
        NRipBaseObject* owner = _owner();
        if (!owner)
            throw -1;

        QorVTransform m;
        auto* object =
            owner->IsKindOf(NRipObject::GetThisClass()) ? static_cast<NRipObject*>(owner) : nullptr;
        const bool placing = object && PlacesObject(*object);
        const bool tile = object && SizesRepeatedTile(*object);
        // Covers the owners whose matrix is not chosen further down, such as a transformable that
        // is not an NRipObject. Objects being placed and repeated tiles get theirs after the
        // factors are known.
        if (!placing && !tile && owner->IsKindOf(NRipTransformable::GetThisClass())) {
            auto* element = static_cast<NRipTransformable*>(owner);
            m = element->GetGlobalMatrix();
            if (object && object->GetScaleMode() != 2)
                m = m.mul(element->GetLocalMatrix());
        }
        const double resX = owner->OutputResolutionX();
        const double resY = owner->OutputResolutionY();

        double fx, fy, rx, ry;
        // The factor is the wanted resolution over the output's: 118.11 pixel/cm times 2.54 is 300
        // dpi, which against an output of 150 dpi gives 2.
        if (p.mode == 1) {
            double x = p.horizontal.DoubleValue();
            double y = p.vertical.DoubleValue();
            if (p.resolutionUnits.CompareNoCase("pixel/cm") == 0) {
                x *= 2.54;
                y *= 2.54;
            }
            fx = x / resX;
            fy = y / resY;
            rx = x;
            ry = y;
        }
        else {
            const double w = targetPixels(p.horizontal, resX, in.Xsize(), in.Xres());
            const double h = targetPixels(p.vertical, resY, in.Ysize(), in.Yres());
            // The target is cut to whole pixels before the division: 250.7 pixels from an input of
            // 1000 give a factor of 0.25, not 0.2507.
            fx = std::trunc(w) / in.Xsize();
            fy = std::trunc(h) / in.Ysize();
            rx = resX;
            ry = resY;
        }
        // A percentage of an image without resolution, or a zero output resolution, gives no
        // usable factor: refused before it can size an output.
        if (!std::isfinite(fx))
            fail("Invalid horizontal value for scale operation");
        if (!std::isfinite(fy))
            fail("Invalid vertical value for scale operation");
        const int interpolation = NRipObject::InterpolationMethod(p.interpolation);
        // Placing the object, the matrix is the whole placement: a factor of 1 still resamples.
        // A clipped object leaves the page view's zoom to its chain's scale, which applies it
        // at any factor.
        bool places = false;
        // The flag "places" only blocks the two shortcuts below. Once the affine step is reached,
        // the matrix takes part whatever the flag says.
        if (placing) {
            m = object->Zoomed(object->GetLocalMatrix(), fx, fy);
            places = !keepsSize(m);
        }
        else if (tile) {
            // Sized as at full size: the repeat takes the page view's zoom. A turned tile was
            // placed before the chain.
            m = object->GetLocalMatrix();
            // A turned tile keeps the flag false, so with factors of 1 it passes through
            // unchanged.
            places = object->GetRotation() == 0 && !keepsSize(m);
        }
        else if (object && object->GetRepeatMode() == 0 && object->GetScaleMode() == 2) {
            // Starts from a fresh matrix, so the object's local matrix is not passed in for a
            // clipped object.
            m = object->Zoomed(QorVTransform(), fx, fy);
            places = !keepsSize(m);
        }

        // Here the input goes out as it is, with its own resolution fields, even if the target
        // resolution differs slightly.
        if (isUnit(fx) && isUnit(fy) && !places)
            result = in;
        else if (interpolation == 1 && fx >= 1 && fy >= 1 && p.mode == 1 && !places)
            result = ResampleKeepingTransparency(
                in, [&](const QorVImage& i) { return i.qorResample(rx / 25.4, ry / 25.4); });
        else {
            QorVTransform s;
            s.qorScale(fx, fy);
            QorVTransform t;
            // Placement and resize are merged into one matrix, so the pixels are interpolated once
            // instead of twice.
            t = m.mul(s);
            const QorVImage scaled = ResampleKeepingTransparency(
                in, [&](const QorVImage& i) { return i.qorAffine(t, interpolation); });
            // Stamps the target resolution on the result and carries over the offsets of the
            // resampled image, which copy_set would otherwise replace.
            result = scaled.copy_set(scaled.Type(), float(rx / 25.4), float(ry / 25.4),
                                     scaled.image()->Xoffset, scaled.image()->Yoffset);
        }
    }
    catch (...) {
        // Receives the messages raised by fail as well as the bare -1; the result stays as
        // constructed unless it was already set.
        _linkFailed();
    }
    _postLink(result);
    return result;
}

// Reports success by the validity of the output alone: 0 for a valid image, 1 otherwise.
int NRipScaleTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
