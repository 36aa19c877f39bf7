// NRipColorlayoutExTransform.h (qorRipEngine)
// The "Colorlayout" transform: replaces the object's image by the layout sheet of one
// coloration, drawn by the older layer's layout filter after a layout file.

#pragma once

#include "NRipTransform.h"

#include <cstdint>
#include <memory>

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipColorlayoutExTransformException)

class NRipColorlayoutExTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipColorlayoutExTransform)
public:
    NRipColorlayoutExTransform();
    NRipColorlayoutExTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipColorlayoutExTransform() override;

    // Copies the base transform only; the sheet comes with the copy's own refactor.
    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipColorlayoutExTransform& operator=(NRipColorlayoutExTransform& source);
    // Once per working copy: resolves the sources, loads the layout and prepares the filter.
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    // Draws the sheet; the input's pixels are not used. 1 when nothing was drawn.
    int Link(const QorVImage& in, QorVImage& out) override;

    // The sheet as the last refactor settled it: 3 RGB, 4 CMYK, 9 Lab, -1 none.
    int OutputType() const { return outputType; }
    int OutputWidth() const { return outputWidth; }
    int OutputHeight() const { return outputHeight; }
    double Resolution() const { return resolution; }
    void* Profile() const { return profile; }

    static NRipValidationManager validations[];

protected:
    int _refactor(unsigned long flags, NRipBasePtrArray* scope);
    QorVImage _link(const QorVImage& in);
    // Lets go of layout and filter (they end once no linked image reads them) and the profile.
    void _dispose();

private:
    struct TRequest;
    struct TSheet;

    void _readRequest(TRequest& r);
    void _resolvePaths(TRequest& r);
    void _resolveDesign(TRequest& r);
    int _prepareFilter(TRequest& r);

    // Layout holder and filter with what they draw from; shared with every linked image.
    std::shared_ptr<TSheet> sheet;
    void* colorLayout = nullptr;            // inside `sheet`
    void* layoutFilter = nullptr;           // inside `sheet`
    void* profile = nullptr;                // owned
    int32_t outputType = -1;
    int32_t outputWidth = 0;
    int32_t outputHeight = 0;
    double resolution = 0.0;
    // The last refactor returned 0: only then does a link draw.
    bool prepared = false;
};
