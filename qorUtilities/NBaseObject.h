// NBaseObject.h (qorUtilities)
// The abstract root of the libraries' classes: runtime-class test and copy through Clone.

#pragma once

#include "NRuntimeClass.h"

class NBaseObject
{
public:
    NBaseObject() = default;
    NBaseObject(const NBaseObject&) {}
    virtual const NRuntimeClass* GetRuntimeClass() const;
    virtual ~NBaseObject() = 0;
    // Copies the state of `source` into this object; the root has none.
    virtual void Clone(NBaseObject& source);

    // Calls Clone unless `source` is this very object: assignment through a base reference.
    NBaseObject& operator=(NBaseObject& source);
    // The implicit copy of a derived class: the root has no state to copy.
    NBaseObject& operator=(const NBaseObject&) { return *this; }

    bool IsKindOf(const NRuntimeClass* record) const;

    static const NRuntimeClass classNBaseObject;
    static const NRuntimeClass* GetThisClass() { return &classNBaseObject; }
};
