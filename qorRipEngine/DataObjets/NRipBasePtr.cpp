// NRipBasePtr.cpp (qorRipEngine)

#include "NRipBasePtr.h"

// Holders that give a pass one way to reach an object, whether merely referenced or jointly owned;
// a copy starts as an empty holder made by runtime class and is then filled through Clone.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipBasePtr, NBaseObject)
QOR_IMPLEMENT_CREATABLE_CLASS(NRipBaseDirectPtr, NRipBasePtr)
QOR_IMPLEMENT_CREATABLE_CLASS(NRipBaseSharedPtr, NRipBasePtr)

NRipBasePtr::~NRipBasePtr() = default;

NBaseObject* NRipBasePtr::Ptr() const
{
    return nullptr;
}

void NRipBasePtr::Clone(NRipBasePtr*)
{
}

NRipBaseDirectPtr::~NRipBaseDirectPtr() = default;

void NRipBaseDirectPtr::Clone(NRipBasePtr* other)
{
    // A holder of another kind leaves this one as it was.
    if (auto* direct = dynamic_cast<NRipBaseDirectPtr*>(other))
        object = direct->object;
}

NRipBaseSharedPtr::~NRipBaseSharedPtr() = default;

void NRipBaseSharedPtr::Clone(NRipBasePtr* other)
{
    try {
        if (auto* owner = dynamic_cast<NRipBaseSharedPtr*>(other))
            shared.assign(owner->shared);
    }
    catch (...) {
    }
}
