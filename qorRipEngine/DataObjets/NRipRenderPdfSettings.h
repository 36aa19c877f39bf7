// NRipRenderPdfSettings.h (qorRipEngine)
// The settings of the PDF renderer ("RenderPdfSettings"): one option per child element, its
// name and its text.

#pragma once

#include "NRipOptionsElement.h"

class NRipRenderPdfSettings : public NRipOptionsElement
{
    QOR_DECLARE_CREATABLE_CLASS(NRipRenderPdfSettings)
public:
    NRipRenderPdfSettings();
    NRipRenderPdfSettings(NDataContainer* data, NBaseObject* parent);
    NRipRenderPdfSettings(const NRipRenderPdfSettings& source, NBaseObject* parent);
    NRipRenderPdfSettings(const NRipRenderPdfSettings&) = delete;
    ~NRipRenderPdfSettings() override;

    using NRipBaseObject::Clone;
    using NRipBaseObject::operator=;

    void Clone(NRipBaseObject& source) override;
    virtual NRipRenderPdfSettings& operator=(const NRipRenderPdfSettings& source);
};
