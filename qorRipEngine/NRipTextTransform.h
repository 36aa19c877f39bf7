// NRipTextTransform.h (qorRipEngine)
// The "Text" transform: a block of markup text in a registered font, laid out in a box at a
// position of the placed object, brought into the object's colour space and inserted.

#pragma once

#include "NRipTransform.h"

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipTextTransformException)

struct TRipTextParams
{
    NString value;
    NString fontName;
    NString fontFace;
    double fontSize;
    int alignment;      // 0 left, 1 centre, 2 right
    bool invert;
    double left;        // PostScript points
    double top;
    double maxWidth;
};

class NRipTextTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipTextTransform)
public:
    NRipTextTransform();
    NRipTextTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipTextTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipTextTransform& operator=(NRipTextTransform& source);
    // Once: the working copy, its variables, then the font registered with the object's
    // fonts centre and its family and style written as "fontname" and "fontface".
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    int Link(const QorVImage& in, QorVImage& out) override;
    // `record` is a TRipTextParams.
    virtual int _params(void* record);

    static NRipValidationManager validations[];

protected:
    int _refactor(unsigned long flags, NRipBasePtrArray* scope);
    QorVImage _link(const QorVImage& in);
    // The label image: rendered, and inverted unless `invert` (dark text on a light ground).
    static QorVImage _label(const std::string& text, const std::string& font, int width,
                            int alignment, double dpiX, double dpiY, double resX, double resY,
                            void* fontMap, bool invert);
};
