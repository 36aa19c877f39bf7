// NRipRenderPdfSettings.cpp (qorRipEngine)

#include "NRipRenderPdfSettings.h"

#include "NRipSettingsElement.h"

// Builds and copies the PDF renderer's settings element, leaving the storage to the base classes:
// the data constructor fills it through _load, while the copy constructor, Clone and assignment go
// through _copy.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipRenderPdfSettings, NRipBaseObject)

NRipRenderPdfSettings::NRipRenderPdfSettings() : NRipOptionsElement("RenderPdfSettings", nullptr)
{
}

NRipRenderPdfSettings::NRipRenderPdfSettings(NDataContainer* data, NBaseObject* parentObject)
    : NRipOptionsElement("RenderPdfSettings", parentObject)
{
    _load(data);
}

NRipRenderPdfSettings::NRipRenderPdfSettings(const NRipRenderPdfSettings& source, NBaseObject* parentObject)
    : NRipOptionsElement("RenderPdfSettings", parentObject)
{
    _copy(source);
}

NRipRenderPdfSettings::~NRipRenderPdfSettings() = default;

void NRipRenderPdfSettings::Clone(NRipBaseObject& source)
{
    // A source of another class takes the general element clone. A failing _copy is reported by
    // Guarded here, whereas assignment lets the exception through.
    if (auto* same = dynamic_cast<NRipRenderPdfSettings*>(&source))
        NRipSettingsElement::Guarded(0, [&] { _copy(*same); return 0; });
    else
        NRipBaseObject::Clone(source);
}

NRipRenderPdfSettings& NRipRenderPdfSettings::operator=(const NRipRenderPdfSettings& source)
{
    _copy(source);
    return *this;
}
