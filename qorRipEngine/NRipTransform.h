// NRipTransform.h (qorRipEngine)
// The base of every image transform, itself a job element.

#pragma once

#include "NRipBaseObject.h"

class NRipTransform : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipTransform)
public:
    NRipTransform();
    ~NRipTransform() override;

    // Runs the entries of the transform's schema whose element is present in container `which`.
    virtual int Validate(int which);
    int SendMessage(const char* target, const char* key, const char* value) override;
};
