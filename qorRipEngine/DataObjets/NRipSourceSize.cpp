// NRipSourceSize.cpp (qorRipEngine)

#include "NRipSourceSize.h"

#include "NRipScope.h"
#include "NRipValidationManager.h"
#include "QorRipEngineExceptions.h"

#include <cfloat>

QOR_IMPLEMENT_CREATABLE_CLASS(NRipSourceSize, NRipBaseObject)

namespace {

const std::pair<double, double> kSize(0.0, DBL_MAX);

const NRipValidationManager kSchema[] = {
    {"SourceSize", "h", 10, kSize, QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"SourceSize", "v", 10, kSize, QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {},
};

} // namespace

NRipSourceSize::NRipSourceSize() : NRipBaseObject("SourceSize", nullptr)
{
}

NRipSourceSize::NRipSourceSize(NDataContainer* data, NBaseObject* parent)
    : NRipBaseObject("SourceSize", data, parent)
{
}

NRipSourceSize::NRipSourceSize(const NRipSourceSize& source, NBaseObject* parent)
    : NRipBaseObject("SourceSize", source, parent)
{
}

NRipSourceSize::~NRipSourceSize() = default;

int NRipSourceSize::Refactor(unsigned long flags, NRipBasePtrArray* scope)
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

void NRipSourceSize::Unrefactor(unsigned long flags)
{
    if (!_getById(1))
        return;
    _deleteById(1);
    if (NRipBaseObject* up = _parentElement())
        up->Unrefactor(flags);
}

int NRipSourceSize::Validate(int which)
{
    NDataContainer* data = _getById(which);
    return data ? NRipValidationManager::ValidateTable(kSchema, data) : 0;
}
