// NRipSourceOffset.cpp (qorRipEngine)

#include "NRipSourceOffset.h"

#include "NRipValidationManager.h"
#include "QorRipEngineExceptions.h"

#include <cfloat>

// Binds the SourceOffset element to a two-row table of checks on x and y, which each constructor
// hands to NRipCheckedElement together with the element name.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipSourceOffset, NRipBaseObject)

namespace {

// The lower bound is -DBL_MAX because DBL_MIN is the smallest positive normal double: a range
// starting there would shut out zero and negative offsets.
const std::pair<double, double> kAnyDouble(-DBL_MAX, DBL_MAX);

const NRipValidationManager kSchema[] = {
    {"SourceOffset", "x", 10, kAnyDouble, QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"SourceOffset", "y", 10, kAnyDouble, QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {},
};

} // namespace

NRipSourceOffset::NRipSourceOffset() : NRipCheckedElement("SourceOffset", kSchema, nullptr)
{
}

NRipSourceOffset::NRipSourceOffset(NDataContainer* data, NBaseObject* parent)
    : NRipCheckedElement("SourceOffset", kSchema, data, parent)
{
}

NRipSourceOffset::NRipSourceOffset(const NRipSourceOffset& source, NBaseObject* parent)
    : NRipCheckedElement("SourceOffset", kSchema, source, parent)
{
}

NRipSourceOffset::~NRipSourceOffset() = default;
