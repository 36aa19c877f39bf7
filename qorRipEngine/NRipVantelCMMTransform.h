// NRipVantelCMMTransform.h (qorRipEngine)
// The "VantelCMM" transform: the colour bands of an RGB or CMYK image through the workflow
// colour-transformation engine (a settings file and a variables file); further bands are kept
// behind the engine's output.

#pragma once

#include "NRipTransform.h"

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipVantelCMMTransformException)

struct TRipVantelCMMParams
{
    NPath settings;
    NPath variables;
};

class NRipVantelCMMTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipVantelCMMTransform)
public:
    NRipVantelCMMTransform();
    NRipVantelCMMTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipVantelCMMTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipVantelCMMTransform& operator=(NRipVantelCMMTransform& source);
    // Once: the working copy, its variables, then each file from its source identifier when
    // the path itself is absent.
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    int Link(const QorVImage& in, QorVImage& out) override;

    static NRipValidationManager validations[];

protected:
    int _refactor(unsigned long flags, NRipBasePtrArray* scope);
    // Without a working copy the bare -1 leaves this member. The paths go to the engine as
    // Mac OS Roman text.
    QorVImage _link(const QorVImage& in);
    // `record` is a TRipVantelCMMParams.
    int _params(void* record);
};
