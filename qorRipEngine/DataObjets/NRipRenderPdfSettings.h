// NRipRenderPdfSettings.h (qorRipEngine)
// The options of the image encoder that writes output files ("RenderPdfSettings"): one
// option per child element, its name and its text.

#pragma once

#include "NDictionary.h"
#include "NRipBaseObject.h"

class NRipRenderPdfSettings : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipRenderPdfSettings)
public:
    NRipRenderPdfSettings();
    NRipRenderPdfSettings(NDataContainer* data, NBaseObject* parent);
    NRipRenderPdfSettings(const NRipRenderPdfSettings& source, NBaseObject* parent);
    NRipRenderPdfSettings(const NRipRenderPdfSettings&) = delete;
    ~NRipRenderPdfSettings() override;

    using NRipBaseObject::ChildAttributeForKey;
    using NRipBaseObject::Clone;
    using NRipBaseObject::SetValueForKey;
    using NRipBaseObject::ValueForKey;
    using NRipBaseObject::operator=;

    void Clone(NRipBaseObject& source) override;
    int SetData(NDataContainer* data) override;
    NDataContainer* GetData(int which) override;
    void Clear() override;
    bool Empty(int which) override;
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    virtual NRipRenderPdfSettings& operator=(const NRipRenderPdfSettings& source);

    // One option set serves both containers: `which` is not used.
    bool ValueForKey(const std::string& key, NString& value, int which) override;
    bool SetValueForKey(const std::string& key, NString& value, int which) override;
    // "Element.Option" names an option when the head is this element's name; a plain key
    // names the option itself.
    bool ChildAttributeForKey(const std::string& key, NString& value, int which) override;

    int Size() const { return options.Size(); }

    int _load(NDataContainer* data);
    int _save(NDataContainer** out, int which);
    void _copy(const NRipRenderPdfSettings& source);

private:
    NDictionary<NString> options;
    int refactorResult = 0;
};
