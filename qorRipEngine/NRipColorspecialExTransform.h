// NRipColorspecialExTransform.h (qorRipEngine)
// The "Colorspecial" transform: passes the image on unchanged; its place in a list is what the
// transform manager's ordering rules read.

#pragma once

#include "NRipTransform.h"

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipColorspecialExTransformException)

class NRipColorspecialExTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipColorspecialExTransform)
public:
    NRipColorspecialExTransform();
    NRipColorspecialExTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipColorspecialExTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::Link;
    using NRipTransform::operator=;
    // Copies nothing.
    virtual NRipColorspecialExTransform& operator=(NRipColorspecialExTransform& source);
    // A copy of the input.
    virtual QorVImage Link(const QorVImage& in);
};
