// NRuntimeClass.h (qorUtilities)
// The static record that describes a class: name, size, factory and base class.

#pragma once

#include <cstdint>
#include <string>

class NBaseObject;

struct NRuntimeClass
{
    using Factory = NBaseObject* (*)();
    using BaseGetter = const NRuntimeClass* (*)();

    NRuntimeClass(const char* className, int32_t size, Factory create, BaseGetter base);

    // True when this record is `base` or one of its ancestors is.
    bool IsDerivedFrom(const NRuntimeClass* base) const;

    // A new object of the record's class, owned by the caller; null without a factory or when
    // the factory throws.
    NBaseObject* CreateObject() const;
    static NBaseObject* CreateObject(const NRuntimeClass* record);

    std::string name;
    int32_t objectSize;
    int32_t schema;
    Factory factory;
    BaseGetter baseClassGetter;
};

// The runtime-class members of a class X with its own record. DECLARE goes in the class body,
// IMPLEMENT in the unit that implements X. The CREATABLE forms add the factory CreateObject(),
// for classes with a constructor without arguments.
#define QOR_DECLARE_RUNTIME_CLASS(X)                                                  \
public:                                                                               \
    static const NRuntimeClass class##X;                                              \
    static const NRuntimeClass* GetThisClass() { return &class##X; }                  \
    const NRuntimeClass* GetRuntimeClass() const override { return &class##X; }      \
    static const NRuntimeClass* _GetBaseClass();

#define QOR_DECLARE_CREATABLE_CLASS(X)                                                \
    QOR_DECLARE_RUNTIME_CLASS(X)                                                      \
    static NBaseObject* CreateObject();

#define QOR_IMPLEMENT_RUNTIME_CLASS(X, BASE)                                          \
    const NRuntimeClass* X::_GetBaseClass() { return BASE::GetThisClass(); }          \
    const NRuntimeClass X::class##X(#X, static_cast<int32_t>(sizeof(X)), nullptr,      \
                                    &X::_GetBaseClass);

#define QOR_IMPLEMENT_CREATABLE_CLASS(X, BASE)                                        \
    const NRuntimeClass* X::_GetBaseClass() { return BASE::GetThisClass(); }          \
    NBaseObject* X::CreateObject() { return new X; }                                  \
    const NRuntimeClass X::class##X(#X, static_cast<int32_t>(sizeof(X)), &X::CreateObject, \
                                    &X::_GetBaseClass);
