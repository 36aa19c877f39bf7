// NRObject.h (qorRipEngine)
// A loaded source object: one per source of a job, owned by the job's source cache.

#pragma once

#include "NBaseObject.h"
#include "NPath.h"

class NRipBasePtrArray;
class NString;
class QorVImage;

class NRObject : public NBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRObject)
public:
    NRObject();
    ~NRObject() override;

    void SetParent(NBaseObject* object);
    NBaseObject* Parent() const { return parent; }
    virtual void AddObservers();
    void SetParentURL(NPath& folder);

    // Writes the value of `key` into `buffer` (at most *length bytes) and sets *length to the
    // length written; 0, or non-zero for a key the object does not know (the base knows none).
    virtual int DataProvider(const char* key, char* buffer, unsigned long* length);
    // Exports the object's own extra files into `folder`; the base has none and answers 0.
    virtual int Export(NPath& folder, NString& name, unsigned long flags, NRipBasePtrArray* scope);
    // The source's image, owned by the source, or null.
    virtual QorVImage* GetImage(NRipBasePtrArray* scope);

protected:
    NBaseObject* parent = nullptr;
    NPath parentURL;
};
