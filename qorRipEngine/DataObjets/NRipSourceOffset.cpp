// NRipSourceOffset.cpp (qorRipEngine)

#include "NRipSourceOffset.h"

#include "NRipScope.h"
#include "NRipValidationManager.h"
#include "QorRipEngineExceptions.h"

#include <cfloat>

QOR_IMPLEMENT_CREATABLE_CLASS(NRipSourceOffset, NRipBaseObject)

namespace {

const std::pair<double, double> kAnyDouble(-DBL_MAX, DBL_MAX);

const NRipValidationManager kSchema[] = {
    {"SourceOffset", "x", 10, kAnyDouble, QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"SourceOffset", "y", 10, kAnyDouble, QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {},
};

} // namespace

NRipSourceOffset::NRipSourceOffset() : NRipBaseObject("SourceOffset", nullptr)
{
}

NRipSourceOffset::NRipSourceOffset(NDataContainer* data, NBaseObject* parent)
    : NRipBaseObject("SourceOffset", data, parent)
{
}

NRipSourceOffset::NRipSourceOffset(const NRipSourceOffset& source, NBaseObject* parent)
    : NRipBaseObject("SourceOffset", source, parent)
{
}

NRipSourceOffset::~NRipSourceOffset() = default;

int NRipSourceOffset::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    if (_getById(1))
        return 0;
    const int result = NRipBaseObject::Refactor(flags, scope);
    if (result != 0)
        return result;
    if (NRipScope::ReplaceWorkingCopy(*this, scope) != 0)
        return -1;
    return Validate(1);
}

void NRipSourceOffset::Unrefactor(unsigned long flags)
{
    if (!_getById(1))
        return;
    _deleteById(1);
    if (NRipBaseObject* up = _parentElement())
        up->Unrefactor(flags);
}

int NRipSourceOffset::Validate(int which)
{
    NDataContainer* data = _getById(which);
    return data ? NRipValidationManager::ValidateTable(kSchema, data) : 0;
}
