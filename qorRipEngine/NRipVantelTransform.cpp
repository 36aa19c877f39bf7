// NRipVantelTransform.cpp (qorRipEngine)

#include "NRipVantelTransform.h"

#include "NErrorHandler.h"
#include "QorHeader.h"
#include "QorVImage.h"

// Runs an RGB image through qorVantel at 16 bits per sample and brings a 16-bit result back to 8.
// Link calls _link, which reads both settings texts through _params, picks the route by the
// interpretation the image arrived with, and passes the outcome to _postLink. Multiband images
// skip the engine but share the depth changes.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipVantelTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipVantelTransformException, "Vantel transformation error")

NRipVantelTransform::NRipVantelTransform() : NRipTransform("Vantel", nullptr, nullptr)
{
}

NRipVantelTransform::NRipVantelTransform(const std::string& elementName, NBaseObject* parent)
    : NRipTransform(elementName, parent, nullptr)
{
}

NRipVantelTransform::~NRipVantelTransform() = default;

NRipVantelTransform& NRipVantelTransform::operator=(NRipVantelTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

int NRipVantelTransform::_params(void* record)
{
    if (!_getById(1))
        return -1;
    try {
        auto* params = static_cast<TRipVantelParams*>(record);
        // Both texts are emptied first, so an absent attribute does not leave an earlier value in
        // the record.
        params->baseConfig = NString();
        params->extraParams = NString();
        AttributeForKey("BaseConfig", params->baseConfig, 1);
        AttributeForKey("ExtraParams", params->extraParams, 1);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

QorVImage NRipVantelTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    // Taken before the depth conversion, so the switch below judges the image as it came in.
    const int arrived = in.Type();
    TRipVantelParams params;
    if (_params(&params) != 0)
        throw -1;
    try {
        QorVImage current = in;
        // An image of another depth is raised to 16 bits here; an 8-bit multiband image therefore
        // goes up to 16 and comes back through msb() below.
        if (qor_bits(in.image()) != 16) {
            current = in.qorBpc(16);
            result = current;
        }
        std::string base = params.baseConfig.Data(4);
        std::string extra = params.extraParams.Data(4);
        switch (arrived) {
        case VIPS_INTERPRETATION_MULTIBAND:
            result = current;
            break;
        case VIPS_INTERPRETATION_sRGB:
        case VIPS_INTERPRETATION_RGB:
            if (current.Bands() < 4) {
                result = current.qorVantel(&base[0], &extra[0]);
            }
            else {
                // The engine takes three bands; the others follow its inks unchanged.
                const QorVImage inks = current.extract_bands(0, 3).qorVantel(&base[0], &extra[0]);
                result = inks.bandjoin(current.extract_bands(3, current.Bands() - 3));
            }
            break;
        default:
            throw NRipVantelTransformException("Invalid space");
        }
        // msb() keeps the high byte of each sample: 0xABCD becomes 0xAB. Results in other formats
        // stay as they are.
        if (result.image()->BandFmt == VIPS_FORMAT_USHORT)
            result = result.msb();
    }
    catch (...) {
        _linkFailed();
    }
    _postLink(result);
    return result;
}

int NRipVantelTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
