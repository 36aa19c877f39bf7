// NRipGradientTransform.h (qorRipEngine)
// The "Gradient" transform: the element is a gradient of the colour library. It draws a strip
// of patches, one per percentage, colour-managed against the image, or, when "composition"
// names a space, prints the values of the gradient's first colour as a text label.

#pragma once

#include "NPath.h"
#include "NRipTransform.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipGradientTransformException)

class NGradient;
class NRipJob;

struct TRipGradientTParams
{
    NString gradient;
    NString name;
    NString MaxIndex;
    NString Space;
    NString ProfileName;
    NPath Alias;
    NString UseProfile;
    NString percentages;
    double percentbase;
    NString composition;
    NString formater;
    NString arrange;
    NString borderColor;
    NString left;
    NString top;
    NString width;
    NString height;
    NString fontname;
    NString fontface;
    double fontsize;
    int32_t alignment;      // 0 left, 1 centre, 2 right
    bool invert;
};

class NRipGradientTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipGradientTransform)
public:
    NRipGradientTransform();
    NRipGradientTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipGradientTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipGradientTransform& operator=(NRipGradientTransform& source);
    // Once: the working copy, its variables (the lengths also from the scope's variables
    // sets), then the label font when "composition" is set.
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    int Link(const QorVImage& in, QorVImage& out) override;

    // The label text of a format filled with values: "%%" and "%d" (with flags, width and
    // precision) are converted while values last; every other conversion, and a "%d" past
    // the values, stays as written. At most 1023 bytes; then "\p" becomes "%" and a bare "&"
    // becomes "&amp;".
    static std::string FormatLabel(const std::string& format, const std::vector<int>& values);

    static NRipValidationManager validations[];

protected:
    int _refactor(unsigned long flags, NRipBasePtrArray* scope);
    // `record` is a TRipGradientTParams.
    int _params(void* record);
    QorVImage _link(const QorVImage& in);
    QorVImage _linkColor(void* record, const QorVImage& in);
    QorVImage _linkComposition(void* record, const QorVImage& in);

private:
    // The gradient of the working copy.
    std::unique_ptr<NGradient> _gradient(int engine);
    // The gradient with the host's colours for the stops the tokens select.
    void _substitute(NGradient& gradient, const TRipGradientTParams& p,
                     const std::vector<double>& tokens, NRipJob& job, int engine);
    QorVImage _strip(const NGradient& gradient, const TRipGradientTParams& p,
                     const std::vector<double>& tokens, const QorVImage& working, int width,
                     int height, double rx, double ry);
    // The strip with the alpha band of the page it goes into, fully opaque.
    QorVImage _opaque(const QorVImage& strip, const QorVImage& working);
};
