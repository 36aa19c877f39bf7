// NRipSourceSize.cpp (qorRipEngine)

#include "NRipSourceSize.h"

#include "NRipValidationManager.h"
#include "QorRipEngineExceptions.h"

#include <cfloat>

// Gives the SourceSize element its name and its table of checks on h and v, and leaves loading and
// copying to the NRipCheckedElement constructors.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipSourceSize, NRipBaseObject)

namespace {

// Starts at zero, so a size of -5 lies outside the range; both rows name QorOutOfRangeException
// for that case.
const std::pair<double, double> kSize(0.0, DBL_MAX);

const NRipValidationManager kSchema[] = {
    {"SourceSize", "h", 10, kSize, QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"SourceSize", "v", 10, kSize, QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {},
};

} // namespace

NRipSourceSize::NRipSourceSize() : NRipCheckedElement("SourceSize", kSchema, nullptr)
{
}

NRipSourceSize::NRipSourceSize(NDataContainer* data, NBaseObject* parent)
    : NRipCheckedElement("SourceSize", kSchema, data, parent)
{
}

NRipSourceSize::NRipSourceSize(const NRipSourceSize& source, NBaseObject* parent)
    : NRipCheckedElement("SourceSize", kSchema, source, parent)
{
}

NRipSourceSize::~NRipSourceSize() = default;
