// NRipSettings.h (qorRipEngine)
// The printer's settings folder ("RipSettings"): its "Foldername" names the folder of the
// printer's ink schemes, which a refactor resolves, checks and has the colour library load.

#pragma once

#include "NPath.h"
#include "NRipBaseObject.h"

class NRipSettings : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipSettings)
public:
    NRipSettings();
    NRipSettings(NPath& folder, NBaseObject* parent);
    NRipSettings(NDataContainer* data, NPath& folder, NBaseObject* parent);
    NRipSettings(const NRipSettings& source, NBaseObject* parent);
    NRipSettings(const NRipSettings&) = delete;
    ~NRipSettings() override;

    using NRipBaseObject::Clone;
    using NRipBaseObject::operator=;

    void Clone(NRipBaseObject& source) override;
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    int Export(NPath& folder, NString& name, unsigned long flags, NRipBasePtrArray* scope) override;
    virtual NRipSettings& operator=(const NRipSettings& source);
    // True when no folder is named, or when the folder exists and its ink schemes loaded.
    virtual bool _checkFolder(NRipBasePtrArray* scope);

    void _init(NPath& folder) { parentURL = folder; }
    void SetParentURL(NPath& folder) { parentURL = folder; }
    const NPath& ParentURL() const { return parentURL; }
    void _copy(const NRipSettings& source);
    int _export(NPath& folder, NString& name, unsigned long flags, NRipBasePtrArray* scope);

private:
    NPath parentURL;
    int refactorResult = 0;
};
