// NRipBasePtr.h (qorRipEngine)
// The holders that carry a pass's scope: the interface, a plain reference and a shared owner.

#pragma once

#include "NBaseObject.h"
#include "NSharedPtr.h"

class NRipBasePtr : public NBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipBasePtr)
public:
    NRipBasePtr() = default;
    ~NRipBasePtr() override;
    using NBaseObject::Clone;

    virtual NBaseObject* Ptr() const;
    // Makes this holder refer to what `other` refers to; `other` is a holder of this kind.
    virtual void Clone(NRipBasePtr* other);
};

// A reference to an object that lives elsewhere; the holder never deletes it.
class NRipBaseDirectPtr : public NRipBasePtr
{
    QOR_DECLARE_CREATABLE_CLASS(NRipBaseDirectPtr)
public:
    NRipBaseDirectPtr() = default;
    explicit NRipBaseDirectPtr(NBaseObject* object) : object(object) {}
    NRipBaseDirectPtr(const NRipBaseDirectPtr& other) : NRipBasePtr(), object(other.object) {}
    ~NRipBaseDirectPtr() override;
    using NRipBasePtr::Clone;

    NBaseObject* Ptr() const override { return object; }
    void Clone(NRipBasePtr* other) override;

private:
    NBaseObject* object = nullptr;
};

// Joint ownership of an object made for a pass: it dies with the last holder sharing it.
class NRipBaseSharedPtr : public NRipBasePtr
{
    QOR_DECLARE_CREATABLE_CLASS(NRipBaseSharedPtr)
public:
    NRipBaseSharedPtr() = default;
    explicit NRipBaseSharedPtr(NBaseObject* object) : shared(object) {}
    NRipBaseSharedPtr(const NRipBaseSharedPtr& other) : NRipBasePtr(), shared(other.shared) {}
    ~NRipBaseSharedPtr() override;
    using NRipBasePtr::Clone;

    NBaseObject* Ptr() const override { return shared.get(); }
    void Clone(NRipBasePtr* other) override;
    int ShareCount() const { return shared.referenceCount(); }

private:
    NSharedPtr<NBaseObject> shared;
};
