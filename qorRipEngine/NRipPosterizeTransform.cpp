// NRipPosterizeTransform.cpp (qorRipEngine)

#include "NRipPosterizeTransform.h"

#include "NErrorHandler.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "QorVImage.h"

// Reduces an image's tones through qorPosterize, with the level count read from the element. Link
// calls _link, which brackets the work with _preLink and _postLink and gets the count from
// _params. _params reports failure by its return code, which _link turns into an exception so that
// all failures meet in one handler.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipPosterizeTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipPosterizeTransformException, "Posterize transformation error")

NRipValidationManager NRipPosterizeTransform::validations[] = {
    {"Posterize", "levels", kValidatorRequired | kValidatorReserved, std::pair<int, int>(0, 256),
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {},
};

NRipPosterizeTransform::NRipPosterizeTransform()
    : NRipTransform("Posterize", nullptr, validations)
{
}

NRipPosterizeTransform::NRipPosterizeTransform(const std::string& elementName,
                                               NBaseObject* parent)
    : NRipTransform(elementName, parent, validations)
{
}

NRipPosterizeTransform::~NRipPosterizeTransform() = default;

// Assigning an object to itself skips Clone.
NRipPosterizeTransform& NRipPosterizeTransform::operator=(NRipPosterizeTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

int NRipPosterizeTransform::_params(void* record)
{
    // On this return the record is left untouched.
    if (!_getById(1))
        return -1;
    try {
        // The default stands in only for a missing attribute; a present one is used as converted.
        NString text;
        *static_cast<double*>(record) = AttributeForKey("levels", text, 1) ? text.DoubleValue()
                                                                          : 32.0;
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

QorVImage NRipPosterizeTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    try {
        double levels = 32;
        if (_params(&levels) != 0)
            throw -1;
        // The operation divides by the level count.
        if (!(levels > 0))
            throw NRipPosterizeTransformException(
                "Posterize transform error. Levels must be above 0");
        // The negated test above also stops NaN, so the count is positive here; fractions pass
        // unrounded.
        result = in.qorPosterize(levels);
    }
    catch (...) {
        _linkFailed();
    }
    _postLink(result);
    return result;
}

int NRipPosterizeTransform::Link(const QorVImage& in, QorVImage& out)
{
    // Success is judged by the image alone: 0 if valid, else 1.
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
