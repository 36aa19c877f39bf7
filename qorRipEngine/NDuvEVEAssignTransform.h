// NDuvEVEAssignTransform.h (qorRipEngine)
// The "AssignProfile" transform: tags the image with a profile file that the job lists among
// its sources ("qor-icc-checksum"), pixels unchanged.

#pragma once

#include "NRipTransform.h"

QOR_DECLARE_TRANSFORM_EXCEPTION(NDuvEVEAssignTransformException)

class NDuvEVEAssignTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NDuvEVEAssignTransform)
public:
    NDuvEVEAssignTransform();
    NDuvEVEAssignTransform(const std::string& elementName, NBaseObject* parent);
    ~NDuvEVEAssignTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NDuvEVEAssignTransform& operator=(NDuvEVEAssignTransform& source);
    // Once: the working copy, its variables, then "Filename" from "SourceID".
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    int Link(const QorVImage& in, QorVImage& out) override;

    static NRipValidationManager validations[];

protected:
    int _refactor(unsigned long flags, NRipBasePtrArray* scope);
    // Without a working copy the bare -1 leaves this member.
    QorVImage _link(const QorVImage& in);
    // `record` is an NPath that receives "Filename".
    int _params(void* record);
};
