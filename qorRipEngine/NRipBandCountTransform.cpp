// NRipBandCountTransform.cpp (qorRipEngine)

#include "NRipBandCountTransform.h"

#include "NRipBandAdditionTransform.h"
#include "NRipUtils.h"

#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "QorRipEngineExceptions.h"
#include "QorVImage.h"

#include <climits>

// Turns a wanted band count into a difference from the bands present and lets band addition's
// shared step carry it out. Reading the element is shared as well, through _readParams(); what
// stays here is the subtraction, the exception type and the channel map update. Link() reports the
// result's validity as 0 or 1.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipBandCountTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipBandCountTransformException,
                                  "Band count transformation error")

namespace
{

void _raise(const std::string& message)
{
    throw NRipBandCountTransformException(message, NRipBandCountTransformException::eCode);
}

} // namespace

NRipValidationManager NRipBandCountTransform::validations[] = {
    {"BandCount", "SourceID", kValidatorReserved, std::pair<int, int>(0, INT_MAX),
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"BandCount", "channel", kValidatorReserved, std::pair<int, int>(0, INT_MAX),
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"BandCount", "start", kValidatorReserved, std::pair<int, int>(0, INT_MAX),
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {},
};

NRipBandCountTransform::NRipBandCountTransform()
    : NRipTransform("BandCount", nullptr, validations)
{
}

NRipBandCountTransform::NRipBandCountTransform(const std::string& elementName,
                                               NBaseObject* parent)
    : NRipTransform(elementName, parent, validations)
{
}

NRipBandCountTransform::~NRipBandCountTransform() = default;

NRipBandCountTransform& NRipBandCountTransform::operator=(NRipBandCountTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

int NRipBandCountTransform::_params(void* record)
{
    return NRipBandAdditionTransform::_readParams(*this, *static_cast<TRipBandParams*>(record));
}

QorVImage NRipBandCountTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    try {
        TRipBandParams p;
        // Zero is no valid target, and it is also what an empty element value leaves in the
        // record.
        if (_params(&p) != 0 || p.amount == 0)
            throw -1;
        // int64 keeps a negative target from wrapping; the band steps refuse what is left.
        const int64_t amount = int64_t(p.amount) - in.Bands();
        // Guards the narrowing to int below. Target 6 on four bands gives +2; target -1 gives -5,
        // which fits and is refused later because it removes more bands than exist.
        if (amount < INT_MIN)
            _raise("Bands are equal or less to 0");
        // The difference travels as its own argument, since p.amount still holds the target.
        result = NRipBandAdditionTransform::_changeBands(parent, in, p, int(amount), &_raise);
        if (NRipUtils::_updateChannelMap(result) != 0)
            throw -1;
    }
    catch (...) {
        _linkFailed();
    }
    _postLink(result);
    return result;
}

int NRipBandCountTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
