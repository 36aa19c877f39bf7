// NBaseObject.cpp (qorUtilities)

#include "NBaseObject.h"

// Gives derived classes runtime type tests and polymorphic copying: IsKindOf asks the object's own
// class record, and assignment runs the virtual Clone.
const NRuntimeClass NBaseObject::classNBaseObject("NBaseObject",
                                                  static_cast<int32_t>(sizeof(NBaseObject)),
                                                  nullptr, nullptr);

const NRuntimeClass* NBaseObject::GetRuntimeClass() const
{
    return &classNBaseObject;
}

// Pure virtual, yet derived destructors call it, so it needs a body.
NBaseObject::~NBaseObject() = default;

void NBaseObject::Clone(NBaseObject&)
{
}

NBaseObject& NBaseObject::operator=(NBaseObject& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

bool NBaseObject::IsKindOf(const NRuntimeClass* record) const
{
    return GetRuntimeClass()->IsDerivedFrom(record);
}
