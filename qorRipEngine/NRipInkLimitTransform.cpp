// NRipInkLimitTransform.cpp (qorRipEngine)

#include "NRipInkLimitTransform.h"

#include "NErrorHandler.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "QorVImage.h"

// Limits the ink of an image through qorInkLimit, using a total limit and a locked channel index
// taken from the element. Link calls _link, which has _params read both attributes as text and
// converts them to integers only when it makes the call. An image that isn't valid makes Link
// return 1.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipInkLimitTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipInkLimitTransformException, "Ink limit transformation error")

NRipValidationManager NRipInkLimitTransform::validations[] = {
    {"InkLimit", "totalLimit", kValidatorRequired, std::pair<int, int>(0, 2147483647),
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {},
};

NRipInkLimitTransform::NRipInkLimitTransform() : NRipTransform("InkLimit", nullptr, validations)
{
}

NRipInkLimitTransform::NRipInkLimitTransform(const std::string& elementName, NBaseObject* parent)
    : NRipTransform(elementName, parent, validations)
{
}

NRipInkLimitTransform::~NRipInkLimitTransform() = default;

NRipInkLimitTransform& NRipInkLimitTransform::operator=(NRipInkLimitTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

int NRipInkLimitTransform::_params(void* record)
{
    if (!_getById(1))
        return -1;
    try {
        auto* params = static_cast<TRipInkLimitParams*>(record);
        // Both strings are emptied before reading, so a record used twice starts without the
        // earlier element's values.
        params->totalLimit = NString();
        params->lockedChannelIndex = NString();
        AttributeForKey("totalLimit", params->totalLimit, 1);
        AttributeForKey("lockedChannelIndex", params->lockedChannelIndex, 1);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

QorVImage NRipInkLimitTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    TRipInkLimitParams params;
    // This check stands before the try block, so its exception travels through Link to the caller
    // instead of becoming a return value of 1.
    if (_params(&params) != 0)
        throw -1;
    try {
        result = in.qorInkLimit(params.totalLimit.IntValue(), params.lockedChannelIndex.IntValue());
    }
    catch (...) {
        // No reset is needed here: if the call throws, the assignment never happens and `result`
        // is still the empty image.
        _linkFailed();
    }
    _postLink(result);
    return result;
}

int NRipInkLimitTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
