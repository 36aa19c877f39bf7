// NRuntimeClass.cpp (qorUtilities)

#include "NRuntimeClass.h"

#include "NBaseObject.h"

// Describes a class by a static record and links it to its base through a getter, so that ancestry
// is a walk along the records. Objects are made through the stored factory, and a missing factory
// or an exception there comes back as null.
NRuntimeClass::NRuntimeClass(const char* className, int32_t size, Factory create,
                             BaseGetter base)
    : name(className), objectSize(size), schema(0xffff), factory(create), baseClassGetter(base)
{
}

bool NRuntimeClass::IsDerivedFrom(const NRuntimeClass* base) const
{
    if (!base)
        return false;
    // The base link is called on every walk: records of other units may be filled later.
    for (const NRuntimeClass* current = this; current;) {
        // Records are compared by address; equal names do not make two records the same.
        if (current == base)
            return true;
        if (!current->baseClassGetter)
            return false;
        current = current->baseClassGetter();
    }
    return false;
}

NBaseObject* NRuntimeClass::CreateObject() const
{
    if (!factory)
        return nullptr;
    try {
        return factory();
    }
    catch (...) {
        return nullptr;
    }
}

NBaseObject* NRuntimeClass::CreateObject(const NRuntimeClass* record)
{
    return record ? record->CreateObject() : nullptr;
}
