// NRipInk.cpp (qorRipEngine)

#include "NRipInk.h"

#include "NRipSettingsElement.h"

// Keeps one ink as a thin layer over NRipBaseObject, which holds the ink's data; what is added
// here is the remembered refactor result, so cloning and assignment both have to carry it along
// with the base data.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipInk, NRipBaseObject)

NRipInk::NRipInk() : NRipBaseObject("Ink", nullptr)
{
}

NRipInk::NRipInk(NDataContainer* data, NBaseObject* parentObject)
    : NRipBaseObject("Ink", parentObject)
{
    _load(data);
}

NRipInk::NRipInk(const NRipInk& source, NBaseObject* parentObject)
    : NRipBaseObject("Ink", parentObject)
{
    *this = source;
}

NRipInk::~NRipInk() = default;

void NRipInk::Clone(NRipBaseObject& source)
{
    NRipBaseObject::Clone(source);
    // A source of another class still hands over its base data; refactorResult then stays as it
    // was.
    if (auto* same = dynamic_cast<NRipInk*>(&source))
        refactorResult = same->refactorResult;
}

NRipInk& NRipInk::operator=(const NRipInk& source)
{
    NRipBaseObject::_copy(source);
    refactorResult = source.refactorResult;
    return *this;
}

int NRipInk::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    return NRipSettingsElement::RefactorOnce(*this, refactorResult, [&] {
        return NRipBaseObject::Refactor(flags, scope);
    });
}
