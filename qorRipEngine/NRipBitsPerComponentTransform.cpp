// NRipBitsPerComponentTransform.cpp (qorRipEngine)

#include "NRipBitsPerComponentTransform.h"

#include "NDataContainer.h"
#include "NColorConversion.h"
#include "NErrorHandler.h"
#include "NRipUtils.h"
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

bool isLab(const QorVImage& image)
{
    const int type = image.Type();
    return type == VIPS_INTERPRETATION_LAB || type == VIPS_INTERPRETATION_LABS;
}

// Lab with a transparency band: the Lab bands change depth alone and the band is joined back
// after them. The 8-bit Lab coding has no room for it, so such an object stays 16-bit Lab at
// any depth and the page encodes it when it composes it; the band is a signed short too,
// 0 to 32767 as Lab's lightness.
QorVImage labWithTransparency(const QorVImage& in, int t)
{
    const QorVImage colour = in.extract_bands(0, t).qorBpc(16);
    const QorVImage alpha = in.extract_bands(t, 1);
    const double most = TransparencyMost(alpha);
    const QorVImage joined =
        colour.bandjoin(alpha.lin(32767.0 / most, 0.5).clip2fmt(VIPS_FORMAT_SHORT));
    return joined.copy_set(colour.Type(), colour.Xres(), colour.Yres(), colour.image()->Xoffset,
                           colour.image()->Yoffset);
}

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
        const int t = NRipUtils::_getTransparencyIndex(in);
        if (isLab(in) && in.Coding() == VIPS_CODING_NONE && t >= 1 && in.Bands() > t)
            result = labWithTransparency(in, t);
        else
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
