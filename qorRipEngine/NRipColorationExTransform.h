// NRipColorationExTransform.h (qorRipEngine)
// The "Coloration" transform: renders the object's image through one coloration of a
// coloration source, after the coloration's own transform lists.

#pragma once

#include "NRColorations.h"
#include "NRipTransform.h"
#include "NRipTransformable.h"

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipColorationExTransformException)

class NRipColorationExTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipColorationExTransform)
public:
    NRipColorationExTransform();
    NRipColorationExTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipColorationExTransform() override;

    // Copies the base transform only; the prepared state comes with the copy's own refactor.
    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipColorationExTransform& operator=(NRipColorationExTransform& source);
    // Once per working copy: chooses the coloration, settles space, depth, ink scheme and
    // profile, and has the source prepare its filter.
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    int Link(const QorVImage& in, QorVImage& out) override;

    // The prepared state, as the last refactor left it.
    int Space() const { return space; }
    int Depth() const { return depth; }
    void* Coloration() const { return coloration; }
    void* InkScheme() const { return inkScheme; }
    void* Profile() const { return profile; }
    const QorColorFilterPtr& Filter() const { return filter; }
    NRipTransformable& Nested() { return nested; }

    static NRipValidationManager validations[];

protected:
    int _refactor(unsigned long flags, NRipBasePtrArray* scope);
    // `record` is an int: the owner's working engine.
    int _params(void* record);
    QorVImage _link(const QorVImage& in);

private:
    struct TPrepared;

    void _settleFromColoration(TPrepared& p);
    void _settleFromSource(TPrepared& p);
    void _loadNested(NRColorations& source, unsigned long flags, NRipBasePtrArray* scope);
    QorVImage _applyNested(const QorVImage& in);
    void _closeProfile();

    // Shared with the source's cache; each output image holds a reference of its own.
    QorColorFilterPtr filter;
    void* coloration = nullptr;             // owned by the source's set
    void* inkScheme = nullptr;              // the colour library's copy, kept
    void* profile = nullptr;                // owned
    int32_t space = -1;
    int32_t depth = 16;
    NRipTransformable nested;
};
