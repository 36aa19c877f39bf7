// NRipFlipTransform.cpp (qorRipEngine)

#include "NRipFlipTransform.h"

#include "NErrorHandler.h"
#include "NRipTransformKind.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "QorVImage.h"

// Mirrors an image along the axis named by its "direction" attribute. Link calls _link, which
// reads the direction from container 1 through _params, picks the matching vips flip and passes
// the result to _postLink. Link then reports 0 for a valid image and 1 otherwise.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipFlipTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipFlipTransformException, "Flip transformation error")

NRipValidationManager NRipFlipTransform::validations[] = {
    {"Flip", "direction", kValidatorRequired | kValidatorReserved, sDirection,
     QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {},
};

NRipFlipTransform::NRipFlipTransform() : NRipTransform("Flip", nullptr, validations)
{
}

NRipFlipTransform::NRipFlipTransform(const std::string& elementName, NBaseObject* parent)
    : NRipTransform(elementName, parent, validations)
{
}

NRipFlipTransform::~NRipFlipTransform() = default;

NRipFlipTransform& NRipFlipTransform::operator=(NRipFlipTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

int NRipFlipTransform::_params(void* record)
{
    // Without container 1 there is nothing to read, and the caller's string stays as it was.
    if (!_getById(1))
        return -1;
    try {
        AttributeForKey("direction", *static_cast<NString*>(record), 1);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

QorVImage NRipFlipTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    NString direction;
    if (_params(&direction) != 0)
        throw -1;
    // The comparison ignores case, so "Vertical" works like "vertical". Other text, an empty
    // direction included, throws and lands in the catch below together with failures of the flip
    // itself.
    try {
        if (direction.CompareNoCase("horizontal") == 0)
            result = in.fliphor();
        else if (direction.CompareNoCase("vertical") == 0)
            result = in.flipver();
        else
            throw NRipFlipTransformException(
                "Flip transform error. Only are allowed 'horizontal' and 'vertical' as input "
                "values",
                NRipFlipTransformException::eCode);
    }
    catch (...) {
        _linkFailed(true);
    }
    _postLink(result);
    return result;
}

int NRipFlipTransform::Link(const QorVImage& in, QorVImage& out)
{
    // An exception leaving _link passes through here, and then out keeps its previous image.
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
