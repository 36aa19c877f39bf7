// NRipBandAdditionTransform.cpp (qorRipEngine)

#include "NRipBandAdditionTransform.h"

#include "NColorConversion.h"
#include "NRipObject.h"
#include "NRipTransformManager.h"
#include "NRipUtils.h"

#include "NDataContainer.h"
#include "NErrorHandler.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "QorRipEngineExceptions.h"
#include "QorVImage.h"
#include "QorVTransform.h"

#include <vips/vips.h>

#include <climits>
#include <cmath>

// Changes the number of bands of an image in one of two ways: by a signed amount, or by joining on
// bands of another source that is first placed and scaled like the object. Link() runs _link(),
// which reads the element into a TRipBandParams and passes it to _changeBands(). That function and
// _readParams() are static and take the owner, the amount and a raise callback as arguments, so
// another transform can use them with its own exception. An image whose last band is transparency
// has its colours changed apart from that band.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipBandAdditionTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipBandAdditionTransformException,
                                  "Band addition transformation error")

namespace
{

// Handed to _changeBands() as its callback, so errors found in the shared steps carry this
// transform's exception type.
void _raise(const std::string& message)
{
    throw NRipBandAdditionTransformException(message, NRipBandAdditionTransformException::eCode);
}

// The placed object that owns the transform's manager; throws the bare -1 without one.
NRipObject* _object(NBaseObject* owner)
{
    // The kind is checked before each static_cast, because the owner arrives only as a base
    // pointer and may be null.
    auto* manager = owner && owner->IsKindOf(NRipTransformManager::GetThisClass())
                        ? static_cast<NRipTransformManager*>(owner)
                        : nullptr;
    NRipBaseObject* element = manager ? manager->GetParent() : nullptr;
    if (!element || !element->IsKindOf(NRipObject::GetThisClass()))
        throw -1;
    return static_cast<NRipObject*>(element);
}

// The band placed like the object: in its box scaled by the global matrix, or, repeated as a
// rapport, in the transformed bounds.
QorVImage _placed(NRipObject* object, const QorVImage& band, const QorVTransform& m, double sx,
                  double sy)
{
    const int interpolation = object->GetInterpolationMethod();
    const double resX = object->OutputResolutionX(), resY = object->OutputResolutionY();
    int width = 0, height = 0;
    object->GetBounds(nullptr, nullptr, &width, &height, resX, resY, 1);
    if (object->GetRepeatMode() == 1)
        return band.qorAffine(m, interpolation);
    // The box is cut to whole pixels: a width of 101 at a scale of 1.5 gives 151.
    return band.qorAffine(m, 0, 0, int(width * sx), int(height * sy), interpolation);
}

// The band of the source image, placed like the object and stretched to the input's size.
QorVImage _sourceBand(NBaseObject* owner, const QorVImage& in, const TRipBandParams& p,
                      NRipBandAdditionTransform::Raise raise)
{
    // Throws unless the owner is a transform manager, which is what makes the unchecked cast on
    // the next line valid.
    NRipObject* object = _object(owner);
    auto* manager = static_cast<NRipTransformManager*>(owner);
    const QorVTransform global = object->GetGlobalMatrix();
    QorVTransform m;
    m = object->GetLocalMatrix().mul(global);
    // The scale is taken from the global matrix alone, while the placement also includes the local
    // one.
    double sx = 1, sy = 1;
    global.qorIsScaled(&sx, &sy);

    NPath file;
    if (!manager->GetSourceURLbyID(p.sourceId, file))
        raise(NString::StringWithFormat("Invalid id %s", p.sourceId.Data().c_str()));
    QorVImage source;
    // An image the manager can supply is used first; the file is opened only when there is none or
    // it is invalid.
    if (!manager->GetSourceImagebyURL(file, source) || !source.isValid())
        source = QorVImage(file.Data().c_str(), "r");

    QorVImage band = source;
    // A channel of -1, one past the last band, or a source with a single band leaves the source
    // whole: channel 5 of a four-band source appends all four bands.
    if (p.channel != -1 && p.channel < source.Bands() && source.Bands() != 1)
        band = source.extract_band(p.channel);

    if (!m.qorIsIdentity())
        band = _placed(object, band, m, sx, sy);
    // The join needs equal sizes. A band 500 wide against an input 1000 wide gets xs = 2 and an
    // output width of round(500 * 2) = 1000; rounding keeps a product just under a whole number
    // from losing a pixel.
    if (band.Xsize() != in.Xsize() || band.Ysize() != in.Ysize()) {
        const double xs = double(in.Xsize()) / band.Xsize();
        const double ys = double(in.Ysize()) / band.Ysize();
        band = band.affine(xs, 0, 0, ys, 0, 0, 0, 0, int(std::round(band.Xsize() * xs)),
                           int(std::round(band.Ysize() * ys)));
    }
    return in.bandjoin(band);
}

} // namespace

NRipValidationManager NRipBandAdditionTransform::validations[] = {
    {"BandAddition", "SourceID", kValidatorReserved, std::pair<int, int>(0, INT_MAX),
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"BandAddition", "channel", kValidatorReserved, std::pair<int, int>(0, INT_MAX),
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"BandAddition", "start", kValidatorReserved, std::pair<int, int>(0, INT_MAX),
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {},
};

NRipBandAdditionTransform::NRipBandAdditionTransform()
    : NRipTransform("BandAddition", nullptr, validations)
{
}

NRipBandAdditionTransform::NRipBandAdditionTransform(const std::string& elementName,
                                                     NBaseObject* parent)
    : NRipTransform(elementName, parent, validations)
{
}

NRipBandAdditionTransform::~NRipBandAdditionTransform() = default;

NRipBandAdditionTransform& NRipBandAdditionTransform::operator=(
    NRipBandAdditionTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

int NRipBandAdditionTransform::_readParams(NRipTransform& t, TRipBandParams& p)
{
    NDataContainer* data = t._getById(1);
    if (!data)
        return -1;
    try {
        // Starts from the defaults, so an empty value or a missing attribute leaves 0, no source
        // or -1, whatever the record held before.
        p = TRipBandParams();
        const NString value(data->GetMainValue());
        if (!value.Empty())
            p.amount = value.IntValue();
        NString text;
        if (t.AttributeForKey("SourceID", text, 1))
            p.sourceId = text;
        if (t.AttributeForKey("channel", text, 1))
            p.channel = text.IntValue();
        if (t.AttributeForKey("start", text, 1))
            p.start = text.IntValue();
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    // Exceptions end here as -1, which the callers turn into a failed link.
    return -1;
}

int NRipBandAdditionTransform::_params(void* record)
{
    return _readParams(*this, *static_cast<TRipBandParams*>(record));
}

QorVImage NRipBandAdditionTransform::_changeBands(NBaseObject* owner, const QorVImage& in,
                                                  const TRipBandParams& p, int amount,
                                                  Raise raise)
{
    // A source id takes precedence: the amount is then not looked at, and this is the one path
    // that uses the owner.
    if (!p.sourceId.Empty())
        return _sourceBand(owner, in, p, raise);
    const int bands = in.Bands();
    // Zero comes this way too and returns every band. On five bands, -2 without a start keeps
    // bands 0 to 2, whereas -2 with start 1 returns bands 1 and 2: a start turns removal into
    // extraction.
    if (amount <= 0) {
        // int64 keeps the magnitude of INT_MIN and start + k from wrapping.
        const int64_t k = -int64_t(amount);
        // Applies to extraction as well, so at most bands - 1 can be taken: -4 on four bands is
        // refused even with start 0.
        if (k >= bands)
            raise("Bands are equal or less to 0");
        // Nothing to remove keeps every band, with or without a start.
        if (p.start < 0 || k == 0)
            return in.extract_bands(0, bands - int(k));
        // Start 3 with two bands asked of a four-band image reaches 5, past the end, and raises.
        if (p.start + k > bands)
            raise("The channel extraction is out of range");
        return in.extract_bands(p.start, int(k));
    }
    // The image library asserts, and so ends the process, on a band count that overflows.
    if (int64_t(bands) + amount > VIPS_MAX_COORD)
        raise("Too many bands for an image");
    // Bits per sample of the input, for instance 16 for two-byte samples, so the white bands are
    // made at the same depth.
    const int depth = int(8 * vips_format_sizeof(VipsBandFormat(in.BandFmt())));
    return in.bandjoin(
        in.qorWhite(in.Xsize(), in.Ysize(), amount, in.Xres(), in.Yres(), depth));
}

QorVImage NRipBandAdditionTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    try {
        TRipBandParams p;
        if (_params(&p) != 0)
            throw -1;
        // Bands added to or taken from an image with a transparency band are colours: the
        // band stays after them, and the page composes through it. The image is multichannel
        // thereafter.
        const int t = TransparencyBand(in);
        // Needs transparency to be the last band, with at least one colour before it. An
        // extraction by start goes to the other branch, where its positions count over all bands.
        if (p.amount != 0 && (p.amount > 0 || p.start < 0) && p.sourceId.Empty() && t >= 1 &&
            t == in.Bands() - 1) {
            // Limits now count colours only: with four colours and transparency, removing four
            // raises although the image has five bands.
            const QorVImage colour = _changeBands(parent, in.extract_bands(0, t), p, p.amount,
                                                  &_raise);
            // The joined image gets the input's resolution and offsets set again, along with the
            // multiband type.
            result = colour.bandjoin(in.extract_bands(t, 1))
                         .copy_set(VIPS_INTERPRETATION_MULTIBAND, in.Xres(), in.Yres(),
                                   in.image()->Xoffset, in.image()->Yoffset);
            // The transparency index moves with the colour count: four colours plus two added put
            // it at band 6.
            SetTransparencyAfter(result, colour.Bands());
        }
        else {
            result = _changeBands(parent, in, p, p.amount, &_raise);
            if (NRipUtils::_updateChannelMap(result) != 0)
                throw -1;
        }
    }
    catch (...) {
        // Every throw in the block ends here, the bare -1 as well as the typed exceptions.
        _linkFailed();
    }
    _postLink(result);
    return result;
}

int NRipBandAdditionTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
