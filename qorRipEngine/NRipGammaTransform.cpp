// NRipGammaTransform.cpp (qorRipEngine)

#include "NRipGammaTransform.h"

#include "NRipTransformKind.h"

#include "NErrorHandler.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "QorHeader.h"
#include "QorVImage.h"
#include "QorVips.h"

// Applies a gamma exponent to all bands of an image or to a single one. _link notes the bit depth,
// reads the parameters through _params, brings 16-bit input down to 8 bits, corrects it and
// finally restores the noted depth. Link turns the validity of the result into 0 or 1.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipGammaTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipGammaTransformException, "Gamma transformation error")

NRipValidationManager NRipGammaTransform::validations[] = {
    {"Gamma", "exponent", kValidatorRequired | kValidatorReserved,
     std::pair<double, double>(0.0, 999999.999),
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Gamma", "channel", kValidatorReserved, std::pair<int, int>(0, 999),
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {},
};

NRipGammaTransform::NRipGammaTransform() : NRipTransform("Gamma", nullptr, validations)
{
}

NRipGammaTransform::NRipGammaTransform(const std::string& elementName, NBaseObject* parent)
    : NRipTransform(elementName, parent, validations)
{
}

NRipGammaTransform::~NRipGammaTransform() = default;

NRipGammaTransform& NRipGammaTransform::operator=(NRipGammaTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

int NRipGammaTransform::_params(void* record)
{
    if (!_getById(1))
        return -1;
    try {
        auto* params = static_cast<TRipGammaParams*>(record);
        *params = TRipGammaParams();
        AttributeForKey("channel", params->channel, 1);
        AttributeForKey("exponent", params->exponent, 1);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

QorVImage NRipGammaTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    NRipTransformKind::GuardLink(NRipTransformKind::kDropOthers, [&] {
        // The depth is taken from the input because work may drop to 8 bits below, and the last
        // step needs the original value.
        const int bits = qor_bits(in.image());
        TRipGammaParams params;
        if (_params(&params) != 0)
            throw -1;
        QorVImage work = in;
        // The correction of 16-bit data runs on the high byte alone, so 0xABCD is handled as 0xAB.
        // copy_set gives the reduced image an 8-bit type and carries over the input's resolution
        // and offsets.
        if (in.BandFmt() == vips::VImage::FMTUSHORT && bits == 16)
            work = in.msb().copy_set(QorVips::GetType(in.Type(), 8), in.Xres(), in.Yres(),
                                     in.image()->Xoffset, in.image()->Yoffset);
        // An empty exponent counts as 1.0.
        const double exponent =
            params.exponent.Empty() ? 1.0 : params.exponent.DoubleValue();
        if (params.channel.Empty()) {
            result = work.gammacorrect(exponent);
        }
        else {
            const int channel = params.channel.IntValue();
            QorVImage joined;
            // Bands are split and joined again in their original order, with the zero-based
            // channel corrected on the way. A channel beyond the last band, such as 3 on a
            // three-band image, matches none and leaves the values uncorrected.
            for (int band = 0; band < work.Bands(); ++band) {
                QorVImage one = work.extract_band(band);
                if (band == channel)
                    one = one.gammacorrect(exponent);
                joined = band == 0 ? one : joined.bandjoin(one);
            }
            result = joined;
        }
        // Brings 16-bit input back from the 8-bit working copy; the low byte dropped earlier is
        // not recovered.
        if (qor_bits(result.image()) != bits)
            result = result.qorBpc(bits);
    });
    _postLink(result);
    return result;
}

int NRipGammaTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
