// NRipBitsPerComponentTransform.cpp (qorRipEngine)

#include "NRipBitsPerComponentTransform.h"

#include "NDataContainer.h"
#include "NErrorHandler.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "QorRipEngineExceptions.h"
#include "QorVImage.h"

#include <strings.h>

QOR_IMPLEMENT_CREATABLE_CLASS(NRipBitsPerComponentTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipBitsPerComponentTransformException,
                                  "Bits per component transformation error")

namespace
{

const char* const kDepths[] = {"1", "2", "8", "16", nullptr};

} // namespace

NRipValidationManager NRipBitsPerComponentTransform::validations[] = {
    {"BitsPerComponent", nullptr, kValidatorRequired | kValidatorReserved, kDepths,
     QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {},
};

NRipBitsPerComponentTransform::NRipBitsPerComponentTransform()
    : NRipTransform("BitsPerComponent", nullptr, validations)
{
}

NRipBitsPerComponentTransform::NRipBitsPerComponentTransform(const std::string& elementName,
                                                             NBaseObject* parent)
    : NRipTransform(elementName, parent, validations)
{
}

NRipBitsPerComponentTransform::~NRipBitsPerComponentTransform() = default;

NRipBitsPerComponentTransform& NRipBitsPerComponentTransform::operator=(
    NRipBitsPerComponentTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

int NRipBitsPerComponentTransform::_params(void* record)
{
    NDataContainer* data = _getById(1);
    if (!data)
        return -1;
    try {
        auto* depth = static_cast<NString*>(record);
        *depth = "16";
        if (strcasecmp(data->GetMainKey().c_str(), "BitsPerComponent") == 0)
            *depth = NString(data->GetMainValue());
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

QorVImage NRipBitsPerComponentTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    NString depthText;
    // A failed parameter step leaves the link as the bare -1.
    if (_params(&depthText) != 0)
        throw -1;
    try {
        const int depth = depthText.IntValue();
        if (depth < 1 || depth > 16)
            throw NRipBitsPerComponentTransformException(
                "Output bit depth not supported", NRipBitsPerComponentTransformException::eCode);
        result = in.qorBpc(depth);
    }
    catch (...) {
        _linkFailed(true);
    }
    _postLink(result);
    return result;
}

int NRipBitsPerComponentTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
