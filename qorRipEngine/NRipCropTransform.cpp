// NRipCropTransform.cpp (qorRipEngine)

#include "NRipCropTransform.h"

#include "NRipTransformKind.h"
#include "NRipTransformManager.h"
#include "NRipTransformable.h"

#include "NErrorHandler.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "NUnitConvert.h"
#include "QorVImage.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>

// Cuts a rectangle out of an image. Link passes the image to _link, which gets the four lengths as
// text from _params, turns each into whole pixels with Pixels, tests the offsets and far edges
// against the image size and then extracts the area. Container 1 has to exist by then, because
// _params reads the attributes from it and gives -1 without it.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipCropTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipCropTransformException, "Crop transformation error")

namespace
{

const std::pair<double, double> kLength(0, DBL_MAX);

// A real cut toward zero after clamping to the int range (NaN gives 0).
int clampedInt(double value)
{
    if (std::isnan(value))
        return 0;
    // The bounds are tested before the cast because converting a double outside the int range is
    // undefined in C++; a length of 1e12 pixels becomes INT_MAX.
    if (value <= double(INT_MIN))
        return INT_MIN;
    if (value >= double(INT_MAX))
        return INT_MAX;
    return static_cast<int>(value);
}

void refuse(const char* text)
{
    throw NRipCropTransformException(text, NRipCropTransformException::eCode);
}

} // namespace

NRipValidationManager NRipCropTransform::validations[] = {
    {"Crop", "left", kValidatorRequired | kValidatorUnits, kLength,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Crop", "top", kValidatorRequired | kValidatorUnits, kLength,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Crop", "width", kValidatorRequired | kValidatorUnits, kLength,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Crop", "height", kValidatorRequired | kValidatorUnits, kLength,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {},
};

NRipCropTransform::NRipCropTransform() : NRipTransform("Crop", nullptr, validations)
{
}

NRipCropTransform::NRipCropTransform(const std::string& elementName, NBaseObject* parent)
    : NRipTransform(elementName, parent, validations)
{
}

NRipCropTransform::~NRipCropTransform() = default;

NRipCropTransform& NRipCropTransform::operator=(NRipCropTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

int NRipCropTransform::_params(void* record)
{
    if (!_getById(1))
        return -1;
    // Exceptions stop here and turn into -1, so a caller has to test the result before using the
    // record, which may be partly filled.
    try {
        auto* params = static_cast<TRipCropParams*>(record);
        AttributeForKey("left", params->left, 1);
        AttributeForKey("top", params->top, 1);
        AttributeForKey("width", params->width, 1);
        AttributeForKey("height", params->height, 1);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

int NRipCropTransform::Pixels(const NString& text, double ppi, int size)
{
    // Pixels, repeats and percent keep their number through the point conversion.
    const double number = NUnitConvert::unit2eps(text, kUnitPoint);
    // This result stands for physical units: 72 points at 300 ppi give 300 pixels. The cases below
    // replace it where the resolution plays no part.
    double pixels = NUnitConvert::unit2unit(number, ppi, kUnitPoint, kUnitPixel);
    switch (NUnitConvert::seeUnits(text)) {
    case kUnitPixel:
        pixels = number;
        break;
    case kUnitRepeat:
        // One repeat is the whole axis, so 0.5 on an axis of 800 pixels gives 400; as a
        // percentage, 25 gives 200.
        pixels = number * size;
        break;
    case kUnitPercent:
        pixels = number / 100 * size;
        break;
    default:
        break;
    }
    return clampedInt(pixels);
}

QorVImage NRipCropTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    NRipTransformKind::GuardLink(NRipTransformKind::kDropOthers, [&] {
        TRipCropParams params;
        if (_params(&params) != 0)
            throw -1;
        NRipBaseObject* owner = _owner();
        if (!owner || !owner->IsKindOf(NRipTransformable::GetThisClass()))
            throw -1;
        // Vips keeps resolution in pixels per millimetre, so 25.4 turns it into pixels per inch:
        // about 11.81 becomes 300.
        const double xppi = in.Xres() * 25.4;
        const double yppi = in.Yres() * 25.4;
        const int top = Pixels(params.top, yppi, in.Ysize());
        const int left = Pixels(params.left, xppi, in.Xsize());
        const int width = Pixels(params.width, xppi, in.Xsize());
        const int height = Pixels(params.height, yppi, in.Ysize());
        if (top < 0)
            refuse("Top is out of range");
        if (left < 0)
            refuse("Left is out of range");
        // The sum is made in 64 bits because Pixels can return INT_MAX, which would overflow an
        // int once top is added. A rectangle ending exactly on the edge passes: top 100 and height
        // 500 fit 600 rows.
        if (int64_t(top) + height > in.Ysize())
            refuse("Height is out of range");
        if (int64_t(left) + width > in.Xsize())
            refuse("Width is out of range");
        result = in.extract_area(left, top, width, height);
    });
    _postLink(result);
    return result;
}

int NRipCropTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
