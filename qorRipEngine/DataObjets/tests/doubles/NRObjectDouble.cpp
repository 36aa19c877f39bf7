// NRObjectDouble.cpp (qorRipEngine tests)
// The loaded source object's base, which knows no key and has no files of its own.

#include "NRObject.h"

QOR_IMPLEMENT_CREATABLE_CLASS(NRObject, NBaseObject)

NRObject::NRObject() = default;
NRObject::~NRObject() = default;

void NRObject::SetParent(NBaseObject* object)
{
    parent = object;
}

void NRObject::AddObservers()
{
}

void NRObject::SetParentURL(NPath& folder)
{
    parentURL = folder;
}

int NRObject::DataProvider(const char*, char*, unsigned long*)
{
    return -1;
}

int NRObject::Export(NPath&, NString&, unsigned long, NRipBasePtrArray*)
{
    return 0;
}

QorVImage* NRObject::GetImage(NRipBasePtrArray*)
{
    return nullptr;
}
