// NRipRuleTransform.h (qorRipEngine)
// The "Rule" transform: a row of text labels spread over equal cells of a band, placed with
// the owner's matrices and inserted into the page or object image.

#pragma once

#include "NRipTextTransform.h"

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipRuleTransformException)

class NRipRuleTransform : public NRipTextTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipRuleTransform)
public:
    NRipRuleTransform();
    NRipRuleTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipRuleTransform() override;

    using NRipTextTransform::Clone;
    using NRipTextTransform::operator=;
    virtual NRipRuleTransform& operator=(NRipRuleTransform& source);
    int Link(const QorVImage& in, QorVImage& out) override;

protected:
    QorVImage _link(const QorVImage& in);
    // The band of labels, one per cell of `cell` pixels, ink bright on a dark ground.
    static QorVImage _band(const std::vector<std::string>& labels, const std::string& font,
                           double cell, int alignment, double rx, double ry, void* fontMap);
};
