// NRipBlurTransform.cpp (qorRipEngine)

#include "NRipBlurTransform.h"

#include "NRipTransformKind.h"

#include "NErrorHandler.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "QorVImage.h"

// Blurs the image by convolving it with a Gaussian mask built from a sigma and a minimum amplitude
// of 1.0. Link hands over to _link, which reads the radius text from the element's working copy
// through _params, lets Sigma turn it into a number and convolves inside GuardLink. Link then
// reports success by whether the image that comes back is valid.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipBlurTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipBlurTransformException, "Blur transformation error")

NRipValidationManager NRipBlurTransform::validations[] = {
    {"Blur", "radius", kValidatorRequired | kValidatorReserved,
     std::pair<double, double>(0.0, 100.0),
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {},
};

NRipBlurTransform::NRipBlurTransform() : NRipTransform("Blur", nullptr, validations)
{
}

NRipBlurTransform::NRipBlurTransform(const std::string& elementName, NBaseObject* parent)
    : NRipTransform(elementName, parent, validations)
{
}

NRipBlurTransform::~NRipBlurTransform() = default;

NRipBlurTransform& NRipBlurTransform::operator=(NRipBlurTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

int NRipBlurTransform::_params(void* record)
{
    if (!_getById(1))
        return -1;
    try {
        // The result of the lookup is not checked: a missing attribute is no failure here, because
        // Sigma has a default for an empty text.
        AttributeForKey("radius", *static_cast<NString*>(record), 1);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

double NRipBlurTransform::Sigma(const NString& radius)
{
    // A text of "2.5" gives 2.5, while "0" and an empty text both give 3.0, so a zero radius does
    // not switch the blur off.
    const double value = radius.Empty() ? 0.0 : radius.DoubleValue();
    return value == 0.0 ? 3.0 : value;
}

QorVImage NRipBlurTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    NString radius;
    if (_params(&radius) != 0)
        throw -1;
    NRipTransformKind::GuardLink(NRipTransformKind::kRethrowOthers, [&] {
        result = in.conv(vips::VIMask::gauss(Sigma(radius), 1.0));
    });
    _postLink(result);
    return result;
}

int NRipBlurTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
